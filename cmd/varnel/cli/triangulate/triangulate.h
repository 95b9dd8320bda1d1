// The body of `varnel triangulate`: the reference at which the signature
// store keeps an image's signature, attestation, SBOM attachment or digest
// tag, printed as one line on standard output so other tools can fetch it.
// The tags live in the repository the store targets (VARNEL_REPOSITORY when
// set) and carry its tag prefix.
#pragma once

#include <string>

#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::triangulate {

// `type` is "signature", "attestation", "sbom" or "digest"; anything else
// fails with "unknown attachment type <type>". Nothing is printed on
// failure.
Status MungeCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                const std::string& type, const std::string& image);

}  // namespace varnel::triangulate
