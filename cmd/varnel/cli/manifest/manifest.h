// The body of `varnel manifest verify`: the container images of a
// Kubernetes manifest (.yaml or .yml; one or more YAML documents, JSON
// accepted as YAML) are extracted, printed on standard error, and verified
// exactly as `verify` verifies its arguments.
//
// Images are read from three places of each document, member names matched
// without regard to case: spec's initContainers and containers (pods), the
// same under spec.template.spec (deployments, replica sets, stateful sets,
// daemon sets, jobs) and under spec.jobTemplate.spec.template.spec (cron
// jobs); init containers come before containers at each place. Images
// anywhere else are not verified. Nothing is fetched before extraction has
// succeeded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/verify/verify.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::manifest {

struct VerifyManifestCommand {
  verify::VerifyCommand VerifyCommand;

  // `args` must be exactly one path; anything else asks for the help
  // (cli::ErrHelp).
  Status Exec(const Context& ctx, const std::vector<std::string>& args) const;
};

// The images of every document of `manifest`, in document order; empty
// "image" values are left out. A document that is not YAML, or whose
// members at the places read have the wrong shape (a list that is not a
// list, an image that is not a scalar), fails with "unable to decode the
// manifest".
Result<std::vector<std::string>> getImagesFromYamlManifest(std::string_view manifest);

// Only ".yaml" and ".yml" (any case): else "only [.yaml .yml] manifests are
// supported at this time".
Status isExtensionAllowed(std::string_view path);

}  // namespace varnel::manifest
