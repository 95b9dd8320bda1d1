// RSASSA-PKCS1-v1_5 signatures (RFC 8017). Records are immutable and safe to
// share between threads.
#pragma once

#include <memory>
#include <string>

#include "signing/pkg/signature/signer.h"
#include "signing/pkg/signature/signer_verifier_pair.h"

namespace varnel::signature {

class RSAPKCS1v15Signer final : public Signer, public CryptoSigner {
 public:
  RSAPKCS1v15Signer(Hash hash, PrivateKey priv) : hashFunc_(hash), priv_(std::move(priv)) {}

  signature::PublicKey Public() const override { return priv_.Public(); }
  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const SignerOpts* opts) const override;
  Result<std::string> SignMessage(Reader* message, const SignOptions& opts = {}) const override;

 private:
  Hash hashFunc_;
  PrivateKey priv_;
};

class RSAPKCS1v15Verifier final : public Verifier {
 public:
  RSAPKCS1v15Verifier(signature::PublicKey pub, Hash hash)
      : publicKey_(std::move(pub)), hashFunc_(hash) {}

  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const VerifyOptions& opts = {}) const override;

 private:
  signature::PublicKey publicKey_;
  Hash hashFunc_;
};

class RSAPKCS1v15SignerVerifier final
    : public SignerVerifierPair<RSAPKCS1v15Signer, RSAPKCS1v15Verifier> {
 public:
  using SignerVerifierPair::SignerVerifierPair;
};

// "invalid RSA private key specified"; "invalid hash function specified"
// (not in rsaSupportedHashFuncs).
Result<std::shared_ptr<RSAPKCS1v15Signer>> LoadRSAPKCS1v15Signer(const PrivateKey& priv, Hash hash);
// "invalid RSA public key specified"; "invalid hash function specified".
Result<std::shared_ptr<RSAPKCS1v15Verifier>> LoadRSAPKCS1v15Verifier(
    const signature::PublicKey& pub, Hash hash);
// "initializing signer: %w", "initializing verifier: %w".
Result<std::shared_ptr<RSAPKCS1v15SignerVerifier>> LoadRSAPKCS1v15SignerVerifier(
    const PrivateKey& priv, Hash hash);

}  // namespace varnel::signature
