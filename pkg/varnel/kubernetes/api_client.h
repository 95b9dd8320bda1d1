// A small client of the cluster's REST API over our HTTP client: JSON in,
// JSON out, every answer's status checked. A refusal carries the server's
// Status record (ApiError) so that callers can tell "not found" from other
// failures.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "pkg/varnel/kubernetes/kubeconfig.h"

namespace varnel::kubernetes {

// The server's refusal: status code, reason ("NotFound", "Invalid", ...)
// and message (the error's text).
struct ApiError : ErrorDetail {
  int code = 0;
  std::string reason;
};

// True when `err` is the server saying that the object does not exist.
bool IsNotFound(const Error& err);

class ApiClient {
 public:
  // Fails when the configuration cannot be turned into a client (an
  // unreadable CA or client-certificate file, a bad server URL).
  static Result<ApiClient> New(const RestConfig& config);

  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  // `path` starts with "/" and is appended to the server URL. `body` empty:
  // no body. Answers outside 200..299 fail with an ApiError.
  Result<JsonValue> Call(const Context& ctx, std::string method, std::string_view path,
                         std::string body = {}) const;

 private:
  struct Impl;
  explicit ApiClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Checks a namespace or object name for use as one path segment: it may not
// be "." or "..", nor contain "/" or "%". Errors read "invalid <what> %q: ...".
Status ValidatePathSegmentName(std::string_view what, std::string_view name);

}  // namespace varnel::kubernetes
