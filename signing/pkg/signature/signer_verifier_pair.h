// A key family's signer and verifier joined into one SignerVerifier.
//
// Every family pairs its own signer and verifier the same way: signing calls
// go to the signer, verification and PublicKey to the verifier, Public to the
// signer. The family names (ECDSASignerVerifier and the others) are thin
// subclasses of this template. Immutable after construction and safe to share
// between threads, as both halves are.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "signing/pkg/signature/signer.h"

namespace varnel::signature {

template <class S, class V>
class SignerVerifierPair : public SignerVerifier, public CryptoSigner {
 public:
  SignerVerifierPair(std::shared_ptr<const S> signer, std::shared_ptr<const V> verifier)
      : signer_(std::move(signer)), verifier_(std::move(verifier)) {}

  signature::PublicKey Public() const override { return signer_->Public(); }
  Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const override {
    return verifier_->PublicKey(opts);
  }
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const SignerOpts* opts) const override {
    return signer_->Sign(rand, digest, opts);
  }
  Result<std::string> SignMessage(Reader* message, const SignOptions& opts = {}) const override {
    return signer_->SignMessage(message, opts);
  }
  Status VerifySignature(Reader* signature, Reader* message,
                         const VerifyOptions& opts = {}) const override {
    return verifier_->VerifySignature(signature, message, opts);
  }

 protected:
  const S& signer() const { return *signer_; }

 private:
  std::shared_ptr<const S> signer_;
  std::shared_ptr<const V> verifier_;
};

// Builds a family's Pair from the result of loading its signer and a call
// that loads its verifier, which runs only once the signer has loaded.
// "initializing signer: %w", "initializing verifier: %w".
template <class Pair, class S, class LoadVerifier>
Result<std::shared_ptr<Pair>> MakeSignerVerifierPair(Result<std::shared_ptr<S>> signer,
                                                     LoadVerifier load_verifier) {
  if (!signer) return Fail(Errorf("initializing signer: {}", signer.error()));
  auto verifier = load_verifier();
  if (!verifier) return Fail(Errorf("initializing verifier: {}", verifier.error()));
  return std::make_shared<Pair>(std::move(*signer), std::move(*verifier));
}

}  // namespace varnel::signature
