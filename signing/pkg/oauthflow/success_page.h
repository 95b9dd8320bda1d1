// The page the browser shows after a successful login callback.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace varnel::oauthflow {

// A self-contained page (no external resources) saying the login succeeded
// and "You may now close this page.". With `auto_close` it also counts down
// `timeout_seconds` in an element named "autoclose" and then closes the
// window. Never fails.
Result<std::string> GetInteractiveSuccessHTML(bool auto_close, int timeout_seconds);

}  // namespace varnel::oauthflow
