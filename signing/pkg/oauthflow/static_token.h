// A token the user already has: no login and no network. Its signature is
// not checked here (the certificate authority checks it); only its subject
// is read.
#pragma once

#include <string>

#include "signing/pkg/oauthflow/token_getter.h"

namespace varnel::oauthflow {

// The JOSE algorithms a given token may name.
inline constexpr std::string_view kAllowedSignatureAlgorithms[] = {
    "ES256", "ES384", "ES512", "RS256", "RS384", "RS512", "PS256",
    "PS384", "PS512", "EdDSA", "HS256", "HS384", "HS512"};

class StaticTokenGetter : public TokenGetter {
 public:
  explicit StaticTokenGetter(std::string raw_token) : RawToken(std::move(raw_token)) {}

  std::string RawToken;

  Result<OIDCIDToken> GetIDToken(const Context& ctx, const Provider* provider,
                                 const OAuthConfig& config) const override;
};

}  // namespace varnel::oauthflow
