// The artifact factory: turns a key-format name carried in a log entry
// ("x509", "minisign", "ssh", "pgp", "pkcs7", "tuf") into the constructors of that format's
// public keys and signatures.
//
// Names are matched exactly. The table is built once, on first use, and only
// read afterwards, so factories may be made from any thread; a factory is a
// small value whose copies are interchangeable. A format joins the table with
// one row naming its two constructors (pki.cc).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::pki {

using Format = std::string;

inline constexpr std::string_view kFormatPGP = "pgp";
inline constexpr std::string_view kFormatMinisign = "minisign";
inline constexpr std::string_view kFormatSSH = "ssh";
inline constexpr std::string_view kFormatX509 = "x509";
inline constexpr std::string_view kFormatPKCS7 = "pkcs7";
inline constexpr std::string_view kFormatTUF = "tuf";

// The pair of constructors of one format.
struct PkiImpl {
  Result<std::unique_ptr<PublicKey>> (*newPubKey)(Reader&) = nullptr;
  Result<std::unique_ptr<Signature>> (*newSignature)(Reader&) = nullptr;
};

class ArtifactFactory {
 public:
  explicit ArtifactFactory(PkiImpl impl) : impl_(impl) {}

  // The format's own constructors; results and errors unchanged.
  Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in) const { return impl_.newPubKey(in); }
  Result<std::unique_ptr<Signature>> NewSignature(Reader& in) const {
    return impl_.newSignature(in);
  }

 private:
  PkiImpl impl_;
};

// "<name> is not a supported PKI format" for a name without a row.
Result<ArtifactFactory> NewArtifactFactory(std::string_view format);

}  // namespace varnel::pki
