// Read access to the places outside the key file where a key pair can be
// kept: cluster secrets ("k8s://<namespace>/<secret>") and CI variable
// stores ("gitlab://<project or group>"). The key-reference resolvers read
// them only through this interface, so tests can stand in for the services.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::signature {

// Names read from the stores.
inline constexpr std::string_view kSecretPrivateKeyData = "varnel.key";
inline constexpr std::string_view kSecretPasswordData = "varnel.password";
inline constexpr std::string_view kSecretPublicKeyData = "varnel.pub";
inline constexpr std::string_view kCIPrivateKeyName = "VARNEL_PRIVATE_KEY";
inline constexpr std::string_view kCIPasswordName = "VARNEL_PASSWORD";
inline constexpr std::string_view kCIPublicKeyName = "VARNEL_PUBLIC_KEY";

class KeyPairStores {
 public:
  virtual ~KeyPairStores() = default;

  // The data (decoded bytes by data key) of the cluster secret that `ref`
  // names; a missing secret is an error. The caller wipes what it reads.
  virtual Result<std::map<std::string, std::string>> GetKeyPairSecret(
      const Context& ctx, std::string_view ref) const = 0;

  // The value of variable `name` kept under `ref` in the CI store named
  // `store` ("gitlab", "github"). A name that is no store is an error.
  virtual Result<std::string> GetSecret(const Context& ctx, std::string_view store,
                                        std::string_view ref, std::string_view name) const = 0;
};

// The real stores: the cluster of the current kubeconfig context and the CI
// stores' services.
const KeyPairStores& DefaultKeyPairStores();

}  // namespace varnel::signature
