// The body of `varnel generate-key-pair`: a new signing key pair stored in
// local files (private key 0600, public key 0644), created in a key
// management service (only its public key is written, 0600), or stored in a
// cluster secret or the secrets of a CI provider ("k8s://", "github://",
// "gitlab://").
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/varnel/keys/key_file.h"

namespace varnel::generate {

Status GenerateKeyPairCmd(const Context& ctx, const std::string& kms_ref, const std::string& prefix,
                          const std::vector<std::string>& args);

// Writes the encrypted private key (0600) then the public key (0644),
// reporting each on standard error.
Status writeKeyFiles(const std::string& private_name, const std::string& public_name,
                     const KeysBytes& keys);

}  // namespace varnel::generate
