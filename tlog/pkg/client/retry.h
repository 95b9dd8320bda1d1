// The retry and wait policy of the log client's HTTP stack.
//
// Retried: transport failures other than a redirect limit, an unsupported
// scheme or refused redirect, an invalid header or an untrusted
// certificate; 429 answers; and every status of 500 and above except 501.
// Anything else ends the attempts and is handed on, whatever its status.
// At most retry count + 1 attempts are made; before attempt n + 1 (n from 0) the wait is the "Retry-After" of
// a 429 or 503 answer when it has a usable one, else 2^n x the minimum wait,
// capped at the maximum; a server-chosen wait is cut down to kMaxServerWait
// (five minutes). When the attempts end on a failure (used up, a failure
// that is not retried, or an ended context), the request fails with
// "<METHOD> <URL> giving up after <n> attempt(s)" (n the attempts made, the
// URL redacted) and, except after a 429, the last cause. A wait that the
// context cuts short fails with the context's own error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "internal/restclient/round_tripper.h"

namespace varnel::client {

struct RetrySettings {
  uint32_t retry_count = 3;
  std::chrono::milliseconds wait_min{0};
  std::chrono::milliseconds wait_max{0};
};

// Whether an attempt's outcome calls for another attempt.
bool ShouldRetry(const Result<HttpResponse>& outcome);

// The wait before attempt `attempt` + 1.
std::chrono::milliseconds RetryWait(
    const RetrySettings& settings, int attempt, const Result<HttpResponse>& outcome,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The policy for HttpClientOptions::retry.
HttpRetryPolicy MakeRetryPolicy(const RetrySettings& settings);

// Runs a request through an HTTP client (one attempt per Do) under
// MakeRetryPolicy(settings), and turns a failed end into the giving-up
// error.
class RetryingRoundTripper final : public restclient::RoundTripper {
 public:
  RetryingRoundTripper(std::shared_ptr<const HttpClient> client, RetrySettings settings)
      : client_(std::move(client)), settings_(settings) {}
  Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) const override;

 private:
  std::shared_ptr<const HttpClient> client_;
  RetrySettings settings_;
};

}  // namespace varnel::client
