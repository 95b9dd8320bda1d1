// The signing key pair of bundle assembly: it names its key (hint, family,
// registry algorithm, PEM) and signs data, returning the digest it signed
// along with the signature, as a bundle's message signature records both,
// or signs a digest the caller took itself.
// The signer adapter of pkg/signature implements it; tests may implement it
// over any key.
#pragma once

#include <string>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/key.h"

namespace varnel::sign {

class Keypair {
 public:
  virtual ~Keypair() = default;
  // The hash of what SignData signs.
  virtual signature::HashAlgorithm GetHashAlgorithm() const = 0;
  // Names the public key where no certificate is used.
  virtual const std::string& GetHint() const = 0;
  // The key family: "ECDSA", "RSA" or "ED25519".
  virtual const std::string& GetKeyAlgorithm() const = 0;
  virtual signature::PublicKey GetPublicKey() const = 0;
  // "PUBLIC KEY" PEM.
  virtual Result<std::string> GetPublicKeyPem() const = 0;
  virtual signature::PublicKeyDetails GetSigningAlgorithm() const = 0;
  // The signature over `data` and the digest it covers.
  virtual Result<std::pair<std::string, std::string>> SignData(const Context& ctx,
                                                               const std::string& data) const = 0;
  // The signature over a digest the caller already took with the hash of
  // GetHashAlgorithm (a stream hashed while it was read).
  virtual Result<std::string> SignDigest(const Context& ctx, const std::string& digest) const = 0;
};

}  // namespace varnel::sign
