// The one way OpenSSL's per-thread error queue becomes an Error.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::openssl {

// "<what>: <oldest queued OpenSSL reason>", or just "<what>" when the queue
// is empty; clears the queue. Never carries key material: OpenSSL reasons
// are fixed texts.
Error OpensslError(std::string_view what);

// The oldest queued OpenSSL reason ("error:0480006C:PEM routines::no start
// line"), or `fallback` when the queue is empty; clears the queue. The one
// place the queue is read: OpensslError is built on it.
std::string TakeReason(std::string_view fallback);

// The oldest queued reason as bare text ("certificate verify error"), with
// the text OpenSSL attached to it in parentheses when there is any (CMS puts
// the path-validation reason there); `fallback` when the queue is empty.
// Clears the queue.
std::string TakeReasonText(std::string_view fallback);

}  // namespace varnel::openssl
