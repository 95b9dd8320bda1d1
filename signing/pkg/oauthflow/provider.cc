/*
 * Carries out the HTTP and token-checking steps of an OIDC login. DiscoverProvider supplies the
 * endpoints, AuthCodeURL builds the address the user visits, ExchangeCode trades the returned code
 * for tokens, and VerifyIDToken checks the ID token against the same Provider before
 * VerifyAccessTokenHash ties an access token to it. The functions share no mutable state: results
 * travel in the returned structs, and each failure comes back as an error.
 */
#include "signing/pkg/oauthflow/provider.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include <fmt/chrono.h>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "signing/pkg/oauthflow/jose.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::oauthflow {
namespace {

// A missing member and one of another type both read as empty, so callers test for emptiness where
// a value is required.
std::string StringMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* v = obj.Find(name);
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

// OAuth scopes travel as one space-separated value: {"openid", "email"} becomes "openid email".
std::string JoinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

}  // namespace

HttpClientOptions OAuthHttpOptions() {
  HttpClientOptions options;
  options.max_body_bytes = kMaxOAuthAnswerBytes;
  return options;
}

Result<Provider> DiscoverProvider(const Context& ctx, const std::string& issuer,
                                  const HttpClient& client) {
  std::string base = issuer;
  if (base.ends_with('/')) base.pop_back();
  auto resp = client.Get(ctx, base + "/.well-known/openid-configuration");
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) {
    return Fail(Errorf("{}: {}", resp->StatusLine(), Quote(resp->body)));
  }
  auto doc = ParseJson(resp->body);
  if (!doc) return Fail(Errorf("oidc: failed to decode provider discovery object: {}", doc.error()));
  if (!doc->is_object()) {
    return Fail(Errorf("oidc: failed to decode provider discovery object: {}",
                       Error::New("not a JSON object")));
  }
  Provider p;
  p.issuer = StringMember(*doc, "issuer");
  // VerifyIDToken later compares "iss" with this stored value, so the match here is what ties a
  // token to the issuer the caller asked for.
  if (p.issuer != issuer) {
    return Fail(Errorf("oidc: issuer did not match the issuer returned by provider, expected {} got {}",
                       Quote(issuer), Quote(p.issuer)));
  }
  p.authorization_endpoint = StringMember(*doc, "authorization_endpoint");
  p.token_endpoint = StringMember(*doc, "token_endpoint");
  p.device_authorization_endpoint = StringMember(*doc, "device_authorization_endpoint");
  p.jwks_uri = StringMember(*doc, "jwks_uri");
  // NewPKCE parses this text again to find the challenge methods. The body is moved last, after
  // its final use here.
  p.raw_document = std::move(resp->body);
  return p;
}

// The member pointer selects the field, so one function serves every endpoint: passing
// &Provider::token_endpoint, for example, returns that URL.
Result<std::string> DiscoverEndpoint(const Context& ctx, const std::string& issuer,
                                     std::string Provider::*endpoint, std::string_view missing) {
  HttpClientOptions opts = OAuthHttpOptions();
  opts.timeout = std::chrono::seconds(3);
  HttpClient client(opts);
  auto provider = DiscoverProvider(ctx, issuer, client);
  if (!provider) return Fail(provider.error());
  if ((*provider).*endpoint == "") return Fail(Error::New(std::string(missing)));
  // A member of a local object is not moved implicitly on return, hence the explicit move.
  return std::move((*provider).*endpoint);
}

std::string EncodeForm(const FormValues& values) {
  std::string out;
  for (const auto& [name, value] : values) {
    if (!out.empty()) out += '&';
    // Names and values are escaped separately, so an "&" or "=" inside a value cannot be read as a
    // separator.
    out += EscapeQueryComponent(name) + "=" + EscapeQueryComponent(value);
  }
  return out;
}

