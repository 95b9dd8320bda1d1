// Proof Key for Code Exchange (RFC 7636) for the browser login and the
// device flow: the method is chosen from what the provider's discovery
// document offers; only S256 is ever used.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "signing/pkg/oauthflow/provider.h"

namespace varnel::oauthflow {

struct PKCE {
  std::string Challenge;
  std::string Method;
  std::string Value;  // the code verifier: keep it secret until the exchange

  // "code_challenge_method", then "code_challenge".
  FormValues AuthURLOpts() const;
  // "code_verifier".
  FormValues TokenURLOpts() const;
};

// Chooses S256 when "code_challenge_methods_supported" lists it (a notice is
// printed on standard output for each unknown method met before it; "plain"
// is skipped), or when the provider is Azure-backed; otherwise fails with
// "PKCE is not supported by OIDC provider '<authorization endpoint>'".
Result<PKCE> NewPKCE(const Provider* provider);

// True when the provider's authorization endpoint is on Microsoft's identity
// platform (public or US-government cloud).
bool ProviderIsAzureBacked(const Provider* provider);

}  // namespace varnel::oauthflow
