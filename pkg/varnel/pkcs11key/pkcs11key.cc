/*
 * Fails each operation that returns a result with one shared sentinel error. Arguments are never
 * read, so a null reader or an unparsed config changes nothing in the outcome.
 */
#include "pkg/varnel/pkcs11key/pkcs11key.h"

namespace varnel::pkcs11key {

const Error& ErrUnimplemented() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls give the same object.
  static const Error e = Error::Sentinel("unimplemented");
  return e;
}

Result<std::string> Key::Certificate() const { return Fail(ErrUnimplemented()); }

Result<signature::PublicKey> Key::PublicKey(const signature::PublicKeyOptions&) const {
  return Fail(ErrUnimplemented());
}

Status Key::VerifySignature(Reader*, Reader*, const signature::VerifyOptions&) const {
  return Fail(ErrUnimplemented());
}

Result<std::shared_ptr<signature::Verifier>> Key::Verifier() const {
  return Fail(ErrUnimplemented());
}

Result<std::string> Key::Sign(Reader*, const std::string*, const signature::SignerOpts*) const {
  return Fail(ErrUnimplemented());
}

Result<std::string> Key::SignMessage(Reader*, const signature::SignOptions&) const {
  return Fail(ErrUnimplemented());
}

Result<std::shared_ptr<signature::SignerVerifier>> Key::SignerVerifier() const {
  return Fail(ErrUnimplemented());
}

Result<std::shared_ptr<Key>> GetKeyWithURIConfig(const Pkcs11UriConfig&, bool) {
  return Fail(ErrUnimplemented());
}

}  // namespace varnel::pkcs11key
