/*
 * Runs a login by handing the getter what discovery learned about the issuer; errors from
 * discovery or from the getter's own call come back unchanged.
 */
#include "signing/pkg/oauthflow/oidconnect.h"

#include "signing/pkg/oauthflow/static_token.h"

namespace varnel::oauthflow {

Result<OIDCIDToken> OIDConnect(const Context& ctx, const std::string& issuer,
                               const std::string& client_id, const std::string& client_secret,
                               const std::string& redirect_url, const TokenGetter& getter) {
  // A null provider and an empty configuration suffice here, because StaticTokenGetter::GetIDToken
  // uses none of its arguments.
  if (dynamic_cast<const StaticTokenGetter*>(&getter) != nullptr) {
    return getter.GetIDToken(ctx, nullptr, OAuthConfig{});
  }
  auto provider = DiscoverProvider(ctx, issuer);
  if (!provider) return Fail(provider.error());
  OAuthConfig config;
  config.client_id = client_id;
  config.client_secret = client_secret;
  config.auth_url = provider->authorization_endpoint;
  config.device_auth_url = provider->device_authorization_endpoint;
  config.token_url = provider->token_endpoint;
  config.redirect_url = redirect_url;
  config.scopes = {"openid", "email"};
  // The provider is a local of this call, so a getter must not keep the pointer after returning.
  return getter.GetIDToken(ctx, &*provider, config);
}

}  // namespace varnel::oauthflow
