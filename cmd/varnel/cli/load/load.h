// The body of `varnel load`: pushes an OCI layout directory written by
// `save` (--dir) to a registry: the image or index, its signature and
// attestation sets at their tags, and the bundle referrers among its blobs.
// Blobs are streamed from the directory and checked against their digests.
#pragma once

#include <string>

#include "cmd/varnel/cli/options/other.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::load {

Status LoadCmd(const Context& ctx, const options::LoadOptions& opts, const std::string& image_ref);

}  // namespace varnel::load
