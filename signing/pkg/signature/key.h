// Key objects of the signing library: the RSA, ECDSA (P-224, P-256, P-384,
// P-521) and Ed25519 keys that every signer, verifier, key file and key
// reference of the system hands around.
//
// PublicKey and PrivateKey are small immutable values: copies share one
// backend key object, which is never changed after construction, so a key
// may be used from several threads at once. A default-constructed key is
// empty ("no key").
//
// The backend object is reachable through evp() for the few helpers that
// marshal keys (PEM, DER); everything else should use the accessors.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::signature {

enum class KeyFamily {
  kNone,         // empty key
  kRSA,
  kECDSA,
  kEd25519,
  kUnsupported,  // a key of another family (DSA, X25519, ...)
};

enum class Curve {
  kNone,   // not an elliptic-curve key
  kP224,
  kP256,
  kP384,
  kP521,
  kOther,  // an elliptic curve the system does not support
};

// "P-224", "P-256", "P-384", "P-521"; "unknown curve" otherwise.
std::string_view CurveName(Curve curve);

class PublicKey {
 public:
  PublicKey() = default;

  // Takes ownership of `pkey` (which may also hold private material: only
  // its public half is ever used). Null gives an empty key.
  static PublicKey Adopt(EVP_PKEY* pkey);
  // An Ed25519 public key from its 32 raw bytes.
  static Result<PublicKey> Ed25519FromBytes(std::string_view raw);

  bool empty() const { return pkey_ == nullptr; }
  KeyFamily family() const { return family_; }
  // The curve of an ECDSA key, kNone for other families.
  Curve curve() const { return curve_; }
  // Size in bits: the RSA modulus, the EC field, 256 for Ed25519.
  int bits() const;
  // The RSA modulus length in whole bytes (0 for other families).
  int rsa_modulus_bytes() const;
  // The 32 raw bytes of an Ed25519 key; empty for other families.
  std::string Ed25519Bytes() const;

  // Same family and same public value.
  bool Equal(const PublicKey& other) const;

  // The backend object, for marshalling helpers. Never modify it.
  EVP_PKEY* evp() const { return pkey_.get(); }

 private:
  std::shared_ptr<EVP_PKEY> pkey_;
  KeyFamily family_ = KeyFamily::kNone;
  Curve curve_ = Curve::kNone;
};

class PrivateKey {
 public:
  PrivateKey() = default;

  // Takes ownership of `pkey`, which must hold private material. Null gives
  // an empty key.
  static PrivateKey Adopt(EVP_PKEY* pkey);
  // An Ed25519 private key in its 64-byte form (32-byte seed, then the
  // 32-byte public key). Any length is taken so that the loaders can report
  // a wrong size; such a key, or one whose public half does not belong to
  // its seed, cannot sign (valid() is false).
  static PrivateKey Ed25519FromBytes(std::string_view raw);

  bool empty() const { return family_ == KeyFamily::kNone; }
  KeyFamily family() const { return family_; }
  Curve curve() const { return public_.curve(); }
  int bits() const { return public_.bits(); }
  // False for an Ed25519 key given in a malformed 64-byte form.
  bool valid() const { return pkey_ != nullptr; }
  // Byte length of an Ed25519 key in its 64-byte form (as given when made
  // from bytes); 0 for other families.
  size_t ed25519_size() const { return ed25519_size_; }
  // Whether the backend can sign with this key at all (false for key
  // agreement keys such as X25519).
  bool CanSign() const;

  // The public half; empty for an empty or malformed key.
  const PublicKey& Public() const { return public_; }

  EVP_PKEY* evp() const { return pkey_.get(); }

 private:
  std::shared_ptr<EVP_PKEY> pkey_;
  PublicKey public_;
  KeyFamily family_ = KeyFamily::kNone;
  size_t ed25519_size_ = 0;
};

}  // namespace varnel::signature
