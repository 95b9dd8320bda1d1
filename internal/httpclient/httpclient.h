// The one HTTP client (libcurl underneath). Every request runs under a
// Context: cancelling it or passing its deadline aborts a transfer in
// progress, not only between transfers. Only http and https are spoken, also
// across redirects. Header names and values containing CR, LF or NUL are
// refused before anything is sent.
//
// The request goes out with the caller's headers and only those curl cannot
// do without (Host, Content-Length, plus User-Agent when configured and
// "Connection: close" without keep-alive); "Authorization" and "Cookie" are
// not forwarded when a redirect leads to another host or port. Loopback
// hosts are never reached through a proxy; other hosts follow the usual
// proxy environment variables.
//
// An HttpClient is immutable after construction and safe to use from several
// threads at once; each request uses its own curl handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // empty means GET
  std::string url;
  HttpHeaders headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  // The reason phrase as the status line gave it (possibly empty); HTTP/2
  // and later send none, so those answers carry StatusText(status).
  std::string reason;
  HttpHeaders headers;  // as received, in order
  std::string body;
  std::string url;  // final URL after redirects

  // First header value with this name (ASCII case-insensitive), if any.
  std::optional<std::string> Header(std::string_view name) const;

  // Status code and reason phrase, "503 Service Unavailable"; the code
  // alone when there is no phrase.
  std::string StatusLine() const;
};

// Why a transfer failed before an HTTP answer was read. Find it with
// error.As<HttpTransportError>().
struct HttpTransportError : ErrorDetail {
  enum class Kind {
    kCanceled,              // the context was cancelled
    kTimeout,               // the context's deadline or the client timeout
    kUnsupportedScheme,     // not http/https, also in a redirect
    kRedirectLimit,         // too many redirects
    kInvalidHeader,         // CR, LF or NUL in a header name or value
    kUntrustedCertificate,  // the peer's certificate did not verify
    kTls,                   // any other TLS failure
    kConnect,               // DNS, refused, reset
    kBodyTooLarge,          // answer larger than max_body_bytes
    kOther,
  };
  Kind kind = Kind::kOther;
};

// Decides whether to try again after an attempt: the attempt number (0 for
// the first), and its outcome. Return the wait before the next attempt, or
// nullopt to stop and return this outcome.
using HttpRetryPolicy = std::function<std::optional<std::chrono::milliseconds>(
    int attempt, const Result<HttpResponse>& outcome)>;

struct HttpClientOptions {
  // TLS trust: a CA bundle file and/or PEM text; both empty means the
  // system's store.
  std::string ca_file;
  std::string ca_pem;
  // Client certificate and key, as PEM files or as PEM text (text wins
  // when both are given). The client wipes its copy of the key text when it
  // is destroyed.
  std::string client_cert_file;
  std::string client_key_file;
  std::string client_cert_pem;
  std::string client_key_pem;
  // Skips certificate and host verification. Only when the user asked.
  bool insecure = false;
  // Whole-request limit on top of the context's deadline; zero means none.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  std::string user_agent;
  // Sent with every request (after the request's own headers).
  HttpHeaders extra_headers;
  bool follow_redirects = true;
  int max_redirects = 10;
  bool keep_alive = true;
  // Speaks HTTP/1.1 only, never offering HTTP/2, for servers and proxies
  // that refuse it.
  bool http1_only = false;
  // Refuses answers with larger bodies; zero means no limit.
  uint64_t max_body_bytes = 0;
  HttpRetryPolicy retry;  // empty: one attempt
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  HttpClient(const HttpClient&) = default;
  HttpClient(HttpClient&&) = default;
  HttpClient& operator=(const HttpClient& other);
  HttpClient& operator=(HttpClient&& other) noexcept;
  ~HttpClient();

  // Sends the request; any HTTP status is a successful Result (callers
  // decide what a status means). Errors are transport failures carrying an
  // HttpTransportError, or the context's ErrCanceled()/ErrDeadlineExceeded()
  // wrapped with the request's method and URL.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) const;

  Result<HttpResponse> Get(const Context& ctx, std::string url, HttpHeaders headers = {}) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  void WipeKey();

  HttpClientOptions options_;
};

// The standard reason phrase of a status code ("Service Unavailable" for
// 503); empty for codes without one.
std::string_view StatusText(int status);

// Percent-encodes a path segment (everything but unreserved characters). A
// segment that is exactly "." or ".." becomes "%2E" or "%2E%2E": left as it
// is, it would be resolved away on the way out (by curl or a proxy) and a
// value could reach another endpoint.
std::string EscapePathSegment(std::string_view segment);
// Percent-encodes a query component (space as %20).
std::string EscapeQueryComponent(std::string_view value);

// Checks a header name and value for CR, LF and NUL (and an empty or
// non-token name).
Status ValidateHeader(std::string_view name, std::string_view value);

}  // namespace varnel
