// The cluster key store: a generated key pair kept as one Kubernetes secret
// with the data keys "varnel.key" (encrypted private-key PEM),
// "varnel.password" and "varnel.pub" (public-key PEM). References read
// "k8s://<namespace>/<secret>" or "<namespace>/<secret>".
//
// The cluster is the one of the current kubeconfig context (see
// kubeconfig.h), or the in-cluster service account when no kubeconfig
// configures anything.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/json/json.h"
#include "pkg/varnel/keys/key_file.h"

namespace varnel::kubernetes {

// Data keys of the stored pair.
inline constexpr std::string_view kSecretKeyData = "varnel.key";
inline constexpr std::string_view kSecretPasswordData = "varnel.password";
inline constexpr std::string_view kSecretPublicKeyData = "varnel.pub";

// A secret as the cluster returned it; `data` holds decoded bytes.
struct Secret {
  std::string name;
  std::string namespace_;
  std::map<std::string, std::string> data;
  bool immutable = false;
};

struct SecretRef {
  std::string namespace_;
  std::string name;
};

// Reads a secret object of the API (its data base64-decoded).
Result<Secret> SecretFromJson(const JsonValue& doc);

// Removes a leading "k8s://" and splits at every "/": exactly two pieces,
// else "kubernetes specification should be in the format
// k8s://<namespace>/<secret>". Empty pieces are accepted.
Result<SecretRef> parseRef(std::string_view ref);

// Generates a key pair (password through `pf`) and creates the secret, or
// sets the three data keys of an existing one (keeping its other keys).
// The secret is immutable on servers from 1.21 on. Then writes "varnel.pub"
// in the working directory (mode 0600).
Status KeyPairSecret(const Context& ctx, std::string_view ref, const PassFunc& pf);

// The secret named by `ref`; a missing secret is an error.
Result<Secret> GetKeyPairSecret(const Context& ctx, std::string_view ref);

}  // namespace varnel::kubernetes
