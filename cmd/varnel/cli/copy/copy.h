// `varnel copy`: copies an image (or index, with its child images) and the
// signature, attestation and SBOM tags attached to it from one repository
// to another. Every attached tag and every manifest under its digest tag is
// one task on a bounded group; the first failure cancels the rest, and what
// was already pushed stays. The image itself goes to the destination
// reference last, alone, and only when nothing was narrowed with --only.
//
// A destination tag that holds the same digest is left alone; one holding
// another digest is refused unless overwriting. Only a 404 answer means the
// destination is absent: any other failed lookup fails the copy without
// writing. A missing source tag is nothing to copy.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/registry/registry.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::copy {

// Maps an entity's digest reference to one of its attached tags.
using tagMap = std::function<Result<registry::Reference>(
    const registry::Reference&, const std::vector<oci::remote::Option>&)>;

// The tag functions of --only (and the deprecated --sig-only), in the fixed
// order signature, SBOM, attestation; empty when nothing was named.
Result<std::vector<tagMap>> parseOnlyOpt(const std::vector<std::string>& only, bool sig_only,
                                         const Context& ctx = Context::Background());

// Copies the manifest at `src` with everything it references to `dst`.
Status remoteCopy(const Context& ctx, const registry::Client& pusher,
                  const registry::Reference& src, const registry::Reference& dst, bool overwrite);

Status CopyCmd(const Context& ctx, const options::CopyOptions& opts, const std::string& src_img,
               const std::string& dst_img);

}  // namespace varnel::copy
