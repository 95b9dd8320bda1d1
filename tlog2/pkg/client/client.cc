/*
 * Options are closures that edit a Config in place. HttpOptionsFor then copies the finished Config
 * into HttpClientOptions, leaving the trust fields at their defaults when TLS is unset.
 */
#include "tlog2/pkg/client/client.h"

#include <utility>

namespace varnel::tlog2::client {

Option WithUserAgent(std::string user_agent) {
  return [ua = std::move(user_agent)](Config& c) { c.UserAgent = ua; };
}

HttpClientOptions HttpOptionsFor(const Config& config) {
  HttpClientOptions options;
  options.user_agent = config.UserAgent;
  options.timeout = config.Timeout;
  if (config.TLS) {
    options.ca_file = config.TLS->ca_file;
    options.ca_pem = config.TLS->ca_pem;
  }
  return options;
}

}  // namespace varnel::tlog2::client
