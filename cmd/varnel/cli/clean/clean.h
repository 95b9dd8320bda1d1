// The body of `varnel clean`: deletes an image's signature, attestation and
// SBOM tags (computed with the tag prefix and VARNEL_REPOSITORY, where
// signing wrote them) and its new-format bundle referrers, after asking
// unless forced.
//
// Referrers: the new-format bundles go. The listing of the image's
// referrers (the index a registry without the referrers API keeps at a
// fallback tag) goes too when it lists nothing else; otherwise it is
// rewritten to list what stays, so that other referrers remain reachable.
//
// Every chosen reference is tried. What is already gone is passed over in
// silence; a registry that refuses deletion by tag (400) has the tag's
// manifest deleted by digest instead. Any other refusal is reported on
// standard error as it happens and, once every reference was tried, makes
// the command fail with the count of references it could not delete.
#pragma once

#include <string>

#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/registry/registry.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::clean {

// `clean_type` is one of signature, attestation, sbom, referrer, all (as
// the --type flag checked it).
Status CleanCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                const std::string& clean_type, const std::string& image_ref, bool force);

// Deletes the manifest a tag names, by its digest (for registries that
// delete by digest only). The registry's error comes back unchanged.
Status deleteByDigest(const registry::Reference& tag, const oci::remote::RemoteOptions& remote);

}  // namespace varnel::clean
