// "github-actions": the CI runner's OIDC token endpoint, named by
// ACTIONS_ID_TOKEN_REQUEST_URL and authorised by ACTIONS_ID_TOKEN_REQUEST_TOKEN.
// Transport failures are retried (3 tries, `retry_wait` apart); an answer
// whose status is not 200 is an error.
#pragma once

#include <chrono>

#include "pkg/providers/interface.h"

namespace varnel::providers {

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
