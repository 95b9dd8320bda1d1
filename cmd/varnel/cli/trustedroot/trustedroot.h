// The body of `varnel trusted-root create`: a trusted-root document built
// from service settings on the command line (certificate authorities,
// CT logs, transparency logs, timestamping authorities), optionally on top
// of the default trusted root fetched over TUF.
//
// Each kind is given either as key=value settings (--dravin, --ctfe,
// --pelto, --tsa) or through the older per-value flags; mixing the two
// forms of one kind is refused before any file is read. Nothing is written
// unless every input was read: the file (--out) is created with mode 0600
// and holds the compact JSON without a final line end; without --out the
// JSON and a line end go to standard output.
#pragma once

#include "cmd/varnel/cli/options/other.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::trustedroot {

using CreateCmd = options::TrustedRootCreateOptions;

Status Exec(const Context& ctx, const CreateCmd& cmd);

}  // namespace varnel::trustedroot
