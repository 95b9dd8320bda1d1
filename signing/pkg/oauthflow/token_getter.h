// The strategy interface of an OIDC login and the token every strategy
// returns.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/oauthflow/provider.h"

namespace varnel::oauthflow {

// An identity token as received, and the identity taken from its claims.
struct OIDCIDToken {
  std::string RawString;
  std::string Subject;
};

// One way of obtaining an identity token (browser login, device flow,
// client credentials, a given token). `provider` is the issuer's discovery
// result; it is null only for strategies that need no network.
// Implementations are not changed by a login and may be shared.
class TokenGetter {
 public:
  virtual ~TokenGetter() = default;
  virtual Result<OIDCIDToken> GetIDToken(const Context& ctx, const Provider* provider,
                                         const OAuthConfig& config) const = 0;
};

}  // namespace varnel::oauthflow
