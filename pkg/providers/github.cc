/*
 * Fetches the token with up to three GETs and reads it from the member "value" of the JSON answer.
 * The loop retries only requests that brought no HTTP answer; once one arrives, its status and
 * body are judged a single time. The client is local to Provide, so a switch to HTTP/1.1 lasts for
 * the rest of that call and no longer.
 */
#include "pkg/providers/github.h"

#include <cstdio>

#include <fmt/format.h>

#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/env/env.h"

namespace varnel::providers {
namespace {

const env::Variable kRequestToken("ACTIONS_ID_TOKEN_REQUEST_TOKEN");
const env::Variable kRequestURL("ACTIONS_ID_TOKEN_REQUEST_URL");

}  // namespace

bool AsksForHttp1(const Error& err) {
  return err.message().find("HTTP_1_1_REQUIRED") != std::string::npos;
}

bool GithubActions::Enabled(const Context&) const {
  return !env::Getenv(kRequestToken).empty() && !env::Getenv(kRequestURL).empty();
}

Result<std::string> GithubActions::Provide(const Context& ctx, const std::string& audience) const {
  // The audience is appended as it is: the runner's URL already carries a
  // query, and the audiences we ask for need no escaping.
  const std::string url = env::Getenv(kRequestURL) + "&audience=" + audience;
  HttpClient client(TokenHttpOptions());
  // The first pass of the loop replaces this error.
  Result<HttpResponse> resp = Fail(Error::New("no attempt made"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    resp = client.Get(ctx, url, {{"Authorization", "bearer " + env::Getenv(kRequestToken)}});
    if (resp) break;
    // The last try returns before the wait: with the default of one second, three failures cost
    // two seconds of waiting.
    if (attempt == 2) return Fail(resp.error());
    // Some proxies in front of runners refuse HTTP/2 outright; the remaining
    // tries speak HTTP/1.1 only.
    if (AsksForHttp1(resp.error()) && !client.options().http1_only) {
      HttpClientOptions http1 = client.options();
      http1.http1_only = true;
      client = HttpClient(std::move(http1));
    }
    ui::Infof(ctx, "error fetching GitHub OIDC token (will retry): {}", resp.error().message());
    // A false Sleep means the context has ended, and its error then takes the place of the fetch
    // error.
    if (!ctx.Sleep(retry_wait_)) return Fail(*ctx.Err());
  }
  if (resp->status != 200) {
    return Fail(Errorf("github actions token request failed with status: {}",
                       resp->StatusLine()));
  }
  auto doc = ParseJson(resp->body);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("json: cannot unmarshal token answer: not an object"));
  static constexpr std::string_view kDeclared[] = {"count", "value"};
  const JsonValue* value = doc->FindField("value", kDeclared);
  // A missing or null "value" succeeds with an empty token, whereas a number or an object there is
  // an error.
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return Fail(Error::New("json: cannot unmarshal \"value\": not a string"));
  return value->text();
}

}  // namespace varnel::providers
