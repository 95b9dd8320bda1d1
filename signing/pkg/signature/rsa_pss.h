// RSASSA-PSS signatures with MGF1 over the signing hash (RFC 8017). Records are immutable and safe to
// share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "signing/pkg/signature/signer.h"
#include "signing/pkg/signature/signer_verifier_pair.h"

namespace varnel::signature {

class RSAPSSSigner final : public Signer, public CryptoSigner {
 public:
  RSAPSSSigner(Hash hash, PrivateKey priv, std::optional<PSSOptions> pss)
      : hashFunc_(hash), priv_(std::move(priv)), pssOpts_(pss) {}

  signature::PublicKey Public() const override { return priv_.Public(); }
  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const SignerOpts* opts) const override;
  Result<std::string> SignMessage(Reader* message, const SignOptions& opts = {}) const override;

 private:
  Hash hashFunc_;
  PrivateKey priv_;
  std::optional<PSSOptions> pssOpts_;
};

class RSAPSSVerifier final : public Verifier {
 public:
  RSAPSSVerifier(signature::PublicKey pub, Hash hash, std::optional<PSSOptions> pss)
      : publicKey_(std::move(pub)), hashFunc_(hash), pssOpts_(pss) {}

  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const VerifyOptions& opts = {}) const override;

 private:
  signature::PublicKey publicKey_;
  Hash hashFunc_;
  std::optional<PSSOptions> pssOpts_;
};

class RSAPSSSignerVerifier final
    : public SignerVerifierPair<RSAPSSSigner, RSAPSSVerifier> {
 public:
  using SignerVerifierPair::SignerVerifierPair;
};

// Without parameters a signature carries the largest salt that fits, and
// verification reads the salt length from the signature. The parameters'
// hash is replaced by the hash used for each call.
// "invalid RSA private key specified"; "invalid hash function specified"
// (not in rsaSupportedHashFuncs).
Result<std::shared_ptr<RSAPSSSigner>> LoadRSAPSSSigner(
    const PrivateKey& priv, Hash hash, std::optional<PSSOptions> pss);
// "invalid RSA public key specified"; "invalid hash function specified".
Result<std::shared_ptr<RSAPSSVerifier>> LoadRSAPSSVerifier(
    const signature::PublicKey& pub, Hash hash, std::optional<PSSOptions> pss);
// "initializing signer: %w", "initializing verifier: %w".
Result<std::shared_ptr<RSAPSSSignerVerifier>> LoadRSAPSSSignerVerifier(
    const PrivateKey& priv, Hash hash, std::optional<PSSOptions> pss);

}  // namespace varnel::signature
