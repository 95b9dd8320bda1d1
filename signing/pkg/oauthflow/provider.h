// The OIDC and OAuth 2.0 pieces every login flow shares: discovery of an
// issuer's endpoints, the client configuration, the authorization-code
// exchange and the verification of an ID token against the issuer's
// published keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"

namespace varnel::oauthflow {

using FormValues = std::vector<std::pair<std::string, std::string>>;

// What discovery found at an issuer.
struct Provider {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string device_authorization_endpoint;
  std::string jwks_uri;
  std::string raw_document;  // the discovery document as received
};

// The OAuth 2.0 client configuration of one login.
struct OAuthConfig {
  std::string client_id;
  std::string client_secret;
  std::string auth_url;
  std::string device_auth_url;
  std::string token_url;
  std::string redirect_url;
  std::vector<std::string> scopes;
};

// HTTP options for OAuth and OIDC endpoints: their answers (discovery
// documents, key sets, tokens) are small JSON documents, so bodies are
// capped at kMaxOAuthAnswerBytes.
inline constexpr uint64_t kMaxOAuthAnswerBytes = 1u << 20;
HttpClientOptions OAuthHttpOptions();

// Fetches "<issuer>/.well-known/openid-configuration" (one trailing "/" of
// the issuer dropped) and checks that the document names `issuer` exactly.
Result<Provider> DiscoverProvider(const Context& ctx, const std::string& issuer,
                                  const HttpClient& client = HttpClient(OAuthHttpOptions()));

// One endpoint of the issuer's discovery document (a member of Provider),
// for flows that need only one: a GET with a 3-second limit, the document's
// "issuer" equal to `issuer` exactly, and `missing` as the error when the
// endpoint is empty.
Result<std::string> DiscoverEndpoint(const Context& ctx, const std::string& issuer,
                                     std::string Provider::*endpoint, std::string_view missing);

// "application/x-www-form-urlencoded" text of the values, in the given order.
std::string EncodeForm(const FormValues& values);

// The authorization endpoint with "response_type", "client_id",
// "redirect_uri" (when set), "scope" and "state", then `extra`.
std::string AuthCodeURL(const OAuthConfig& config, const std::string& state,
                        const FormValues& extra);

// The answer of a token endpoint: the whole JSON object and its
// "access_token".
struct TokenAnswer {
  JsonValue json;
  std::string access_token;
};

// Exchanges an authorization code (RFC 6749 section 4.1.3) adding `extra` to
// the form. A status outside 2xx fails with "oauth2: cannot fetch token".
Result<TokenAnswer> ExchangeCode(const Context& ctx, const OAuthConfig& config,
                                 const std::string& code, const FormValues& extra,
                                 const HttpClient& client = HttpClient(OAuthHttpOptions()));

// An ID token whose signature, issuer, audience and expiry were checked.
struct VerifiedIDToken {
  std::string raw;
  std::string payload;  // the claims JSON
  std::string alg;
  std::string issuer;
  std::string subject;
  std::vector<std::string> audience;
  std::string nonce;
  std::string access_token_hash;  // "at_hash"
};

// Verifies `raw` with the keys at the provider's "jwks_uri": an asymmetric
// signature by a published key (by "kid" when the token names one), "iss"
// equal to the provider's issuer, `client_id` among the audiences, and an
// "exp" not passed at `now`.
Result<VerifiedIDToken> VerifyIDToken(
    const Context& ctx, const Provider& provider, const std::string& raw,
    const std::string& client_id,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    const HttpClient& client = HttpClient(OAuthHttpOptions()));

// Checks an "at_hash" claim against the access token it should describe.
Status VerifyAccessTokenHash(const VerifiedIDToken& token, const std::string& access_token);

}  // namespace varnel::oauthflow
