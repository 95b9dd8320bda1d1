// The body of the hidden `varnel debug providers`: one line per ambient
// identity-token provider, in the order they are tried, saying whether it
// could supply a token here ("<name>: true" or "<name>: false").
#pragma once

#include <functional>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::debug {

// Never fails.
Status ProviderCmd(const Context& ctx, const std::function<void(std::string_view)>& out);

}  // namespace varnel::debug
