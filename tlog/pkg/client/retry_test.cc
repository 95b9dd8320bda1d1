/*
 * Tests the retry decisions on hand-made outcomes, without a server or real waiting. Answer and
 * TransportFailure build the two sides of a Result, an HTTP answer and a typed error, which the
 * tables pass to ShouldRetry and RetryWait. The last test checks the policy that joins both with
 * the retry count.
 */
#include "tlog/pkg/client/retry.h"

#include <gtest/gtest.h>

#include <memory>

namespace varnel::client {
namespace {

using std::chrono::milliseconds;

// An empty `retry_after` adds no header at all, so the wait then comes from the backoff.
Result<HttpResponse> Answer(int status, std::string retry_after = "") {
  HttpResponse r;
  r.status = status;
  if (!retry_after.empty()) r.headers.emplace_back("Retry-After", retry_after);
  return r;
}

// The kind sits in the typed detail, where ShouldRetry looks for it; the message text plays no
// part.
Result<HttpResponse> TransportFailure(HttpTransportError::Kind kind) {
  auto detail = std::make_shared<HttpTransportError>();
  detail->kind = kind;
  return Fail(Error::Typed("Get \"http://127.0.0.1:1/\": failed", detail));
}

TEST(RetryTest, WhatIsRetried) {
  using Kind = HttpTransportError::Kind;
  struct Case {
    const char* name;
    Result<HttpResponse> outcome;
    bool retry;
  } cases[] = {
      {"200", Answer(200), false},
      {"404", Answer(404), false},
      {"429", Answer(429), true},
      {"500", Answer(500), true},
      {"501", Answer(501), false},
      {"503", Answer(503), true},
      {"599", Answer(599), true},
      {"connection refused", TransportFailure(Kind::kConnect), true},
      {"tls handshake", TransportFailure(Kind::kTls), true},
      {"redirect limit", TransportFailure(Kind::kRedirectLimit), false},
      {"unsupported scheme", TransportFailure(Kind::kUnsupportedScheme), false},
      {"invalid header", TransportFailure(Kind::kInvalidHeader), false},
      {"untrusted certificate", TransportFailure(Kind::kUntrustedCertificate), false},
      {"refused redirect", TransportFailure(Kind::kRedirectRefused), false},
      {"no host", TransportFailure(Kind::kInvalidUrl), true},
  };
  for (const auto& c : cases) EXPECT_EQ(ShouldRetry(c.outcome), c.retry) << c.name;
}

TEST(RetryTest, Waits) {
  // A fixed time makes the date cases exact: 22:13:25 is 5 seconds later and gives 5000 ms,
  // 22:00:00 has passed and gives 0.
  const auto now = std::chrono::system_clock::from_time_t(1700000000);  // Tue, 14 Nov 2023 22:13:20
  const RetrySettings zero{};
  const RetrySettings backoff{3, milliseconds(100), milliseconds(1000)};
  // A maximum of 0 does not mean unlimited: the first product, 100, is larger than 0, so the wait
  // is 0.
  const RetrySettings no_max{3, milliseconds(100), milliseconds(0)};
  // The backoff rows follow 100 ms x 2^attempt: 100 for attempt 0, 800 for attempt 3, and 1600
  // capped to 1000 for attempt 4. A bad Retry-After falls back to the same row of values, 200 for
  // attempt 1.
  struct Case {
    const char* name;
    RetrySettings settings;
    int attempt;
    Result<HttpResponse> outcome;
    milliseconds want;
  } cases[] = {
      {"defaults never wait", zero, 2, Answer(500), milliseconds(0)},
      {"first backoff", backoff, 0, Answer(500), milliseconds(100)},
      {"doubles", backoff, 3, Answer(500), milliseconds(800)},
      {"capped", backoff, 4, Answer(500), milliseconds(1000)},
      {"huge attempt capped", backoff, 80, Answer(500), milliseconds(1000)},
      {"max below product", no_max, 0, Answer(500), milliseconds(0)},
      {"retry-after seconds on 503", zero, 0, Answer(503, "2"), milliseconds(2000)},
      {"retry-after seconds on 429", backoff, 0, Answer(429, "3"), milliseconds(3000)},
      {"retry-after ignored on 500", backoff, 0, Answer(500, "7"), milliseconds(100)},
      {"negative retry-after", backoff, 0, Answer(503, "-1"), milliseconds(100)},
      {"retry-after date", zero, 0, Answer(503, "Tue, 14 Nov 2023 22:13:25 GMT"),
       milliseconds(5000)},
      {"retry-after date in the past", backoff, 0, Answer(503, "Tue, 14 Nov 2023 22:00:00 GMT"),
       milliseconds(0)},
      {"retry-after garbage", backoff, 1, Answer(429, "soon"), milliseconds(200)},
      {"transport error", backoff, 1, TransportFailure(HttpTransportError::Kind::kConnect),
       milliseconds(200)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryWait(c.settings, c.attempt, c.outcome, now), c.want) << c.name;
  }
}

TEST(RetryTest, PolicyStopsAfterRetryCount) {
  // A count of 2 allows a retry after attempts 0 and 1 but not after 2; a 404 stops at attempt 0
  // with retries still left.
  auto policy = MakeRetryPolicy({2, milliseconds(0), milliseconds(0)});
  EXPECT_TRUE(policy(0, Answer(503)).has_value());
  EXPECT_TRUE(policy(1, Answer(503)).has_value());
  EXPECT_FALSE(policy(2, Answer(503)).has_value());
  EXPECT_FALSE(policy(0, Answer(404)).has_value());
}

}  // namespace
}  // namespace varnel::client
