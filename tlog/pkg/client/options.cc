/*
 * Each With... function returns a closure that writes one field, and makeOptions runs the closures
 * over the defaults: WithRetryCount(1) followed by WithRetryCount(5) leaves 5.
 */
#include "tlog/pkg/client/options.h"

#include <utility>

namespace varnel::client {

options makeOptions(const std::vector<Option>& opts) {
  options o;
  for (const auto& opt : opts) {
    // Calling an empty std::function throws, so empty entries are skipped.
    if (opt) opt(o);
  }
  return o;
}

Option WithUserAgent(std::string user_agent) {
  // The captured string is copied into the field, not moved, so one Option can be applied
  // repeatedly.
  return [ua = std::move(user_agent)](options& o) { o.UserAgent = ua; };
}

Option WithRetryCount(uint32_t retry_count) {
  return [retry_count](options& o) { o.RetryCount = retry_count; };
}

Option WithRetryWaitMin(std::chrono::milliseconds wait) {
  return [wait](options& o) { o.RetryWaitMin = wait; };
}

Option WithRetryWaitMax(std::chrono::milliseconds wait) {
  return [wait](options& o) { o.RetryWaitMax = wait; };
}

Option WithInsecureTLS(bool insecure) {
  return [insecure](options& o) { o.InsecureTLS = insecure; };
}

Option WithTLSConfig(TLSConfig config) {
  return [config = std::move(config)](options& o) { o.TLSConfig = config; };
}

Option WithNoDisableKeepalives(bool keep) {
  return [keep](options& o) { o.NoDisableKeepalives = keep; };
}

Option WithHeaders(HeaderMap headers) {
  return [headers = std::move(headers)](options& o) { o.Headers = headers; };
}

}  // namespace varnel::client
