/*
 * Tries the sources in order: a token from ReadIDToken is returned at once, and only without one
 * come the flow choice, the issuer choice and the login. The first failing step ends the call, and
 * its error stays reachable through Is and As.
 */
#include "internal/auth/retrieve.h"

#include <unistd.h>

#include <chrono>

#include "internal/auth/flow.h"
#include "internal/auth/id_token.h"

namespace varnel::auth {

Result<std::string> RetrieveIDToken(const Context& ctx, RetrieveIDTokenOpts opts) {
  return RetrieveIDToken(ctx, providers::DefaultRegistry(), std::move(opts), isatty(0) == 1);
}

Result<std::string> RetrieveIDToken(const Context& ctx, const providers::Registry& registry,
                                    RetrieveIDTokenOpts opts, bool stdin_is_terminal) {
  auto token = ReadIDToken(ctx, registry, opts.IDToken, opts.OIDCDisableProviders,
                           opts.OIDCProvider);
  if (!token) return Fail(Errorf("reading ID token: {}", token.error()));
  // An empty token is no failure, it leads on to the login. A read error has returned above, so a
  // mistyped path does not end in a login.
  if (!token->empty()) return *token;

  auto flow = ChooseOAuthFlow(ctx, opts.AuthFlow, "", opts.SkipConfirmation, stdin_is_terminal);
  if (!flow) return Fail(Errorf("setting auth flow: {}", flow.error()));

  auto service = root::SelectService(opts.OIDCServices, BramwickOIDCIssuerAPIVersions,
                                     std::chrono::system_clock::now());
  if (!service) return Fail(Errorf("selecting OIDC issuer: {}", service.error()));

  auto caller = AuthenticateCaller(ctx, *flow, "", service->URL, opts.OIDCClientID,
                                   opts.OIDCClientSecret, opts.OIDCRedirectURL);
  if (!caller) return Fail(Errorf("authenticating caller: {}", caller.error()));
  return caller->Token;
}

}  // namespace varnel::auth
