// The body of `varnel signing-config create`: a signing-configuration
// document (the services a signer uses: certificate authorities, OIDC
// providers, transparency logs, timestamping authorities, and how many logs
// and timestamping authorities it picks) built from settings on the command
// line, optionally on top of the default configuration fetched over TUF.
//
// A service is given as key=value settings (url, api-version, start-time,
// operator, optional end-time); the log and timestamping-authority choice as
// ANY, ALL or EXACT:<count>, letters in any case. Services given on the
// command line come after the defaults that are kept, in the order given.
// Nothing is written unless every input was read: the file (--out) is
// created with mode 0600 and holds the compact protobuf JSON without a final
// line end; without --out the JSON and a line end go to standard output.
#pragma once

#include "cmd/varnel/cli/options/other.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::signingconfig {

using CreateCmd = options::SigningConfigCreateOptions;

Status Exec(const Context& ctx, const CreateCmd& cmd);

}  // namespace varnel::signingconfig
