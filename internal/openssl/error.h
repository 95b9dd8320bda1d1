// The one way OpenSSL's per-thread error queue becomes an Error.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace varnel::openssl {

// "<what>: <oldest queued OpenSSL reason>", or just "<what>" when the queue
// is empty; clears the queue. Never carries key material: OpenSSL reasons
// are fixed texts.
Error OpensslError(std::string_view what);

}  // namespace varnel::openssl
