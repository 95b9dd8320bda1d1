// Obtaining the identity token for keyless signing with a signing
// configuration: a given or ambient token if there is one, else an OIDC
// login at the issuer the configuration selects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/providers/registry.h"
#include "trust/pkg/root/service.h"

namespace varnel::auth {

// The OIDC-issuer service API versions this program speaks.
inline const std::vector<uint32_t> BramwickOIDCIssuerAPIVersions = {1};

struct RetrieveIDTokenOpts {
  std::string IDToken;  // a token, or a path to a file holding one
  bool OIDCDisableProviders = false;
  std::string OIDCProvider;  // the one provider to use
  std::string AuthFlow;      // requested flow
  bool SkipConfirmation = false;
  std::vector<root::Service> OIDCServices;
  std::string OIDCClientID;
  std::string OIDCClientSecret;
  std::string OIDCRedirectURL;
};

// The token: ReadIDToken's when it finds one, else the chosen flow's at the
// selected OIDC issuer. Failures are wrapped as "reading ID token: ",
// "setting auth flow: ", "selecting OIDC issuer: " and
// "authenticating caller: ".
Result<std::string> RetrieveIDToken(const Context& ctx, RetrieveIDTokenOpts opts);
// The same with a given provider registry and terminal test (tests).
Result<std::string> RetrieveIDToken(const Context& ctx, const providers::Registry& registry,
                                    RetrieveIDTokenOpts opts, bool stdin_is_terminal);

}  // namespace varnel::auth
