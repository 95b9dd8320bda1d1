// The OAuth 2.0 device authorization grant (RFC 8628) with PKCE, for hosts
// without a browser: the user is shown a code and a URL, and the flow polls
// the token endpoint until the login is approved, refused or expired.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "signing/pkg/oauthflow/token_getter.h"

namespace varnel::oauthflow {

class DeviceFlowTokenGetter : public TokenGetter {
 public:
  // Shows one line to the user.
  std::function<void(const std::string&)> MessagePrinter;
  // Waits between polls; false when the context ended first.
  std::function<bool(const Context&, std::chrono::seconds)> Sleeper;
  std::string Issuer;

  // The device-authorization endpoint, discovered once and then cached.
  Result<std::string> CodeURL(const Context& ctx) const;

  // Polls at the server's "interval" (5 seconds when it gives none; 10
  // seconds more after "slow_down") until the context ends.
  Result<OIDCIDToken> GetIDToken(const Context& ctx, const Provider* provider,
                                 const OAuthConfig& config) const override;

 private:
  mutable std::string code_url_;
};

// A getter whose messages go to standard error as lines (standard output may
// be a file the user asked for, and the user must see the code) and whose
// waits end with the context.
DeviceFlowTokenGetter NewDeviceFlowTokenGetterForIssuer(const std::string& issuer);

}  // namespace varnel::oauthflow
