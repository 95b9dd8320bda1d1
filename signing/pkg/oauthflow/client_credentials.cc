/*
 * Trades a client ID and secret for an identity token in a single POST, with no user present.
 * GetIDToken builds the form, asks CodeURL for the endpoint and sends the request; the token must
 * then pass VerifyIDToken before SubjectFromToken reads a name from it.
 */
#include "signing/pkg/oauthflow/client_credentials.h"

#include <cstdio>

#include "internal/base/format.h"
#include "internal/json/record.h"
#include "internal/ui/messages.h"
#include "signing/pkg/oauthflow/claims.h"
#include "signing/pkg/oauthflow/provider.h"

namespace varnel::oauthflow {

// A failed discovery leaves the cache empty, so the next call tries again. After a success, a
// change of Issuer has no effect on this object.
Result<std::string> DefaultFlowClientCredentials::CodeURL(const Context& ctx) const {
  if (!code_url_.empty()) return code_url_;
  auto url = DiscoverEndpoint(
      ctx, Issuer, &Provider::token_endpoint,
      "oidc: client credentials token authorization endpoint not returned by provider");
  if (!url) return Fail(url.error());
  code_url_ = *url;
  return code_url_;
}

Result<OIDCIDToken> DefaultFlowClientCredentials::GetIDToken(const Context& ctx,
                                                             const Provider* provider,
                                                             const OAuthConfig& config) const {
  FormValues form = {{"client_id", config.client_id},
                     {"client_secret", config.client_secret},
                     {"grant_type", "client_credentials"}};
  // Pushed before "scope" to keep the names in ascending order.
  if (!config.redirect_url.empty()) form.push_back({"redirect_uri", config.redirect_url});
  form.push_back({"scope", "openid email"});

  auto url = CodeURL(ctx);
  if (!url) return Fail(url.error());
  HttpClient client(OAuthHttpOptions());
  auto resp = client.Do(ctx, {"POST", *url,
                              {{"Content-Type", "application/x-www-form-urlencoded"}},
                              EncodeForm(form)});
  if (!resp) return Fail(resp.error());
  // The body is server text, so it is quoted before it goes into a message.
  if (resp->status != 200) return Fail(Errorf("{}: {}", resp->StatusLine(), Quote(resp->body)));
  auto doc = ParseJson(resp->body);
  if (!doc) return Fail(doc.error());
  // The token endpoint's answer, bound as the peers bind it. A member of the
  // wrong type ends the read: the token, read first, is then absent, and a
  // bad "error" after a good token is ignored.
  struct TokenAnswer {
    std::string id_token;
    std::string error;
  };
  static const JsonRecord<TokenAnswer> token_record(
      JsonLookup::kFolded, JsonField("id_token", &TokenAnswer::id_token),
      JsonField("error", &TokenAnswer::error));
  TokenAnswer token;
  // Valid JSON that is not an object, such as [], skips the read and ends in the error below with
  // an empty quoted text.
  if (doc->is_object()) (void)token_record.Read(*doc, token);
  if (token.id_token.empty()) {
    return Fail(Errorf("unexpected error in client flow: {}", Quote(token.error)));
  }
  ui::Printf(ctx, "Token received!\n");

  // The pointer is dereferenced on the next line, so null has to stop here.
  if (provider == nullptr) return Fail(Error::New("oidc: provider not set"));
  auto verified = VerifyIDToken(ctx, *provider, token.id_token, config.client_id);
  if (!verified) return Fail(verified.error());
  auto subject = SubjectFromToken(*verified);
  if (!subject) return Fail(subject.error());
  return OIDCIDToken{token.id_token, *subject};
}

}  // namespace varnel::oauthflow
