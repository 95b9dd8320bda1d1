// "github-actions": the CI runner's OIDC token endpoint, named by
// ACTIONS_ID_TOKEN_REQUEST_URL and authorised by ACTIONS_ID_TOKEN_REQUEST_TOKEN.
// Transport failures are retried (3 tries, `retry_wait` apart), over HTTP/1.1
// only once a failure asked for it; an answer whose status is not 200 is an
// error.
#pragma once

#include <chrono>

#include "internal/base/error.h"
#include "pkg/providers/interface.h"

namespace varnel::providers {

// Whether a failed try's error says the server insists on HTTP/1.1 (an
// HTTP/2 stream reset with HTTP_1_1_REQUIRED).
bool AsksForHttp1(const Error& err);

class GithubActions : public Interface {
 public:
  explicit GithubActions(std::chrono::milliseconds retry_wait = std::chrono::seconds(1))
      : retry_wait_(retry_wait) {}

  bool Enabled(const Context& ctx) const override;
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;

 private:
  std::chrono::milliseconds retry_wait_;
};

}  // namespace varnel::providers