std::string AuthCodeURL(const OAuthConfig& config, const std::string& state,
                        const FormValues& extra) {
  // Parameters are appended in alphabetical order up to "state"; empty optional ones are left out
  // rather than sent blank.
  FormValues v = {{"client_id", config.client_id}};
  if (!config.redirect_url.empty()) v.push_back({"redirect_uri", config.redirect_url});
  v.push_back({"response_type", "code"});
  if (!config.scopes.empty()) v.push_back({"scope", JoinScopes(config.scopes)});
  if (!state.empty()) v.push_back({"state", state});
  v.insert(v.end(), extra.begin(), extra.end());
  std::string url = config.auth_url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + EncodeForm(v);
}

Result<TokenAnswer> ExchangeCode(const Context& ctx, const OAuthConfig& config,
                                 const std::string& code, const FormValues& extra,
                                 const HttpClient& client) {
  FormValues v = {{"grant_type", "authorization_code"}, {"code", code}};
  if (!config.redirect_url.empty()) v.push_back({"redirect_uri", config.redirect_url});
  v.push_back({"client_id", config.client_id});
  // The secret goes into the form body, not an Authorization header, and is omitted for clients
  // that have none.
  if (!config.client_secret.empty()) v.push_back({"client_secret", config.client_secret});
  v.insert(v.end(), extra.begin(), extra.end());
  HttpRequest req{"POST", config.token_url,
                  {{"Content-Type", "application/x-www-form-urlencoded"},
                   {"Accept", "application/json"}},
                  EncodeForm(v)};
  auto resp = client.Do(ctx, req);
  if (!resp) return Fail(Errorf("oauth2: cannot fetch token: {}", resp.error()));
  if (resp->status < 200 || resp->status > 299) {
    return Fail(Errorf("oauth2: cannot fetch token: {}\nResponse: {}", resp->StatusLine(),
                       Quote(resp->body)));
  }
  auto doc = ParseJson(resp->body);
  if (!doc || !doc->is_object()) {
    return Fail(Error::New("oauth2: cannot parse json: the token endpoint's answer is not a "
                           "JSON object"));
  }
  TokenAnswer out;
  // Read before the document is moved into `json`; in the other order the lookup would hit a
  // moved-from value. An answer without "access_token" still succeeds, with an empty string.
  out.access_token = StringMember(*doc, "access_token");
  out.json = std::move(*doc);
  return out;
}

