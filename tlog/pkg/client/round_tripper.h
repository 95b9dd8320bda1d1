// The header layer in front of the log client's retrying stack: sets
// "User-Agent" to exactly the configured value (even an empty one) and adds
// the configured extra headers, under their canonical names, after any
// values the request already has.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/restclient/round_tripper.h"
#include "tlog/pkg/client/options.h"

namespace varnel::client {

class roundTripper final : public restclient::RoundTripper {
 public:
  roundTripper(std::shared_ptr<const restclient::RoundTripper> inner, std::string user_agent,
               std::optional<HeaderMap> headers)
      : inner_(std::move(inner)), UserAgent(std::move(user_agent)), Headers(std::move(headers)) {}

  Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) const override;

 private:
  std::shared_ptr<const restclient::RoundTripper> inner_;

 public:
  const std::string UserAgent;
  const std::optional<HeaderMap> Headers;
};

// The header layer around `inner` when a user agent or a header map is
// configured; otherwise `inner` itself.
std::shared_ptr<const restclient::RoundTripper> createRoundTripper(
    std::shared_ptr<const restclient::RoundTripper> inner, const options& o);

// "content-type" -> "Content-Type"; names with characters outside the
// header token set come back unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace varnel::client
