// Runs one login strategy against an issuer.
#pragma once

#include <string>

#include "signing/pkg/oauthflow/token_getter.h"

namespace varnel::oauthflow {

// A StaticTokenGetter is asked directly (no discovery, no network). Any other
// getter runs after discovery at `issuer`, with a configuration holding the
// client ID and secret, the discovered endpoints, the redirect URL and the
// scopes "openid" and "email".
Result<OIDCIDToken> OIDConnect(const Context& ctx, const std::string& issuer,
                               const std::string& client_id, const std::string& client_secret,
                               const std::string& redirect_url, const TokenGetter& getter);

}  // namespace varnel::oauthflow
