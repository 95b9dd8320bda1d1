/*
 * Maps a format name to a pair of constructor functions and hands the pair back wrapped in an
 * ArtifactFactory. Adapter templates give the formats' constructors the one signature that PkiImpl
 * stores, so a call through the factory goes straight to the format's own code.
 */
#include "tlog/pkg/pki/pki.h"

#include <map>

#include "tlog/pkg/pki/minisign/minisign.h"
#include "tlog/pkg/pki/pgp/pgp.h"
#include "tlog/pkg/pki/pkcs7/pkcs7.h"
#include "tlog/pkg/pki/ssh/ssh.h"
#include "tlog/pkg/pki/tuf/tuf.h"
#include "tlog/pkg/pki/x509/x509.h"

namespace varnel::pki {
namespace {

// The factory row passes no load options: keys verify with the loader's
// defaults.
Result<std::unique_ptr<x509::Signature>> NewX509Signature(Reader& in) {
  return x509::NewSignatureWithOpts(in);
}

// A Result holding a format's own pointer type is another type than the Result in PkiImpl, so the
// constructor cannot be stored there itself. This unwraps it and moves ownership to an interface
// pointer.
template <auto Make>
Result<std::unique_ptr<PublicKey>> KeyOf(Reader& in) {
  auto key = Make(in);
  if (!key) return Fail(key.error());
  return std::unique_ptr<PublicKey>(std::move(*key));
}

template <auto Make>
Result<std::unique_ptr<Signature>> SignatureOf(Reader& in) {
  auto sig = Make(in);
  if (!sig) return Fail(sig.error());
  return std::unique_ptr<Signature>(std::move(*sig));
}

const std::map<Format, PkiImpl, std::less<>>& ArtifactFactoryMap() {
  static const auto* table = new std::map<Format, PkiImpl, std::less<>>{
      {Format(kFormatPGP), {KeyOf<pgp::NewPublicKey>, SignatureOf<pgp::NewSignature>}},
      {Format(kFormatMinisign),
       {KeyOf<minisign::NewPublicKey>,
        SignatureOf<minisign::NewSignature>}},
      {Format(kFormatSSH), {KeyOf<ssh::NewPublicKey>, SignatureOf<ssh::NewSignature>}},
      {Format(kFormatX509), {KeyOf<x509::NewPublicKey>, SignatureOf<NewX509Signature>}},
      {Format(kFormatPKCS7), {KeyOf<pkcs7::NewPublicKey>, SignatureOf<pkcs7::NewSignature>}},
      {Format(kFormatTUF), {KeyOf<tuf::NewPublicKey>, SignatureOf<tuf::NewSignature>}},
  };
  return *table;
}

}  // namespace

Result<ArtifactFactory> NewArtifactFactory(std::string_view format) {
  const auto& table = ArtifactFactoryMap();
  // The table's std::less<> lets a string_view be looked up without first building a Format.
  auto it = table.find(format);
  if (it == table.end()) return Fail(Errorf("{} is not a supported PKI format", format));
  return ArtifactFactory(it->second);
}

}  // namespace varnel::pki
