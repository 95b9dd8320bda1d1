// The browser login: authorization-code flow with PKCE and a nonce, a
// loopback listener that receives the redirect, and a fallback in which the
// user pastes the code (when no browser opens or no callback arrives).
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

#include "signing/pkg/oauthflow/token_getter.h"

namespace varnel::oauthflow {

// Opens a URL in the desktop's browser; an error when none can be started.
using BrowserOpener = std::function<Status(const std::string& url)>;

// The process-wide opener. The default runs "xdg-open" with the URL as its
// single argument (no shell) and refuses URLs that are not http or https,
// since the URL is built from a remotely served discovery document.
BrowserOpener GetBrowserOpener();
// Replaces the process-wide opener (start-up and tests only); returns the
// previous one.
BrowserOpener SetBrowserOpener(BrowserOpener opener);

struct InteractiveIDTokenGetter : TokenGetter {
  // Sent to the browser after a good callback.
  std::string HTMLPage;
  // Appended to the authorization request, in order.
  FormValues ExtraAuthURLParams;
  // Where the out-of-band code is read (null: standard input) and prompts
  // are written (null: standard error).
  std::istream* Input = nullptr;
  std::ostream* Output = nullptr;
  // How long to wait for the browser's callback.
  std::chrono::milliseconds CallbackWait = std::chrono::seconds(120);

  std::istream& GetInput() const;
  std::ostream& GetOutput() const;

  Result<OIDCIDToken> GetIDToken(const Context& ctx, const Provider* provider,
                                 const OAuthConfig& config) const override;
};

// The browser-login getter of the "normal" flow, showing the success page
// without auto-close. Shared process-wide, read only.
const InteractiveIDTokenGetter& DefaultIDTokenGetter();

}  // namespace varnel::oauthflow
