#include "pkg/providers/google.h"

#include <fstream>
#include <sstream>

#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "pkg/varnel/env/env.h"

namespace varnel::providers {
namespace {

const env::Variable kServiceAccount("GOOGLE_SERVICE_ACCOUNT_NAME");

Error NoCredentials() { return Error::New("google: could not find default credentials"); }

Result<std::string> MetadataGet(const Context& ctx, const GoogleEndpoints& e,
                                const std::string& path) {
  HttpClientOptions opts;
  // The metadata server is link-local: it never sits behind a proxy or a
  // redirect elsewhere.
  opts.follow_redirects = false;
  HttpRequest req;
  req.url = e.metadata_url + path;
  req.headers = {{"Metadata-Flavor", "Google"}};
  req.no_proxy = true;
  auto resp = HttpClient(opts).Do(ctx, req);
  if (!resp) return Fail(Errorf("compute: Received error when fetching metadata: {}", resp.error()));
  if (resp->status != 200) {
    return Fail(Errorf("compute: Received {} `{}`", resp->status, resp->body));
  }
  return resp->body;
}

}  // namespace

bool OnGoogleComputeEngine(const GoogleEndpoints& endpoints) {
  std::ifstream in(endpoints.dmi_product_name_path);
  if (!in) return false;
  std::string name;
  std::getline(in, name);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  return name == "Google" || name == "Google Compute Engine";
}

bool GoogleWorkloadIdentity::Enabled(const Context& ctx) const {
  if (!OnGoogleComputeEngine(endpoints_)) return false;
  return Provide(ctx, "garbage").has_value();
}

Result<std::string> GoogleWorkloadIdentity::Provide(const Context& ctx,
                                                    const std::string& audience) const {
  if (!OnGoogleComputeEngine(endpoints_)) return Fail(NoCredentials());
  auto token = MetadataGet(
      ctx, endpoints_,
      "/computeMetadata/v1/instance/service-accounts/default/identity?audience=" +
          EscapeQueryComponent(audience) + "&format=full");
  if (!token) return Fail(token.error());
  std::string t = *token;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  if (t.empty()) return Fail(Error::New("idtoken: metadata server returned an empty token"));
  return t;
}

bool GoogleImpersonate::Enabled(const Context&) const {
  return !env::Getenv(kServiceAccount).empty();
}

Result<std::string> GoogleImpersonate::Provide(const Context& ctx,
                                               const std::string& audience) const {
  const std::string account = env::Getenv(kServiceAccount);
  if (!OnGoogleComputeEngine(endpoints_)) return Fail(NoCredentials());
  auto source = MetadataGet(ctx, endpoints_,
                            "/computeMetadata/v1/instance/service-accounts/default/token");
  if (!source) return Fail(source.error());
  auto source_doc = ParseJson(*source);
  const JsonValue* access =
      source_doc && source_doc->is_object() ? source_doc->Find("access_token") : nullptr;
  if (access == nullptr || !access->is_string() || access->text().empty()) {
    return Fail(Error::New("impersonate: metadata server gave no access token"));
  }

  JsonWriter body;
  body.BeginObject();
  body.Key("audience");
  body.String(audience);
  body.Key("includeEmail");
  body.Bool(true);
  body.EndObject();
  HttpRequest req{"POST",
                  endpoints_.iam_credentials_url + "/v1/projects/-/serviceAccounts/" +
                      EscapePathSegment(account) + ":generateIdToken",
                  {{"Authorization", "Bearer " + access->text()},
                   {"Content-Type", "application/json"}},
                  body.Take()};
  auto resp = HttpClient().Do(ctx, req);
  if (!resp) return Fail(Errorf("impersonate: unable to generate ID token: {}", resp.error()));
  if (resp->status != 200) {
    return Fail(Errorf("impersonate: status code {}: {}", resp->status, resp->body));
  }
  auto doc = ParseJson(resp->body);
  const JsonValue* token = doc && doc->is_object() ? doc->Find("token") : nullptr;
  if (token == nullptr || !token->is_string()) {
    return Fail(Error::New("impersonate: unable to parse ID token response"));
  }
  return token->text();
}

}  // namespace varnel::providers
