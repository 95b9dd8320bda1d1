/*
 * Decides whether a failed HTTP attempt is repeated and after what wait, and runs the loop that
 * does so. For each attempt RoundTrip calls the client, checks the context and asks the policy,
 * which looks at the retry count, then at ShouldRetry, then at RetryWait. A wait means sleep and
 * go round again; no wait means the outcome is final and is either handed on or turned into an
 * error. Nothing is remembered between requests: the attempt number lives in the loop.
 */
#include "tlog/pkg/client/retry.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>

#include "internal/url/url.h"

namespace varnel::client {
namespace {

using std::chrono::milliseconds;

// A status of 0, an answer without a status, counts as a failure. There is no upper bound, so 599
// is retried as well.
bool RetryStatus(int status) {
  return status == 0 || status == 429 || (status >= 500 && status != 501);
}

// A "Retry-After" value: whole seconds, or an RFC 1123 date (any zone
// abbreviation read as UTC); a date in the past means no wait.
std::optional<milliseconds> ParseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  // A sign is not a digit, so "-1" goes on to the date parser, fails there and leaves the wait to
  // the backoff.
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t seconds = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    // The minimum is taken while the value is unsigned, so a huge number of seconds cannot turn
    // negative in the cast.
    const uint64_t max = static_cast<uint64_t>(kMaxServerWait.count());
    return ClampServerWait(static_cast<int64_t>(std::min(seconds, max)));
  }
  std::tm tm{};
  const std::string text(value);
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S ", &tm);
  if (end == nullptr) return std::nullopt;
  // What strptime leaves over must be a zone of capital letters: "GMT" passes, while "+0000" or
  // nothing at all makes the header unusable.
  std::string_view zone(end);
  if (zone.empty() ||
      zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::time_t at = timegm(&tm);
  const auto when = std::chrono::system_clock::from_time_t(at);
  if (when <= now) return milliseconds(0);
  if (when - now > kMaxServerWait) return kMaxServerWait;
  return std::chrono::duration_cast<milliseconds>(when - now);
}

}  // namespace

bool ShouldRetry(const Result<HttpResponse>& outcome) {
  if (outcome) return RetryStatus(outcome->status);
  if (const auto* t = outcome.error().As<HttpTransportError>()) {
    // Kinds not listed are retried, so a new kind that fails the same way each time has to be
    // added here.
    switch (t->kind) {
      case HttpTransportError::Kind::kRedirectLimit:
      case HttpTransportError::Kind::kUnsupportedScheme:
      // A refused redirect (https to http, a body to another host) is
      // refused again on every attempt, like an unsupported scheme.
      case HttpTransportError::Kind::kRedirectRefused:
      case HttpTransportError::Kind::kInvalidHeader:
      case HttpTransportError::Kind::kUntrustedCertificate:
        return false;
      default:
        return true;
    }
  }
  return true;
}

std::chrono::milliseconds RetryWait(const RetrySettings& s, int attempt,
                                    const Result<HttpResponse>& outcome,
                                    std::chrono::system_clock::time_point now) {
  if (outcome && (outcome->status == 429 || outcome->status == 503)) {
    if (auto header = outcome->Header("Retry-After")) {
      // An unusable header falls through to the backoff, but a date in the past is usable and
      // gives a wait of 0, even when a minimum is set.
      if (auto wait = ParseRetryAfter(*header, now)) return *wait;
    }
  }
  // 2^attempt x min, or max when that is larger than max (or overflows).
  const int64_t min = s.wait_min.count();
  const int64_t max = s.wait_max.count();
  if (min == 0) return milliseconds(0);
  // Checked before shifting, since shifting by 64 or more is undefined and a large product would
  // overflow. With a minimum of 100 ms and a maximum of 1000 ms, attempt 3 gives 800, attempt 4
  // gives 1600 and is capped, and attempt 80 stops here.
  if (attempt >= 62 || min > (std::numeric_limits<int64_t>::max() >> attempt)) {
    return s.wait_max;
  }
  const int64_t product = min << attempt;
  return product > max ? s.wait_max : milliseconds(product);
}

HttpRetryPolicy MakeRetryPolicy(const RetrySettings& settings) {
  return
      [settings](int attempt, const Result<HttpResponse>& outcome) -> std::optional<milliseconds> {
        // Attempts count from 0: with a retry count of 3, attempts 0 to 2 may get a wait and
        // attempt 3 does not, which makes 4 in all. The wide signed type keeps the comparison from
        // turning unsigned.
        if (attempt >= static_cast<int64_t>(settings.retry_count)) return std::nullopt;
        if (!ShouldRetry(outcome)) return std::nullopt;
        return RetryWait(settings, attempt, outcome);
      };
}

Result<HttpResponse> RetryingRoundTripper::RoundTrip(const Context& ctx,
                                                     HttpRequest& request) const {
  const std::string method = request.method.empty() ? "GET" : request.method;
  auto giving_up = [&](int attempts) {
    return fmt::format("{} {} giving up after {} attempt(s)", method, RedactUrl(request.url),
                       attempts);
  };
  const HttpRetryPolicy policy = MakeRetryPolicy(settings_);
  for (int attempt = 0;; ++attempt) {
    Result<HttpResponse> outcome = client_->Do(ctx, request);
    // An ended context stops the attempts, with its error as the cause.
    if (auto err = ctx.Err()) return Fail(Errorf("{}: {}", giving_up(attempt + 1), *err));
    const std::optional<milliseconds> wait = policy(attempt, outcome);
    if (!wait) {
      // The policy gives no wait for two reasons, so ShouldRetry is asked again: a 404 is a final
      // answer and is returned, while a 503 with its retries used up becomes an error.
      if (outcome && !ShouldRetry(outcome)) return outcome;
      if (!outcome) return Fail(Errorf("{}: {}", giving_up(attempt + 1), outcome.error()));
      if (outcome->status == 429) return Fail(Error::New(giving_up(attempt + 1)));
      const Error cause =
          Error::New(fmt::format("unexpected HTTP status {}", outcome->StatusLine()));
      return Fail(Errorf("{}: {}", giving_up(attempt + 1), cause));
    }
    // A wait cut short by the context ends the request with the context's
    // own error.
    if (!ctx.Sleep(*wait)) return Fail(*ctx.Err());
  }
}

}  // namespace varnel::client
