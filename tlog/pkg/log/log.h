// The structured, levelled logger of the log library. Start-up calls
// ConfigureLogger("dev") once, before any command: from then on both this
// library's Logger() and the log client's Logger() (tlog/pkg/client) write
// through the same logger, so that the entry kinds' Error, Errorf, Info,
// Infof and Panic calls produce log records instead of vanishing.
//
// "dev": human-readable lines on standard error, every level from debug up,
// level names in capitals (coloured on a terminal), the caller's file and
// line when the call site gives them. "prod": one JSON object per record
// with "severity", "time" (RFC 3339, nanoseconds), "caller" and "message".
// Any other log type is "dev". Panic logs, then ends the process.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace varnel::log {

// The configured logger; before ConfigureLogger, one that drops everything.
std::shared_ptr<spdlog::logger> Logger();

// Builds the logger for `log_type` and installs it here and in the log
// client library. When it cannot be built the process ends with the fatal
// line "createLogger" and the error, with exit status 1. `trace_prefix`
// names the trace of a hosted log service's records; nothing uses it yet.
void ConfigureLogger(std::string_view log_type, std::string_view trace_prefix = "");

// The fatal line of a logger that cannot be built; never returns.
[[noreturn]] void CreateLoggerFailed(std::string_view error);

}  // namespace varnel::log
