// The body of `varnel generate`: the simple-signing payload that signing an
// image would sign, printed so that it can be signed elsewhere and attached
// later.
//
// The body of `varnel generate-key-pair`: a new signing key pair stored in
// local files (private key 0600, public key 0644), created in a key
// management service (only its public key is written, 0600), or stored in a
// cluster secret or the secrets of a CI provider ("k8s://", "github://",
// "gitlab://").
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/options/registry.h"

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/signature/annotations.h"
#include "pkg/varnel/keys/key_file.h"

namespace varnel::generate {

// Where the payload is written: the command's output writer.
using Writer = std::function<void(std::string_view)>;

// Resolves `image` (a tag or a digest reference; plain http only with
// --allow-http-registry) to its manifest digest and writes the compact
// payload JSON naming that digest, with no claimed identity and with
// `annotations` as "optional", and no line end. Parse, store-option and
// resolve errors are returned unchanged; nothing is written then.
Status GenerateCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                   const std::string& image, const signature::AnnotationsMap& annotations,
                   const Writer& out);

Status GenerateKeyPairCmd(const Context& ctx, const std::string& kms_ref, const std::string& prefix,
                          const std::vector<std::string>& args);

// Writes the encrypted private key (0600) then the public key (0644),
// reporting each on standard error.
Status writeKeyFiles(const std::string& private_name, const std::string& public_name,
                     const KeysBytes& keys);

}  // namespace varnel::generate
