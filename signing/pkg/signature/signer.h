// The one abstraction through which the system signs and verifies.
//
// Every key source (key families, loaders, the encrypted key file, KMS
// plug-ins, key references) produces these interfaces, and every consumer
// calls them. What callers may rely on:
//   - SignMessage returns the raw signature bytes over the message, or over
//     a digest supplied with WithDigest.
//   - VerifySignature succeeds exactly when the signature is valid; every
//     failure, including a malformed signature, is an error value.
//   - PublicKey returns the key object (RSA, ECDSA or Ed25519).
//   - An option a key family has no use for is ignored.
//   - When a digest is supplied, every family that hashes (all but pure
//     Ed25519) leaves the message stream unread, so it may be null.
// Implementations are immutable after construction and safe to use from
// several threads at once; streams are read by the calling thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/options.h"

namespace varnel::signature {

class PublicKeyProvider {
 public:
  virtual ~PublicKeyProvider() = default;
  virtual Result<signature::PublicKey> PublicKey(const PublicKeyOptions& opts = {}) const = 0;
};

class Signer : public virtual PublicKeyProvider {
 public:
  // `message` may be null when a digest is supplied.
  virtual Result<std::string> SignMessage(Reader* message, const SignOptions& opts = {}) const = 0;
};

class Verifier : public virtual PublicKeyProvider {
 public:
  // `message` may be null when a digest is supplied.
  virtual Status VerifySignature(Reader* signature, Reader* message,
                                 const VerifyOptions& opts = {}) const = 0;
};

class SignerVerifier : public Signer, public Verifier {};

// The generic signing interface shared with certificate and TLS code: a
// public-key accessor and a sign call over a digest (for pure Ed25519, over
// the whole message).
class CryptoSigner {
 public:
  virtual ~CryptoSigner() = default;
  // The public half of the signing key; empty when the signer holds none.
  virtual signature::PublicKey Public() const = 0;
  // `rand` may be null (the backend's generator is used); `digest` null
  // means no digest; `opts` null means none given.
  virtual Result<std::string> Sign(Reader* rand, const std::string* digest,
                                   const SignerOpts* opts) const = 0;
};

}  // namespace varnel::signature
