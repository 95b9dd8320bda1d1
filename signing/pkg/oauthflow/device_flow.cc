#include "signing/pkg/oauthflow/device_flow.h"

#include <cstdio>

#include <fmt/format.h>

#include "internal/ui/messages.h"
#include "signing/pkg/oauthflow/claims.h"
#include "signing/pkg/oauthflow/pkce.h"

namespace varnel::oauthflow {
namespace {

constexpr std::chrono::seconds kDefaultInterval{5};

Result<std::string> TextMember(const JsonValue& obj, std::string_view name,
                               std::span<const std::string_view> declared) {
  const JsonValue* v = obj.FindField(name, declared);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return Fail(Errorf("json: cannot unmarshal member \"{}\": not a string", name));
  return v->text();
}

Result<int64_t> IntMember(const JsonValue& obj, std::string_view name,
                          std::span<const std::string_view> declared) {
  const JsonValue* v = obj.FindField(name, declared);
  if (v == nullptr || v->is_null()) return 0;
  auto n = v->is_number() ? v->AsInt64() : Result<int64_t>(Fail(Error::New("")));
  if (!n) return Fail(Errorf("json: cannot unmarshal member \"{}\": not an integer", name));
  return *n;
}

}  // namespace

Result<std::string> DeviceFlowTokenGetter::CodeURL(const Context& ctx) const {
  if (!code_url_.empty()) return code_url_;
  auto url = DiscoverEndpoint(ctx, Issuer, "device_authorization_endpoint",
                              "oidc: device authorization endpoint not returned by provider");
  if (!url) return Fail(url.error());
  code_url_ = *url;
  return code_url_;
}

Result<OIDCIDToken> DeviceFlowTokenGetter::GetIDToken(const Context& ctx,
                                                      const Provider* provider,
                                                      const OAuthConfig& config) const {
  auto pkce = NewPKCE(provider);
  if (!pkce) return Fail(pkce.error());

  // Names in ascending order, as form encoders write them.
  FormValues form = {{"client_id", config.client_id},
                     {"code_challenge", pkce->Challenge},
                     {"code_challenge_method", pkce->Method}};
  if (!config.redirect_url.empty()) form.push_back({"redirect_uri", config.redirect_url});
  form.push_back({"scope", "openid email"});

  auto code_url = CodeURL(ctx);
  if (!code_url) return Fail(code_url.error());
  HttpClient client;
  const HttpHeaders form_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto resp = client.Do(ctx, {"POST", *code_url, form_headers, EncodeForm(form)});
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("{}: {}", resp->StatusLine(), resp->body));
  auto doc = ParseJson(resp->body);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("json: cannot unmarshal device answer: not an object"));
  static constexpr std::string_view kDevice[] = {"device_code", "user_code", "verification_uri",
                                                 "verification_uri_complete", "interval",
                                                 "expires_in"};
  auto device_code = TextMember(*doc, "device_code", kDevice);
  auto user_code = TextMember(*doc, "user_code", kDevice);
  auto uri = TextMember(*doc, "verification_uri", kDevice);
  auto uri_complete = TextMember(*doc, "verification_uri_complete", kDevice);
  auto interval = IntMember(*doc, "interval", kDevice);
  auto expires_in = IntMember(*doc, "expires_in", kDevice);
  for (const Error* e : {device_code ? nullptr : &device_code.error(),
                         user_code ? nullptr : &user_code.error(), uri ? nullptr : &uri.error(),
                         uri_complete ? nullptr : &uri_complete.error(),
                         interval ? nullptr : &interval.error(),
                         expires_in ? nullptr : &expires_in.error()}) {
    if (e != nullptr) return Fail(*e);
  }

  MessagePrinter(fmt::format("Enter the verification code {} in your browser at: {}", *user_code,
                             uri_complete->empty() ? *uri : *uri_complete));
  MessagePrinter(fmt::format("Code will be valid for {} seconds", *expires_in));

  const std::chrono::seconds wait =
      *interval > 0 ? std::chrono::seconds(*interval) : kDefaultInterval;
  const FormValues poll = {{"client_id", config.client_id},
                           {"code_verifier", pkce->Value},
                           {"device_code", *device_code},
                           {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                           {"scope", "openid email"}};
  static constexpr std::string_view kToken[] = {"id_token", "error"};
  std::string id_token;
  while (id_token.empty()) {
    if (ctx.Done()) return Fail(Errorf("device flow: {}", *ctx.Err()));
    auto answer = client.Do(ctx, {"POST", config.token_url, form_headers, EncodeForm(poll)});
    if (!answer) return Fail(answer.error());
    auto tok = ParseJson(answer->body);
    if (!tok) return Fail(tok.error());
    if (!tok->is_object()) return Fail(Error::New("json: cannot unmarshal token answer: not an object"));
    auto got = TextMember(*tok, "id_token", kToken);
    if (!got) return Fail(got.error());
    auto err = TextMember(*tok, "error", kToken);
    if (!err) return Fail(err.error());
    if (!got->empty()) {
      MessagePrinter("Token received!");
      id_token = *got;
    } else if (*err == "authorization_pending") {
      if (!Sleeper(ctx, wait)) return Fail(Errorf("device flow: {}", *ctx.Err()));
    } else if (*err == "slow_down") {
      if (!Sleeper(ctx, wait + std::chrono::seconds(10))) {
        return Fail(Errorf("device flow: {}", *ctx.Err()));
      }
    } else if (*err == "access_denied" || *err == "expired_token") {
      return Fail(Errorf("error obtaining token: {}", *err));
    } else {
      return Fail(Errorf("unexpected error in device flow: {}", *err));
    }
  }

  auto verified = VerifyIDToken(ctx, *provider, id_token, config.client_id);
  if (!verified) return Fail(verified.error());
  auto subject = SubjectFromToken(*verified);
  if (!subject) return Fail(subject.error());
  return OIDCIDToken{id_token, *subject};
}

DeviceFlowTokenGetter NewDeviceFlowTokenGetterForIssuer(const std::string& issuer) {
  DeviceFlowTokenGetter g;
  g.Issuer = issuer;
  g.MessagePrinter = [](const std::string& line) { ui::Infof(Context::Background(), "{}", line); };
  g.Sleeper = [](const Context& ctx, std::chrono::seconds d) { return ctx.Sleep(d); };
  return g;
}

}  // namespace varnel::oauthflow
