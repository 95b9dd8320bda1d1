// "spiffe": a JWT-SVID for the audience from the SPIFFE Workload API, a gRPC
// service on a unix socket (SPIFFE_ENDPOINT_SOCKET, or the SPIRE agent's
// default path when that is empty).
#pragma once

#include <string>

#include "pkg/providers/interface.h"

namespace varnel::providers {

inline constexpr char kSpiffeDefaultSocket[] = "/tmp/spire-agent/public/api.sock";

class Spiffe : public Interface {
 public:
  // Enabled when the socket exists.
  bool Enabled(const Context& ctx) const override;
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;
};

// The socket path the provider uses: a "unix:" or "unix://" prefix of the
// variable is dropped.
std::string SpiffeSocketPath();

// Fetches the first JWT-SVID for `audience` from the Workload API listening
// on the unix socket `socket_path`. The gRPC client lives in the module
// varnel-spiffe-grpc.so beside the running executable, loaded on the first
// call; when it cannot be loaded the call fails with an error naming it.
Result<std::string> FetchJWTSVID(const Context& ctx, const std::string& socket_path,
                                 const std::string& audience);

// Tests only: load the module from `path` instead (test programs do not sit
// beside it). Forgets a module loaded before.
void UseSpiffeModuleForTesting(const std::string& path);

}  // namespace varnel::providers
