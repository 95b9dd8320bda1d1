// The one HTTP client (libcurl underneath). Every request runs under a
// Context: cancelling it or passing its deadline aborts a transfer in
// progress, not only between transfers. Only http and https URLs with a
// host are spoken, also across redirects. Header names and values
// containing CR, LF or NUL are refused before anything is sent.
//
// The request goes out with the caller's headers and only those curl cannot
// do without (Host, Content-Length, plus User-Agent when configured and
// "Connection: close" without keep-alive). Redirects are followed by the
// client itself: when one leads to another origin (scheme, host or port),
// credential headers ("Authorization", "Proxy-Authorization", "Cookie" and
// every name the caller lists in credential_headers) are dropped and a
// request body is never replayed there; a redirect from https to http is
// refused. 301, 302 and 303 turn any method but GET and HEAD into a GET
// without body; 307 and 308 keep method and body. Header lines are wiped
// from memory once sent.
//
// Limits by default (each overridable): a connect timeout of 30 seconds
// (TCP and TLS handshake), a stall limit of 60 seconds without a byte
// moving in either direction, a response body cap of 32 MiB
// (kDefaultMaxBodyBytes; per request with HttpRequest::max_body_bytes), and
// error and redirect answers (status 300 and above) are read up to 64 KiB of
// body, the rest left unread. Loopback and link-local hosts are never
// reached through a proxy; other hosts follow the usual proxy environment
// variables unless the request asks to go direct.
//
// Messages name the URL with its password and secret query values masked
// (RedactUrl of internal/url).
//
// Bodies may be streamed both ways: a request body read from a Reader and
// the body of a successful answer handed to a sink as it arrives, so memory
// stays flat whatever their size.
//
// An HttpClient is immutable after construction and safe to use from several
// threads at once; each request uses its own curl handle. With
// reuse_connections, the client and its copies keep finished connections
// open in one shared pool and later requests to the same host take them.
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
#include "internal/io/reader.h"
#include "internal/secret/secret_bytes.h"

namespace varnel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The body cap when neither the request nor the client sets one.
inline constexpr uint64_t kDefaultMaxBodyBytes = 32ull << 20;
// How much of the body of an error or redirect answer is kept.
inline constexpr uint64_t kDefaultMaxErrorBodyBytes = 64ull << 10;
// The longest wait a server may ask for (Retry-After, a polling interval);
// longer requests are cut down to it.
inline constexpr std::chrono::seconds kMaxServerWait{300};

