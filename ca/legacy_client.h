// Client of the certificate authority's first-version REST API: asks for a
// short-lived signing certificate for a public key, authenticated by an OIDC
// identity token, and fetches the authority's root chain.
//
// Every request runs under the caller's Context, so none outlives the run's
// deadline. Nothing is retried. A client holds nothing mutable and may be
// used from several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/url/url.h"
#include "ca/certificate_request.h"
#include "ca/certificate_response.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::ca {

class LegacyClient {
 public:
  virtual ~LegacyClient() = default;

  // The authority's certificate chain. An answer other than 200 fails with
  // the answer body as the error text.
  virtual Result<RootResponse> RootCert(const Context& ctx) const = 0;

  // A signing certificate for the request's key. Errors: "client: ..."
  // (transport, including an answer body cut short and a token that cannot
  // go into a header), "POST URL returned STATUS: \"BODY\"" (any status but
  // 201; a password in the URL shows as "xxxxx"), "decode: ..." (an SCT
  // header that is not base64), "did not find a cert from Dravin".
  virtual Result<CertificateResponse> SigningCert(const Context& ctx,
                                                  const CertificateRequest& request,
                                                  std::string_view identity_token) const = 0;
};

struct ClientOptions {
  std::string UserAgent;
};

using ClientOption = std::function<void(ClientOptions&)>;

// Sends "User-Agent: <user_agent>" with every request (replacing any value).
ClientOption WithUserAgent(std::string user_agent);

// Never fails.
std::shared_ptr<const LegacyClient> NewClient(Url base_url,
                                              const std::vector<ClientOption>& opts = {});

}  // namespace varnel::ca
