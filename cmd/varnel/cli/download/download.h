// The bodies of `varnel download signature`, `download attestation` and
// `download sbom`: what is attached to an image, printed for other tools.
// Nothing is verified.
//
// Signatures and attestations are written one JSON document per line: the
// image's bundles when it has any, else its stored signatures or attestation
// envelopes. The SBOM is written as its bytes, unchanged. A command that
// fails after writing some lines leaves them written.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::download {

using Writer = std::function<void(std::string_view)>;

Status SignatureCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                    const std::string& image, const Writer& out);

// --predicate-type is a short name of the predicate table or a URI.
Status AttestationCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                      const options::AttestationDownloadOptions& o, const std::string& image,
                      const Writer& out);

// Reports the SBOM's media type on standard error; the answer holds the one
// SBOM written.
Result<std::vector<std::string>> SBOMCmd(const Context& ctx,
                                         const options::RegistryOptions& regOpts,
                                         const options::SBOMDownloadOptions& o,
                                         const std::string& image, const Writer& out);

}  // namespace varnel::download
