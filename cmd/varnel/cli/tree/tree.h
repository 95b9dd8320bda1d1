// The body of `varnel tree`: prints everything attached to an image, its
// attestation, signature and SBOM tags (in that order, with the tag prefix
// and VARNEL_REPOSITORY applied) and, in the OCI 1.1 mode, its referrers in
// the order the registry lists them, each followed by the digests of its
// layers.
//
// Artifacts that are not there are left out; any other failure to look one
// up ends the command, so that a refused request never reads as "nothing
// found". A referrer that cannot be fetched is reported on standard error
// and skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/ociimage/image.h"
#include "internal/registry/registry.h"

namespace varnel::tree {

// Where the tree is written: the command's output writer.
using Writer = std::function<void(std::string_view)>;

// What a referrer is listed under: its artifact type (or the predicate type
// it is annotated with) and its own digest reference.
struct OCIRelationsKey {
  std::string artifactType;
  registry::Reference artifactDigest;
};

// `referrers_mode` is the --registry-referrers-mode value; referrers are
// listed when it is "oci-1-1" or `experimental_oci11` is on.
Status TreeCmd(const Context& ctx, const options::RegistryOptions& regOpts,
               const std::string& referrers_mode, bool experimental_oci11,
               const std::string& image_ref, const Writer& out);

// One line per layer, "   ├── 🍒 <digest>", the last one with "└──".
Status printLayers(const std::vector<ociimage::LayerPtr>& layers, const Writer& out);

}  // namespace varnel::tree
