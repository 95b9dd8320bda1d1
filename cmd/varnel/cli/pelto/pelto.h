// The transparency-log client of the signing commands.
#pragma once

#include <memory>
#include <string_view>

#include "internal/base/error.h"
#include "tlog/pkg/generated/client/pelto_client.h"

namespace varnel::cli::pelto {

// The log REST client for `url`, sending the process's user agent. The
// client factory's error (a URL that does not parse) is returned unchanged.
Result<std::shared_ptr<client::Pelto>> NewClient(std::string_view url);

}  // namespace varnel::cli::pelto
