// Pre-hashed Ed25519 (Ed25519ph, RFC 8032, empty context): the SHA-512
// digest of the message is signed, so a message is streamed through the hash
// and a supplied digest (64 bytes) leaves it unread. Records are immutable
// and safe to share between threads.
#pragma once

#include <memory>
#include <string>

#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/signer.h"
#include "signing/pkg/signature/signer_verifier_pair.h"

namespace varnel::signature {

class ED25519phSigner final : public Signer, public CryptoSigner {
 public:
  explicit ED25519phSigner(PrivateKey priv) : priv_(std::move(priv)) {}

  // A copy of the 32-byte public half.
  signature::PublicKey Public() const override { return priv_.Public(); }
  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  // Signs the SHA-512 `digest` (null counts as none and fails with "message
  // cannot be nil"). Random source and options are ignored.
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const SignerOpts* opts) const override;
  // 64-byte signature over the SHA-512 digest of the message, or over a
  // digest supplied with WithDigest.
  Result<std::string> SignMessage(Reader* message, const SignOptions& opts = {}) const override;

  const PrivateKey& private_key() const { return priv_; }

 private:
  PrivateKey priv_;
};

class ED25519phVerifier final : public Verifier {
 public:
  explicit ED25519phVerifier(signature::PublicKey pub) : publicKey_(std::move(pub)) {}

  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  // A failure of the check itself is "failed to verify signature: %w".
  Status VerifySignature(Reader* signature, Reader* message,
                         const VerifyOptions& opts = {}) const override;

 private:
  signature::PublicKey publicKey_;
};

class ED25519phSignerVerifier final
    : public SignerVerifierPair<ED25519phSigner, ED25519phVerifier> {
 public:
  using SignerVerifierPair::SignerVerifierPair;

  // A pure Ed25519 signer-verifier over the same private key.
  Result<std::shared_ptr<ED25519SignerVerifier>> ToED25519SignerVerifier() const;
};

// "invalid ED25519 private key specified" (no key, not Ed25519, or a 64-byte
// form whose public half does not belong to its seed); "invalid size for
// ED25519 key" (a form that is not 64 bytes).
Result<std::shared_ptr<ED25519phSigner>> LoadED25519phSigner(const PrivateKey& priv);
// "invalid ED25519 public key specified".
Result<std::shared_ptr<ED25519phVerifier>> LoadED25519phVerifier(
    const signature::PublicKey& pub);
// "initializing signer: %w", "initializing verifier: %w".
Result<std::shared_ptr<ED25519phSignerVerifier>> LoadED25519phSignerVerifier(
    const PrivateKey& priv);

}  // namespace varnel::signature