struct HttpRequest {
  std::string method = "GET";  // empty means GET
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Names of headers (ASCII case-insensitive) that carry credentials, in
  // addition to Authorization, Proxy-Authorization and Cookie: none of them
  // follows a redirect to another origin.
  std::vector<std::string> credential_headers{};
  // Overrides the client's max_body_bytes for this request (0: no limit).
  std::optional<uint64_t> max_body_bytes{};
  // Never through a proxy, whatever the environment says: for endpoints on
  // the machine's own link (instance metadata servers).
  bool no_proxy = false;
  // Streams the body from this reader instead of `body`; it must give
  // exactly body_size bytes and outlive the call. A read error ends the
  // transfer and is returned unchanged. Such a request is made once (no
  // retry) and never replayed: a 307 or 308 redirect is refused.
  Reader* body_reader = nullptr;
  uint64_t body_size = 0;
  // Receives the body of an answer with status below 300 piece by piece
  // instead of HttpResponse::body (which stays empty); max_body_bytes still
  // applies. An error it returns ends the transfer and is returned
  // unchanged. Such a request is made once (no retry).
  std::function<Status(std::string_view)> body_sink{};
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
    kInvalidUrl,            // a URL without a host, or one that does not parse
    kRedirectRefused,       // https to http, or a body replayed to another origin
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
  // when both are given). The client takes the key text out of the options
  // it is given (wiping it there) and holds it as SecretBytes, shared by its
  // copies and wiped with the last one.
  std::string client_cert_file;
  std::string client_key_file;
  std::string client_cert_pem;
  std::string client_key_pem;
  // Skips certificate and host verification. Only when the user asked.
  bool insecure = false;
  // The name the server's certificate must carry instead of the URL's
  // host (the chain is verified as usual).
  std::string tls_server_name;
  // Speaks TLS 1.3 only, with the suites TLS_AES_128_GCM_SHA256,
  // TLS_AES_256_GCM_SHA384 and TLS_CHACHA20_POLY1305_SHA256, and neither
  // asks for nor resumes session tickets: for peers configured to be spoken
  // to that strictly (timestamp authorities).
  bool tls13_only = false;
  // Keep finished connections in a pool shared by this client and its
  // copies, for later requests to the same host.
  bool reuse_connections = false;
  // Whole-request limit on top of the context's deadline; zero means none.
  std::chrono::milliseconds timeout{0};
  // Connecting, TLS handshake included; zero means curl's own (300 s).
  std::chrono::milliseconds connect_timeout{30000};
  // Fails a transfer when no byte moved either way for this long; zero
  // means no stall limit.
  std::chrono::milliseconds stall_timeout{60000};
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
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Keeps at most this much of the body of an answer with status 300 or
  // above (the rest is not read); zero means max_body_bytes applies.
  uint64_t max_error_body_bytes = kDefaultMaxErrorBodyBytes;
  // Headers of extra_headers that carry credentials (see HttpRequest).
  std::vector<std::string> credential_headers{};
  HttpRetryPolicy retry;  // empty: one attempt
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // Sends the request; any HTTP status is a successful Result (callers
  // decide what a status means). Errors are transport failures carrying an
  // HttpTransportError, or the context's ErrCanceled()/ErrDeadlineExceeded()
  // wrapped with the request's method and URL; a wait between retries that
  // the context cuts short returns the context's own error.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) const;

  Result<HttpResponse> Get(const Context& ctx, std::string url, HttpHeaders headers = {}) const;

  // The options as given, except that client_key_pem is empty.
  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
  std::shared_ptr<const SecretBytes> client_key_;
  std::shared_ptr<void> share_;  // the connection pool, with reuse_connections
};

// The standard reason phrase of a status code ("Service Unavailable" for
// 503); empty for codes without one.
std::string_view StatusText(int status);

// Whether a URL's host (IPv6 with or without brackets) is a loopback or
// link-local address however it is written: 127.0.0.0/8, ::1,
// 169.254.0.0/16, fe80::/10 and the IPv4-mapped forms of the IPv4 ranges
// ("::ffff:127.0.0.1"), or the name "localhost". Other names are never
// resolved and never count. Such hosts are reached without a proxy.
bool IsLoopbackOrLinkLocal(std::string_view host);
// The same without the link-local ranges: only this machine itself
// (127.0.0.0/8, ::1, their IPv4-mapped forms, "localhost"), where plain
// HTTP never leaves the host.
bool IsLoopback(std::string_view host);

// Percent-encodes a path segment (everything but unreserved characters). A
// segment that is exactly "." or ".." becomes "%2E" or "%2E%2E": left as it
// is, it would be resolved away on the way out (by curl or a proxy) and a
// value could reach another endpoint.
std::string EscapePathSegment(std::string_view segment);
// Percent-encodes a query component (space as %20).
std::string EscapeQueryComponent(std::string_view value);
// Form-encodes a query component as HTML forms and the log's servers write
// it: like EscapeQueryComponent, but a space becomes "+" ("+" itself stays
// "%2B", so the two never mix).
std::string EscapeFormComponent(std::string_view value);

// A wait chosen by a server, in seconds, as a duration no longer than
// kMaxServerWait (negative values are no wait); never overflows.
std::chrono::milliseconds ClampServerWait(int64_t seconds);

// Checks a header name and value for CR, LF and NUL (and an empty or
// non-token name).
Status ValidateHeader(std::string_view name, std::string_view value);

}  // namespace varnel
