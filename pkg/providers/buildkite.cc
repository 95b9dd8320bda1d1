/*
 * Turns environment variables into one POST to the agent API and takes the token out of the JSON
 * answer. Enabled looks at the access token alone, so a bad log level shows up only when Provide
 * runs. Provide reads the environment afresh on each call and keeps nothing between calls.
 */
#include "pkg/providers/buildkite.h"

#include <cstdio>

#include <fmt/format.h>

#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/env/env.h"

namespace varnel::providers {
namespace {

const env::Variable kAccessToken("BUILDKITE_AGENT_ACCESS_TOKEN");
const env::Variable kEndpoint("BUILDKITE_AGENT_ENDPOINT");
const env::Variable kJobID("BUILDKITE_JOB_ID");
const env::Variable kLogLevel("BUILDKITE_AGENT_LOG_LEVEL");

enum class Level { kDebug, kInfo, kNotice, kWarn, kError, kFatal };

// Matching is exact and case-sensitive: "debug" gives kDebug, while "DEBUG" or an empty text is an
// error.
Result<Level> ParseLevel(const std::string& text) {
  if (text == "debug") return Level::kDebug;
  if (text == "info") return Level::kInfo;
  if (text == "notice") return Level::kNotice;
  if (text == "warn") return Level::kWarn;
  if (text == "error") return Level::kError;
  if (text == "fatal") return Level::kFatal;
  return Fail(Errorf("invalid log level: {}", text));
}

}  // namespace

bool BuildkiteAgent::Enabled(const Context&) const { return !env::Getenv(kAccessToken).empty(); }

Result<std::string> BuildkiteAgent::Provide(const Context& ctx, const std::string& audience) const {
  const std::string access_token = env::Getenv(kAccessToken);
  std::string endpoint = env::Getenv(kEndpoint);
  if (endpoint.empty()) endpoint = kBuildkiteDefaultEndpoint;
  const std::string job_id = env::Getenv(kJobID);
  std::string level_text = env::Getenv(kLogLevel);
  // An unset level must become a name here, since ParseLevel refuses an empty text.
  if (level_text.empty()) level_text = "notice";
  // Only kDebug changes anything below, yet an unknown level fails the call before a request is
  // sent.
  auto level = ParseLevel(level_text);
  if (!level) return Fail(level.error());

  while (endpoint.ends_with('/')) endpoint.pop_back();
  // With its trailing slashes gone, an endpoint "base/v3//" and job "7" give
  // "base/v3/jobs/7/oidc/tokens".
  const std::string url = endpoint + "/jobs/" + EscapePathSegment(job_id) + "/oidc/tokens";
  if (*level == Level::kDebug) {
    ui::Infof(ctx, "DEBUG POST {}", url);
  }
  JsonWriter body;
  body.BeginObject();
  body.Key("audience");
  body.String(audience);
  body.EndObject();
  HttpRequest req{"POST", url,
                  {{"Authorization", "Token " + access_token},
                   {"Content-Type", "application/json"}},
                  body.Take()};
  auto resp = HttpClient(TokenHttpOptions()).Do(ctx, req);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) {
    return Fail(Errorf("buildkite agent request failed with status: {}", resp->StatusLine()));
  }
  auto doc = ParseJson(resp->body);
  if (!doc) return Fail(doc.error());
  // An answer that is not an object ends in the same error as a missing or non-string token.
  const JsonValue* token = doc->is_object() ? doc->Find("token") : nullptr;
  if (token == nullptr || !token->is_string()) {
    return Fail(Error::New("buildkite agent answer holds no token"));
  }
  return token->text();
}

}  // namespace varnel::providers
