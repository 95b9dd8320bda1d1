// Which OIDC login to run when no token was given or found, and the running
// of it.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::auth {

// Flow names: "normal" (browser login), "device", "token", "client_credentials".
//
// A requested flow is returned as it is; with a token, "token"; on a terminal,
// "normal" after the public-service statement has been shown and confirmed
// (once per process, shared with the transparency-log upload's statement;
// `skip_confirmation` shows it without asking); otherwise "device", with a
// notice on standard error.
Result<std::string> GetOAuthFlow(const Context& ctx, const std::string& requested_flow,
                                 const std::string& token, bool skip_confirmation);
// The same with the terminal test given.
Result<std::string> ChooseOAuthFlow(const Context& ctx, const std::string& requested_flow,
                                    const std::string& token, bool skip_confirmation,
                                    bool stdin_is_terminal);

struct Caller {
  std::string Subject;
  std::string Token;
};

// Runs the named flow against `issuer` and returns the token's subject and
// the raw token. An unknown flow fails with "unsupported oauth flow: <name>"
// before any network access.
Result<Caller> AuthenticateCaller(const Context& ctx, const std::string& flow,
                                  const std::string& token, const std::string& issuer,
                                  const std::string& client_id, const std::string& client_secret,
                                  const std::string& redirect_url);

}  // namespace varnel::auth