// Local checks on the claims come first and the key download last, so a token for another client
// or an expired one costs no request. Until a key verifies the signature the claims are unproven,
// and for that reason `t` is returned from inside the key loop and nowhere else.
Result<VerifiedIDToken> VerifyIDToken(const Context& ctx, const Provider& provider,
                                      const std::string& raw, const std::string& client_id,
                                      std::chrono::system_clock::time_point now,
                                      const HttpClient& client) {
  // Restricting the algorithms to asymmetric ones matters because the keys used below are public:
  // an HMAC made with a public key would prove nothing.
  auto jws = ParseCompactJws(raw, kAsymmetricJwsAlgorithms);
  if (!jws) return Fail(jws.error());
  auto claims = ParseJson(jws->payload);
  if (!claims || !claims->is_object()) {
    return Fail(Error::New("oidc: failed to unmarshal claims: not a JSON object"));
  }
  VerifiedIDToken t;
  t.raw = raw;
  t.alg = jws->alg;
  t.payload = jws->payload;
  t.issuer = StringMember(*claims, "iss");
  t.subject = StringMember(*claims, "sub");
  t.nonce = StringMember(*claims, "nonce");
  t.access_token_hash = StringMember(*claims, "at_hash");
  // The claim may be a single string or a list; both end up in the vector, and list items that are
  // not strings are skipped.
  if (const JsonValue* aud = claims->Find("aud")) {
    if (aud->is_string()) t.audience.push_back(aud->text());
    if (aud->is_array()) {
      for (const auto& a : aud->items()) {
        if (a.is_string()) t.audience.push_back(a.text());
      }
    }
  }

  if (t.issuer != provider.issuer) {
    return Fail(Errorf("oidc: id token issued by a different provider, expected {} got {}",
                       Quote(provider.issuer), Quote(t.issuer)));
  }
  // One exact match is enough, and a token without an audience is refused.
  if (std::find(t.audience.begin(), t.audience.end(), client_id) == t.audience.end()) {
    std::vector<std::string> quoted;
    for (const auto& a : t.audience) quoted.push_back(Quote(a));
    return Fail(Errorf("oidc: expected audience {} got {}", Quote(client_id), FormatList(quoted)));
  }
  const JsonValue* exp = claims->Find("exp");
  // The 0.0 only fills the result when "exp" is missing or not a number; the next test rejects
  // those cases before it is used.
  auto exp_secs = exp != nullptr && exp->is_number() ? exp->AsDouble() : Result<double>(0.0);
  if (!exp_secs || exp == nullptr || !exp->is_number()) {
    return Fail(Error::New("oidc: token has no valid expiry"));
  }
  // Compared as seconds in floating point: "exp" comes from an unverified
  // token and may lie far outside what a clock's time point can hold.
  const double expiry = std::floor(*exp_secs);
  // Needed before comparing: with NaN, `now_secs > expiry` would be false and the token would pass
  // as unexpired.
  if (!std::isfinite(expiry)) return Fail(Error::New("oidc: token has no valid expiry"));
  const double now_secs = std::chrono::duration<double>(now.time_since_epoch()).count();
  // Fractions of "exp" are already cut off: 100.9 counts as 100, so the token is accepted at 100.0
  // and expired at 100.5.
  if (now_secs > expiry) {
    // Years 1 to 9999 print as a date; anything earlier as the token wrote it.
    if (expiry < -62135596800.0) {
      return Fail(Errorf("oidc: token is expired (Token Expiry: {})", exp->text()));
    }
    // The cast cannot overflow here, since `expiry` lies between the start of year 1 and the
    // current time.
    return Fail(Errorf("oidc: token is expired (Token Expiry: {:%Y-%m-%d %H:%M:%S} +0000 UTC)",
                       std::chrono::sys_seconds(
                           std::chrono::seconds(static_cast<int64_t>(expiry)))));
  }

  if (provider.jwks_uri.empty()) {
    return Fail(Error::New("oidc: provider did not publish a jwks_uri"));
  }
  auto resp = client.Get(ctx, provider.jwks_uri);
  if (!resp) return Fail(Errorf("oidc: fetching keys: {}", resp.error()));
  if (resp->status != 200) {
    return Fail(Errorf("oidc: fetching keys: {}: {}", resp->StatusLine(), Quote(resp->body)));
  }
  auto keys = ParseJwks(resp->body);
  if (!keys) return Fail(keys.error());
  for (const JsonWebKey& k : *keys) {
    // A token without a "kid" is tried against each key. With one, other keys are skipped, and the
    // loop goes on after a failed signature in case several keys share the ID.
    if (!jws->kid.empty() && k.kid != jws->kid) continue;
    // A key that declares no algorithm stays a candidate.
    if (!k.alg.empty() && k.alg != jws->alg) continue;
    if (VerifyJwsSignature(*jws, k.key)) return t;
  }
  return Fail(Error::New("failed to verify signature: no published key verifies the token"));
}

// The claim holds the left half of the access token's digest in unpadded base64url, using the hash
// of the ID token's own algorithm. For ES256 that is 16 of 32 bytes, or 22 characters. A token
// without "at_hash" has an empty value here and so fails the comparison.
Status VerifyAccessTokenHash(const VerifiedIDToken& token, const std::string& access_token) {
  const std::string_view name = JwsHashName(token.alg);
  const signature::Hash hash = name == "SHA256"   ? signature::Hash::kSHA256
                               : name == "SHA384" ? signature::Hash::kSHA384
                               : name == "SHA512" ? signature::Hash::kSHA512
                                                  : signature::Hash::kNone;
  if (hash == signature::Hash::kNone) {
    return Fail(Errorf("oidc: unsupported signing algorithm {}", Quote(token.alg)));
  }
  const std::string digest = signature::Digest(hash, access_token);
  if (digest.empty()) return Fail(Error::New("oidc: computing access token hash"));
  std::string half = digest.substr(0, digest.size() / 2);
  if (Base64Encode(half, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded) !=
      token.access_token_hash) {
    return Fail(Error::New("access token hash does not match value in ID token"));
  }
  return {};
}

}  // namespace varnel::oauthflow
