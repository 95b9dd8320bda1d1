#include "pkg/providers/github.h"

#include <cstdio>

#include <fmt/format.h>

#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "pkg/varnel/env/env.h"

namespace varnel::providers {
namespace {

const env::Variable kRequestToken("ACTIONS_ID_TOKEN_REQUEST_TOKEN");
const env::Variable kRequestURL("ACTIONS_ID_TOKEN_REQUEST_URL");

std::string StatusText(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 500: return "500 Internal Server Error";
    case 502: return "502 Bad Gateway";
    case 503: return "503 Service Unavailable";
    default: return fmt::format("{}", status);
  }
}

}  // namespace

bool GithubActions::Enabled(const Context&) const {
  return !env::Getenv(kRequestToken).empty() && !env::Getenv(kRequestURL).empty();
}

Result<std::string> GithubActions::Provide(const Context& ctx, const std::string& audience) const {
  // The audience is appended as it is: the runner's URL already carries a
  // query, and the audiences we ask for need no escaping.
  const std::string url = env::Getenv(kRequestURL) + "&audience=" + audience;
  HttpClient client;
  Result<HttpResponse> resp = Fail(Error::New("no attempt made"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    resp = client.Get(ctx, url, {{"Authorization", "bearer " + env::Getenv(kRequestToken)}});
    if (resp) break;
    if (attempt == 2) return Fail(resp.error());
    std::string line =
        fmt::format("error fetching GitHub OIDC token (will retry): {}\n", resp.error().message());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (!ctx.Sleep(retry_wait_)) return Fail(*ctx.Err());
  }
  if (resp->status != 200) {
    return Fail(Errorf("github actions token request failed with status: {}",
                       StatusText(resp->status)));
  }
  auto doc = ParseJson(resp->body);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("json: cannot unmarshal token answer: not an object"));
  static constexpr std::string_view kDeclared[] = {"count", "value"};
  const JsonValue* value = doc->FindField("value", kDeclared);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return Fail(Error::New("json: cannot unmarshal \"value\": not a string"));
  return value->text();
}

}  // namespace varnel::providers
