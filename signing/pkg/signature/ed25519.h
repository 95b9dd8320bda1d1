// Pure Ed25519 (RFC 8032): the whole message is signed, so SignMessage and
// VerifySignature read it into memory; digest options are ignored. Records
// are immutable and safe to share between threads.
#pragma once

#include <memory>
#include <string>

#include "signing/pkg/signature/signer.h"
#include "signing/pkg/signature/signer_verifier_pair.h"

namespace varnel::signature {

class ED25519Signer final : public Signer, public CryptoSigner {
 public:
  explicit ED25519Signer(PrivateKey priv) : priv_(std::move(priv)) {}

  // A copy of the 32-byte public half.
  signature::PublicKey Public() const override { return priv_.Public(); }
  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  // `digest` is the whole message here; null fails with "message must not
  // be nil". Random source and options are ignored.
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const SignerOpts* opts) const override;
  // 64-byte signature over the whole message; options are ignored.
  Result<std::string> SignMessage(Reader* message, const SignOptions& opts = {}) const override;

 private:
  PrivateKey priv_;
};

class ED25519Verifier final : public Verifier {
 public:
  explicit ED25519Verifier(signature::PublicKey pub) : publicKey_(std::move(pub)) {}

  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  // Options are ignored; any failure of the check itself is "failed to
  // verify signature".
  Status VerifySignature(Reader* signature, Reader* message,
                         const VerifyOptions& opts = {}) const override;

 private:
  signature::PublicKey publicKey_;
};

class ED25519SignerVerifier final
    : public SignerVerifierPair<ED25519Signer, ED25519Verifier> {
 public:
  using SignerVerifierPair::SignerVerifierPair;
};

// "invalid ED25519 private key specified" (no key, not Ed25519, or a 64-byte
// form whose public half does not belong to its seed); "invalid size for
// ED25519 key" (not 64 bytes).
Result<std::shared_ptr<ED25519Signer>> LoadED25519Signer(const PrivateKey& priv);
// "invalid ED25519 public key specified".
Result<std::shared_ptr<ED25519Verifier>> LoadED25519Verifier(const signature::PublicKey& pub);
// "initializing signer: %w", "initializing verifier: %w".
Result<std::shared_ptr<ED25519SignerVerifier>> LoadED25519SignerVerifier(const PrivateKey& priv);

}  // namespace varnel::signature
