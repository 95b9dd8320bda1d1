// The body of `varnel save`: copies an image or index, its signature and
// attestation sets and its referrers into an OCI layout directory (--dir).
// Every blob comes through the registry client, which checks it against its
// digest as it streams to disk. A failure stops the copy and leaves what was
// written so far in the directory.
#pragma once

#include <string>

#include "cmd/varnel/cli/options/other.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::save {

Status SaveCmd(const Context& ctx, const options::SaveOptions& opts, const std::string& image_ref);

}  // namespace varnel::save
