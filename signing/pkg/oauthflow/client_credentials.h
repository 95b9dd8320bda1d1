// The OAuth 2.0 client-credentials grant: a confidential client (ID and
// secret) asks the token endpoint for an identity token directly.
#pragma once

#include <string>

#include "signing/pkg/oauthflow/token_getter.h"

namespace varnel::oauthflow {

class DefaultFlowClientCredentials : public TokenGetter {
 public:
  std::string Issuer;

  // The token endpoint, discovered once and then cached.
  Result<std::string> CodeURL(const Context& ctx) const;

  Result<OIDCIDToken> GetIDToken(const Context& ctx, const Provider* provider,
                                 const OAuthConfig& config) const override;

 private:
  mutable std::string code_url_;
};

}  // namespace varnel::oauthflow
