// "buildkite-agent": an OIDC token for the current job from the Buildkite
// agent API, authorised by the agent's access token.
#pragma once

#include "pkg/providers/interface.h"

namespace varnel::providers {

// Used when BUILDKITE_AGENT_ENDPOINT is empty.
inline constexpr char kBuildkiteDefaultEndpoint[] = "https://agent.buildkite.com/v3";

class BuildkiteAgent : public Interface {
 public:
  bool Enabled(const Context& ctx) const override;
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;
};

}  // namespace varnel::providers
