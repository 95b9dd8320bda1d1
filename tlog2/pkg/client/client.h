// Options of the tile-based log's HTTP clients: a user agent, a limit on the
// whole exchange, and the TLS trust to use instead of the system's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "internal/httpclient/httpclient.h"

namespace varnel::tlog2::client {

struct TLSConfig {
  std::string ca_file;  // PEM bundle file
  std::string ca_pem;   // PEM text
};

struct Config {
  std::string UserAgent;                 // empty: none
  std::chrono::milliseconds Timeout{0};  // zero: none beyond the context
  std::optional<TLSConfig> TLS;          // none: the system's trust
};

using Option = std::function<void(Config&)>;

Option WithUserAgent(std::string user_agent);

// The options of the one HTTP client for a configuration: the defaults,
// with the user agent set on every request, the time limit and the trust.
HttpClientOptions HttpOptionsFor(const Config& config);

}  // namespace varnel::tlog2::client
