// Settings of the log-client factory (GetPeltoClient) and the options that
// change them. Options apply in the order given; a later one for the same
// setting wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnel::client {

// Trust and client identity for TLS connections to the log.
struct TLSConfig {
  // CA bundle file and/or PEM text; both empty: the system's store.
  std::string ca_file;
  std::string ca_pem;
  // Client certificate and key (PEM files), when the log asks for one.
  std::string client_cert_file;
  std::string client_key_file;
};

using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct options {
  // "User-Agent" of every request; non-empty installs the header layer.
  std::string UserAgent;
  // Retries after the first attempt.
  uint32_t RetryCount = 3;
  // Base and cap of the exponential wait between attempts.
  std::chrono::milliseconds RetryWaitMin{0};
  std::chrono::milliseconds RetryWaitMax{0};
  // Server certificates are not verified (TLSConfig is then ignored).
  bool InsecureTLS = false;
  std::optional<client::TLSConfig> TLSConfig;
  // Keep-alives stay enabled (no connection is kept idle all the same).
  bool NoDisableKeepalives = false;
  // Extra request headers; present (even empty) installs the header layer.
  std::optional<HeaderMap> Headers;
};

using Option = std::function<void(options&)>;

// Defaults (RetryCount 3, everything else zero), then each option in order.
options makeOptions(const std::vector<Option>& opts);

Option WithUserAgent(std::string user_agent);
Option WithRetryCount(uint32_t retry_count);
Option WithRetryWaitMin(std::chrono::milliseconds wait);
Option WithRetryWaitMax(std::chrono::milliseconds wait);
Option WithInsecureTLS(bool insecure);
Option WithTLSConfig(TLSConfig config);
Option WithNoDisableKeepalives(bool keep);
Option WithHeaders(HeaderMap headers);

}  // namespace varnel::client
