/*
 * Two providers built on the same default credentials, plus the metadata server access those
 * credentials need. GoogleWorkloadIdentity gets its token straight from GoogleIdToken, while
 * GoogleImpersonate first gets an access token and trades it through GenerateIdToken. Calls also
 * run the other way: the credentials code asks OnGoogleComputeEngine before it uses
 * GoogleMetadataGet, which makes no such check itself.
 */
#include "pkg/providers/google.h"

#include <openssl/crypto.h>

#include <fstream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/httpclient/httpclient.h"
#include "pkg/providers/google_credentials.h"
#include "pkg/varnel/env/env.h"

namespace varnel::providers {
namespace {

const env::Variable kServiceAccount("GOOGLE_SERVICE_ACCOUNT_NAME");

}  // namespace

Result<std::string> GoogleMetadataGet(const Context& ctx, const GoogleEndpoints& e,
                                      const std::string& path) {
  HttpClientOptions opts = TokenHttpOptions();
  // The metadata server is link-local: it never sits behind a proxy or a
  // redirect elsewhere.
  opts.follow_redirects = false;
  HttpRequest req;
  req.url = e.metadata_url + path;
  // The metadata server refuses requests without this header.
  req.headers = {{"Metadata-Flavor", "Google"}};
  req.no_proxy = true;
  auto resp = HttpClient(opts).Do(ctx, req);
  if (!resp) return Fail(Errorf("compute: Received error when fetching metadata: {}", resp.error()));
  if (resp->status != 200) {
    return Fail(Errorf("compute: Received {} {}", resp->status, Quote(resp->body)));
  }
  return resp->body;
}

bool OnGoogleComputeEngine(const GoogleEndpoints& endpoints) {
  std::ifstream in(endpoints.dmi_product_name_path);
  if (!in) return false;
  std::string name;
  // Only the first line counts, and its trailing spaces and CRs are cut before the comparison.
  std::getline(in, name);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
  return name == "Google" || name == "Google Compute Engine";
}

bool GoogleWorkloadIdentity::Enabled(const Context& ctx) const {
  // This must stay ahead of the trial: a credentials file alone could make the trial succeed on
  // some other host.
  if (!OnGoogleComputeEngine(endpoints_)) return false;
  // The trial token is fetched in full and dropped, so this check can cost network calls.
  return Provide(ctx, "garbage").has_value();
}

Result<std::string> GoogleWorkloadIdentity::Provide(const Context& ctx,
                                                    const std::string& audience) const {
  return GoogleIdToken(ctx, endpoints_, audience);
}

bool GoogleImpersonate::Enabled(const Context&) const {
  return !env::Getenv(kServiceAccount).empty();
}

Result<std::string> GoogleImpersonate::Provide(const Context& ctx,
                                               const std::string& audience) const {
  const std::string account = env::Getenv(kServiceAccount);
  auto access = GoogleAccessToken(ctx, endpoints_);
  if (!access) return Fail(access.error());
  // The "-" is the API's wildcard for the project, so the account name is enough.
  auto token = GenerateIdToken(ctx,
                               endpoints_.iam_credentials_url + "/v1/projects/-/serviceAccounts/" +
                                   EscapePathSegment(account) + ":generateIdToken",
                               *access, audience);
  OPENSSL_cleanse(access->data(), access->size());
  return token;
}

}  // namespace varnel::providers
