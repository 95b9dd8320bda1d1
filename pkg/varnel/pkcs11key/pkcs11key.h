// The hardware-token key of this build. Hardware tokens are not supported
// here: a key is never opened, and every operation of Key answers
// "unimplemented". Callers test signers for this type to close them and to
// ask them for a certificate.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "pkg/varnel/pkcs11key/pkcs11uri.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::pkcs11key {

// "unimplemented"; test with Error::Is.
const Error& ErrUnimplemented();

class Key final : public signature::SignerVerifier {
 public:
  // The token's certificate (DER).
  Result<std::string> Certificate() const;
  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const signature::VerifyOptions& opts = {}) const override;
  Result<std::shared_ptr<signature::Verifier>> Verifier() const;
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const signature::SignerOpts* opts) const;
  Result<std::string> SignMessage(Reader* message,
                                  const signature::SignOptions& opts = {}) const override;
  Result<std::shared_ptr<signature::SignerVerifier>> SignerVerifier() const;
  // Does nothing.
  void Close() const {}
};

// Opens the key a parsed URI names; in this build always "unimplemented".
Result<std::shared_ptr<Key>> GetKeyWithURIConfig(const Pkcs11UriConfig& config, bool ask_for_pin);

}  // namespace varnel::pkcs11key
