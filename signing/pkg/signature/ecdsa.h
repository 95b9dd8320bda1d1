// ECDSA over the NIST curves P-224, P-256, P-384 and P-521. Signatures are
// produced as ASN.1 DER; verification also accepts the IEEE P1363 form
// (r || s). Records are immutable and safe to share between threads.
#pragma once

#include <memory>
#include <string>

#include "signing/pkg/signature/signer.h"
#include "signing/pkg/signature/signer_verifier_pair.h"

namespace varnel::signature {

class ECDSASigner final : public Signer, public CryptoSigner {
 public:
  ECDSASigner(Hash hash, PrivateKey priv) : hashFunc_(hash), priv_(std::move(priv)) {}

  signature::PublicKey Public() const override { return priv_.Public(); }
  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const SignerOpts* opts) const override;
  // DER-encoded signature over the digest of the message (see the digest
  // rule) with ecdsaSupportedHashFuncs.
  Result<std::string> SignMessage(Reader* message, const SignOptions& opts = {}) const override;

 private:
  Hash hashFunc_;
  PrivateKey priv_;
};

class ECDSAVerifier final : public Verifier {
 public:
  ECDSAVerifier(signature::PublicKey pub, Hash hash);

  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const VerifyOptions& opts = {}) const override;

 private:
  signature::PublicKey publicKey_;
  Hash hashFunc_;
  // Whether the key's point lies on its curve, decided once: the key never
  // changes, and the test costs as much as a third of a verification.
  bool point_on_curve_ = false;
};

class ECDSASignerVerifier final
    : public SignerVerifierPair<ECDSASigner, ECDSAVerifier> {
 public:
  using SignerVerifierPair::SignerVerifierPair;
};

// "invalid ECDSA private key specified" (no key, or not an ECDSA key);
// "invalid hash function specified" (not in ecdsaSupportedHashFuncs).
Result<std::shared_ptr<ECDSASigner>> LoadECDSASigner(const PrivateKey& priv, Hash hash);
// "invalid ECDSA public key specified"; "invalid hash function specified".
Result<std::shared_ptr<ECDSAVerifier>> LoadECDSAVerifier(const signature::PublicKey& pub,
                                                         Hash hash);
// "initializing signer: %w", "initializing verifier: %w".
Result<std::shared_ptr<ECDSASignerVerifier>> LoadECDSASignerVerifier(const PrivateKey& priv,
                                                                     Hash hash);

}  // namespace varnel::signature
