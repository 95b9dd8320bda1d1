// The body of `varnel initialize`: points the local TUF cache at a
// repository (mirror) and an initial root, so that later commands take
// their default trust material from it, and fetches the signing
// configuration and the trusted root once so that a bad mirror or root
// shows at once.
//
// The cache directory is TUF_ROOT, else the TUF client's default. Before any
// fetch, what earlier runs of the TUF clients stored there (remote.json,
// per-repository metadata folders with their config files, the legacy
// client's store and targets) is removed; other files stay, links are
// removed as links and never followed, and a TUF_ROOT that is a link or not
// a directory is refused. The directory is then 0700 and holds remote.json
// ({"mirror":URL}, mode 0600, no final line end). A failure after that
// leaves remote.json and whatever the fetches stored.
//
// A root location given over plain http:// needs its checksum: the root is
// what every later verification trusts.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::initialize {

Status doInitialize(const Context& ctx, const std::string& root, const std::string& mirror,
                    const std::string& root_checksum, bool staging);

// Removes from `dir` what the TUF clients and doInitialize write there, as
// above, then makes sure `dir` exists (parents included) with mode 0700.
// Errors read "clearing cache directory: ..." and "creating cache
// directory: ...".
Status ResetCacheDirectory(const std::string& dir);

}  // namespace varnel::initialize
