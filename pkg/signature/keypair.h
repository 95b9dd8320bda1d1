// Adapts a SignerVerifier to the signing key pair of bundle assembly: it
// names the key (hint, key family, registry algorithm) and signs data while
// returning the digest it signed, as a bundle's message signature needs.
//
// The registry row is fixed when the adapter is made; by default Ed25519
// keys take the pre-hashed row, so every key family signs a digest.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/signer.h"
#include "trust/pkg/sign/keypair.h"

namespace varnel::signature {

class SignerVerifierKeypair final : public sign::Keypair {
 public:
  // Fails with "getting public key: ...", "marshalling public key: ...",
  // "unsupported key type" or "getting default algorithm details: ...".
  // Without options the single option WithED25519ph(true) is used.
  static Result<SignerVerifierKeypair> New(std::shared_ptr<const SignerVerifier> sv,
                                           const LoadOptions& opts = {});

  HashAlgorithm GetHashAlgorithm() const override { return sigAlg_.GetProtoHashType(); }
  // Standard base64 of the SHA-256 of the public key's PKIX DER, as text.
  const std::string& GetHint() const override { return hint_; }
  // "ECDSA", "RSA" or "ED25519".
  const std::string& GetKeyAlgorithm() const override { return keyAlg_; }
  // The key, asked of the signer again; empty when that fails.
  PublicKey GetPublicKey() const override;
  // The key as "PUBLIC KEY" PEM.
  Result<std::string> GetPublicKeyPem() const override;
  PublicKeyDetails GetSigningAlgorithm() const override { return sigAlg_.GetSignatureAlgorithm(); }
  // The signature and the digest it covers (the data hashed with the row's
  // hash). The signer's error is returned unchanged. A row without a hash
  // (pure Ed25519, only with explicit options) has no digest to give and
  // fails.
  Result<std::pair<std::string, std::string>> SignData(const Context& ctx,
                                                       const std::string& data) const override;
  // The signature over `digest`, taken with the row's hash. A digest of
  // another length fails with "digest of N bytes does not fit <hash>", a
  // row without a hash as SignData does; the signer's error is returned
  // unchanged.
  Result<std::string> SignDigest(const Context& ctx, const std::string& digest) const override;

 private:
  SignerVerifierKeypair(std::shared_ptr<const SignerVerifier> sv, std::string hint,
                        std::string key_alg, AlgorithmDetails sig_alg)
      : sv_(std::move(sv)),
        hint_(std::move(hint)),
        keyAlg_(std::move(key_alg)),
        sigAlg_(std::move(sig_alg)) {}

  std::shared_ptr<const SignerVerifier> sv_;
  std::string hint_;
  std::string keyAlg_;
  AlgorithmDetails sigAlg_;
};

// SignerVerifierKeypair::New.
inline Result<SignerVerifierKeypair> NewSignerVerifierKeypair(
    std::shared_ptr<const SignerVerifier> sv, const LoadOptions& opts = {}) {
  return SignerVerifierKeypair::New(std::move(sv), opts);
}

}  // namespace varnel::signature
