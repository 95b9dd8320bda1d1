/*
 * Logs a user in on a second device: one request obtains a user code and a device code, the user
 * is told where to enter the first, and the second is polled with until a token or a final error
 * arrives. GetIDToken drives all of this, with CodeURL supplying the first endpoint and
 * config.token_url the one polled. Text and waiting go through the MessagePrinter and Sleeper
 * callbacks, which must both be set before the call. The token is verified before its subject is
 * read.
 */
#include "signing/pkg/oauthflow/device_flow.h"

#include <cstdio>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/json/record.h"
#include "internal/ui/messages.h"
#include "signing/pkg/oauthflow/claims.h"
#include "signing/pkg/oauthflow/provider.h"
#include "signing/pkg/oauthflow/pkce.h"

namespace varnel::oauthflow {
namespace {

constexpr std::chrono::seconds kDefaultInterval{5};

// The device authorization answer (RFC 8628 section 3.2) and the token
// endpoint's answer while polling, bound as the peers bind them.
struct DeviceAnswer {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  // Zero also stands for an absent interval, which is why GetIDToken tests for a positive value.
  int64_t interval = 0;
  // Only shown to the user. The polling loop does not count it down; the server's "expired_token"
  // ends the loop instead.
  int64_t expires_in = 0;
  // The function-local static is built on the first call and then shared.
  static const JsonRecord<DeviceAnswer>& Describe() {
    using R = DeviceAnswer;
    static const JsonRecord<R> record(
        JsonLookup::kFolded, JsonField("device_code", &R::device_code),
        JsonField("user_code", &R::user_code), JsonField("verification_uri", &R::verification_uri),
        JsonField("verification_uri_complete", &R::verification_uri_complete),
        JsonField("interval", &R::interval), JsonField("expires_in", &R::expires_in));
    return record;
  }
};

// A member the answer lacks stays empty, and an empty id_token is what makes the loop look at
// error.
struct PollAnswer {
  std::string id_token;
  std::string error;
  static const JsonRecord<PollAnswer>& Describe() {
    static const JsonRecord<PollAnswer> record(JsonLookup::kFolded,
                                               JsonField("id_token", &PollAnswer::id_token),
                                               JsonField("error", &PollAnswer::error));
    return record;
  }
};

}  // namespace

// Discovery goes by Issuer, not by the provider given to GetIDToken, and only a success is cached.
Result<std::string> DeviceFlowTokenGetter::CodeURL(const Context& ctx) const {
  if (!code_url_.empty()) return code_url_;
  auto url = DiscoverEndpoint(ctx, Issuer, &Provider::device_authorization_endpoint,
                              "oidc: device authorization endpoint not returned by provider");
  if (!url) return Fail(url.error());
  code_url_ = *url;
  return code_url_;
}

Result<OIDCIDToken> DeviceFlowTokenGetter::GetIDToken(const Context& ctx,
                                                      const Provider* provider,
                                                      const OAuthConfig& config) const {
  // The challenge goes out with the first request and the verifier with each poll, so both must
  // come from this one value.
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
  HttpClient client(OAuthHttpOptions());
  const HttpHeaders form_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto resp = client.Do(ctx, {"POST", *code_url, form_headers, EncodeForm(form)});
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(Errorf("{}: {}", resp->StatusLine(), Quote(resp->body)));
  auto device = DeviceAnswer::Describe().Unmarshal(resp->body);
  if (!device) return Fail(device.error());
  // These point into device, which has to stay alive and unchanged while they are in use.
  const std::string* device_code = &device->device_code;
  const std::string* user_code = &device->user_code;
  const std::string* uri = &device->verification_uri;
  const std::string* uri_complete = &device->verification_uri_complete;
  const int64_t* interval = &device->interval;
  const int64_t* expires_in = &device->expires_in;

  // The code and the address come from the server: quoted, so that what
  // reaches the terminal is never control text.
  MessagePrinter(fmt::format("Enter the verification code {} in your browser at: {}",
                             Quote(*user_code), Quote(uri_complete->empty() ? *uri : *uri_complete)));
  MessagePrinter(fmt::format("Code will be valid for {} seconds", *expires_in));

  // The server picks the polling interval; a huge one is cut down to the
  // client's longest server-chosen wait rather than overflowing the clock.
  const std::chrono::seconds wait =
      *interval > 0
          ? std::chrono::duration_cast<std::chrono::seconds>(ClampServerWait(*interval))
          : kDefaultInterval;
  // Built once and sent unchanged with each poll, again with the names in ascending order.
  const FormValues poll = {{"client_id", config.client_id},
                           {"code_verifier", pkce->Value},
                           {"device_code", *device_code},
                           {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                           {"scope", "openid email"}};
  std::string id_token;
  // The HTTP status is not looked at here, unlike above: "authorization_pending" normally comes
  // with an error status, so the body alone decides.
  while (id_token.empty()) {
    // Checked before each request, so a Sleeper that ignores the context cannot keep the loop
    // going after it has ended.
    if (ctx.Done()) return Fail(Errorf("device flow: {}", *ctx.Err()));
    auto answer = client.Do(ctx, {"POST", config.token_url, form_headers, EncodeForm(poll)});
    if (!answer) return Fail(answer.error());
    auto tok = PollAnswer::Describe().Unmarshal(answer->body);
    if (!tok) return Fail(tok.error());
    const std::string* got = &tok->id_token;
    const std::string* err = &tok->error;
    if (!got->empty()) {
      MessagePrinter("Token received!");
      id_token = *got;
    } else if (*err == "authorization_pending") {
      // False means that the context ended, so ctx.Err() has an error to read.
      if (!Sleeper(ctx, wait)) return Fail(Errorf("device flow: {}", *ctx.Err()));
    } else if (*err == "slow_down") {
      // The longer pause holds for this round only, as wait itself is not changed: an interval of
      // 5 sleeps 15 seconds here and 5 after a following "authorization_pending".
      if (!Sleeper(ctx, wait + std::chrono::seconds(10))) {
        return Fail(Errorf("device flow: {}", *ctx.Err()));
      }
    } else if (*err == "access_denied" || *err == "expired_token") {
      return Fail(Errorf("error obtaining token: {}", Quote(*err)));
    } else {
      // An answer with neither a token nor an error also lands here, with an empty quoted text.
      return Fail(Errorf("unexpected error in device flow: {}", Quote(*err)));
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
  // The line is passed as an argument, not as the format, so braces in it are printed as they are.
  g.MessagePrinter = [](const std::string& line) { ui::Infof(Context::Background(), "{}", line); };
  g.Sleeper = [](const Context& ctx, std::chrono::seconds d) { return ctx.Sleep(d); };
  return g;
}

}  // namespace varnel::oauthflow
