// The HTTP round-trip role of a REST client's stack: one request in, one
// answer (any status) or a transport error out. Layers (header setting,
// retries) wrap one another; the innermost is the HTTP client.
#pragma once

#include <memory>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"

namespace varnel::restclient {

class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // A layer may change the request in place before passing it on.
  virtual Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) const = 0;
};

// The innermost layer: our HTTP client, with whatever retry policy its
// options carry.
class HttpClientRoundTripper final : public RoundTripper {
 public:
  explicit HttpClientRoundTripper(std::shared_ptr<const HttpClient> client)
      : client_(std::move(client)) {}
  Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) const override {
    return client_->Do(ctx, request);
  }
  const HttpClient& client() const { return *client_; }

 private:
  std::shared_ptr<const HttpClient> client_;
};

}  // namespace varnel::restclient
