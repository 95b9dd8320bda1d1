/*
 * Settles which OIDC login flow to use and then logs the caller in with it. GetOAuthFlow tests for
 * a terminal and hands over to ChooseOAuthFlow, whose answer is a plain string; AuthenticateCaller
 * takes such a string, turns it into a token getter and passes that to oauthflow::OIDConnect. A
 * requested name is not checked when it is chosen, so an unknown one is refused only in
 * AuthenticateCaller. The choice also touches process-wide state, the StatementOnce guard around
 * the public-service statement.
 */
#include "internal/auth/flow.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "internal/privacy/statement_once.h"
#include "internal/publicinstance/public_instance.h"
#include "internal/ui/messages.h"
#include "internal/ui/prompt.h"
#include "signing/pkg/oauthflow/client_credentials.h"
#include "signing/pkg/oauthflow/device_flow.h"
#include "signing/pkg/oauthflow/interactive.h"
#include "signing/pkg/oauthflow/oidconnect.h"
#include "signing/pkg/oauthflow/static_token.h"

namespace varnel::auth {

Result<std::string> GetOAuthFlow(const Context& ctx, const std::string& requested_flow,
                                 const std::string& token, bool skip_confirmation) {
  // Descriptor 0 is standard input. The result is passed on as a parameter, so a test can give
  // either answer without a real terminal.
  return ChooseOAuthFlow(ctx, requested_flow, token, skip_confirmation, isatty(0) == 1);
}

Result<std::string> ChooseOAuthFlow(const Context& ctx, const std::string& requested_flow,
                                    const std::string& token, bool skip_confirmation,
                                    bool stdin_is_terminal) {
  // The order of these tests is the precedence: a requested flow wins even when a token is given,
  // and a token wins over the terminal, so neither case shows the statement.
  if (!requested_flow.empty()) return requested_flow;
  if (!token.empty()) return std::string("token");
  if (stdin_is_terminal) {
    // A return inside the lambda would leave only the lambda, so a failed confirmation is kept
    // here and becomes this function's error once Do is back.
    std::optional<Error> declined;
    privacy::StatementOnce().Do([&] {
      ui::Infof(ctx,
                "Keyless signing uses the public Bramwick signing services, which the Bramwick "
                "project provides under its terms of use ({}). "
                "Personal data in what you submit, such as the e-mail address of the account you "
                "sign in with, is written to the transparency logs as an immutable public record "
                "and cannot be removed later (see {}).",
                publicinstance::kTermsOfUseURL, publicinstance::kImmutableRecordNoticeURL);
      ui::Infof(ctx,
                "By typing 'y', you attest that (1) you are not submitting the personal data of "
                "any other person; and (2) you understand and agree to the statement and the "
                "Agreement terms at the URLs listed above.");
      if (!skip_confirmation) {
        if (Status s = ui::ConfirmContinue(ctx); !s) declined = s.error();
      }
    });
    if (declined) return Fail(*declined);
    return std::string("normal");
  }
  ui::Infof(Context::Background(), "Non-interactive mode detected, using device flow.");
  return std::string("device");
}

Result<Caller> AuthenticateCaller(const Context& ctx, const std::string& flow,
                                  const std::string& token, const std::string& issuer,
                                  const std::string& client_id, const std::string& client_secret,
                                  const std::string& redirect_url) {
  // Getters built here belong to `owned`, which has to outlive the OIDConnect call; the "normal"
  // flow borrows a shared getter instead, so that one must not be put in `owned`.
  std::unique_ptr<oauthflow::TokenGetter> owned;
  const oauthflow::TokenGetter* getter = nullptr;
  if (flow == "token") {
    owned = std::make_unique<oauthflow::StaticTokenGetter>(token);
  } else if (flow == "device") {
    owned = std::make_unique<oauthflow::DeviceFlowTokenGetter>(
        oauthflow::NewDeviceFlowTokenGetterForIssuer(issuer));
  } else if (flow == "normal") {
    getter = &oauthflow::DefaultIDTokenGetter();
  } else if (flow == "client_credentials") {
    auto cc = std::make_unique<oauthflow::DefaultFlowClientCredentials>();
    cc->Issuer = issuer;
    owned = std::move(cc);
  } else {
    return Fail(Errorf("unsupported oauth flow: {}", flow));
  }
  // Still null means that one of the branches filled `owned`, since an unknown flow has already
  // returned.
  if (getter == nullptr) getter = owned.get();
  auto got = oauthflow::OIDConnect(ctx, issuer, client_id, client_secret, redirect_url, *getter);
  if (!got) return Fail(got.error());
  return Caller{got->Subject, got->RawString};
}

}  // namespace varnel::auth
