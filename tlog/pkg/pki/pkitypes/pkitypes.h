// The two interfaces every key format of log entries implements (X.509,
// PGP, minisign, SSH, and later PKCS#7 and TUF), the identity record a key
// yields, and the e-mail syntax check the formats share.
//
// Keys and signatures are immutable once made and may be used from several
// threads at once. A format's Verify accepts only a key of its own format
// and refuses any other with an error, never a crash.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/options.h"

namespace varnel::pki {

// One identity of a key: the key object in the form its format works with
// (a crypto public key, a certificate, or a format's own key object), the
// encoded bytes the fingerprint is computed over, and the fingerprint.
struct Identity {
  std::any Crypto;
  std::string Raw;
  std::string Fingerprint;
};

class PublicKey {
 public:
  virtual ~PublicKey() = default;
  // The key in its format's canonical encoding (what entries carry).
  virtual Result<std::string> CanonicalValue() const = 0;
  // Addresses bound to the key; possibly empty.
  virtual std::vector<std::string> EmailAddresses() const = 0;
  virtual Result<std::vector<Identity>> Identities() const = 0;
  // Subjects bound to the key; possibly empty.
  virtual std::vector<std::string> Subjects() const = 0;
  // A short description naming the key's format, for error texts.
  virtual std::string String() const = 0;
};

class Signature {
 public:
  virtual ~Signature() = default;
  virtual Result<std::string> CanonicalValue() const = 0;
  // Success when the signature verifies over `message` with `key`.
  virtual Status Verify(Reader& message, const PublicKey& key,
                        const signature::VerifyOptions& opts = {}) const = 0;
};

// True when the whole text is one e-mail address: a local part (dot-atoms
// or a quoted string), "@", and a domain of labels. Letters of either case
// and the non-ASCII ranges of internationalised addresses are accepted.
bool IsValidEmail(std::string_view text);

// Lower-case hex of the SHA-256 of `data` (64 characters).
std::string Sha256Hex(std::string_view data);

}  // namespace varnel::pki
