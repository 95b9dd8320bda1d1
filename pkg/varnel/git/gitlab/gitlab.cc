#include "pkg/varnel/git/gitlab/gitlab.h"

#include <optional>
#include <vector>

#include <openssl/crypto.h>

#include "internal/base/format.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/env/env.h"
#include "pkg/varnel/git/store_writes.h"

namespace varnel::gitlab {
namespace {

constexpr std::string_view kDefaultBaseUrl = "https://gitlab.com/api/v4/";
const env::Variable& TokenVar() {
  static const env::Variable v("GITLAB_TOKEN");
  return v;
}

// The answers read here (a variable, an error message) take a few KiB; a
// larger one is refused rather than held in memory.
constexpr uint64_t kMaxAnswerBytes = 1u << 20;

HttpClient ApiHttpClient() {
  HttpClientOptions options;
  options.max_body_bytes = kMaxAnswerBytes;
  return HttpClient(std::move(options));
}

// A REST client of one GitLab server: base URL ending in "/api/v4/".
struct Client {
  std::string base_url;
  std::string token;
  HttpClient http;

  // Sends one call; transport failures are errors, every HTTP answer is
  // returned for the caller to judge.
  Result<HttpResponse> Call(const Context& ctx, std::string method, const std::string& path,
                            std::string body = {}) const {
    HttpRequest req;
    req.method = std::move(method);
    req.url = base_url + path;
    req.headers = {{"Accept", "application/json"}, {"PRIVATE-TOKEN", token}};
    req.credential_headers = {"PRIVATE-TOKEN"};  // never follows a redirect elsewhere
    if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
    return http.Do(ctx, req);
  }
};

// The variable records of the calls made here, bound as the service's
// clients bind them (exact name, else ASCII case-folded).
struct VariableRequest {
  std::string key;
  std::string value;
  std::string variable_type = "env_var";
  bool protected_ = false;
  bool masked = false;
  std::string environment_scope;  // "*" for all environments; else left out
  static const JsonRecord<VariableRequest>& Describe() {
    using R = VariableRequest;
    static const JsonRecord<R> record(
        JsonLookup::kFolded, JsonField("key", &R::key), JsonField("value", &R::value),
        JsonField("variable_type", &R::variable_type), JsonField("protected", &R::protected_),
        JsonField("masked", &R::masked),
        JsonField("environment_scope", &R::environment_scope, JsonWrite::kOmitEmpty));
    return record;
  }
};

struct VariableAnswer {
  std::string key;
  std::optional<std::string> value;
  static const JsonRecord<VariableAnswer>& Describe() {
    static const JsonRecord<VariableAnswer> record(JsonLookup::kFolded,
                                                   JsonField("key", &VariableAnswer::key),
                                                   JsonField("value", &VariableAnswer::value));
    return record;
  }
};

bool IsSuccess(const HttpResponse& resp) { return resp.status >= 200 && resp.status <= 299; }

// The server's refusal as the error: its whole body, or the status when the
// body is empty (an empty error text would tell the user nothing).
Error BodyError(const HttpResponse& resp) {
  if (!resp.body.empty()) return Error::New(Quote(resp.body));
  return Errorf("the server answered with status {} and no body", resp.status);
}

// GITLAB_HOST names the server; its REST API lives under "api/v4/", which is
// added unless the value already ends with it.
Result<std::string> BaseUrlFromHost(std::string host) {
  auto base = git::SelfHostedServerUrl(std::move(host), "GITLAB_HOST");
  if (!base) return Fail(base.error());
  if (!base->ends_with("api/v4/")) *base += "api/v4/";
  return base;
}

// The client, or the failure of making it; `host_set` tells the caller which
// of its messages to use.
Result<Client> NewClient(const std::string& token, bool* host_set) {
  Client client{std::string(kDefaultBaseUrl), token, ApiHttpClient()};
  std::optional<std::string> host = env::LookupEnv(env::Variable("GITLAB_HOST"));
  *host_set = host.has_value();
  if (host) {
    auto base = BaseUrlFromHost(*host);
    if (!base) return Fail(base.error());
    client.base_url = std::move(*base);
  }
  return client;
}

// Whether `ref` names a group (true) or a project (false).
Result<bool> isGroup(const Context& ctx, const Client& client, std::string_view ref) {
  const std::string id = EscapePathSegment(ref);
  if (auto resp = client.Call(ctx, "GET", "projects/" + id); resp && IsSuccess(*resp)) {
    return false;
  }
  if (auto resp = client.Call(ctx, "GET", "groups/" + id); resp && IsSuccess(*resp)) {
    return true;
  }
  return Fail(Errorf("reference {} is neither a valid project nor group", Quote(ref)));
}

std::string Scope(bool group, std::string_view ref) {
  return (group ? "groups/" : "projects/") + EscapePathSegment(ref);
}

struct VariableItem {
  std::string_view name;
  std::string_view label;
  bool all_environments;  // sent with environment scope "*"
};

}  // namespace

Status Gl::PutSecret(const Context& ctx, std::string_view ref, const PassFunc& pf) const {
  auto keys = GenerateKeyPair(pf);
  if (!keys) return Fail(Errorf("generating key pair: {}", keys.error()));

  std::optional<std::string> token = env::LookupEnv(TokenVar());
  if (!token) return Fail(Errorf("could not find {}", Quote(TokenVar().String())));

  bool host_set = false;
  auto client = NewClient(*token, &host_set);
  if (!client) return Fail(Errorf("could not create GitLab client: {}", client.error()));

  auto group = isGroup(ctx, *client, ref);
  if (!group) {
    ui::Warnf(ctx,
              "If you are using a self-hosted gitlab please set the \"GITLAB_HOST\" your server "
              "name.");
    return Fail(
        Errorf("could not determine if reference is a group or project: {}", group.error()));
  }
  const std::string scope = Scope(*group, ref);
  const std::string_view kind = *group ? "group" : "project";

  const VariableItem items[] = {{git::kPasswordName, "Password", true},
                                {git::kPrivateKeyName, "Private key", false},
                                {git::kPublicKeyName, "Public key", false}};
  const std::string_view values[] = {keys->Password().view(), keys->PrivateBytes,
                                     keys->PublicBytes};
  std::vector<std::string> written;
  for (size_t i = 0; i < 3; ++i) {
    const VariableItem& item = items[i];
    VariableRequest request;
    request.key = item.name;
    request.value = values[i];
    if (item.all_environments) request.environment_scope = "*";
    std::string body = VariableRequest::Describe().Marshal(request);
    OPENSSL_cleanse(request.value.data(), request.value.size());
    auto resp = client->Call(ctx, "POST", scope + "/variables", body);
    // The body holds the secret value: wipe our copy once sent.
    OPENSSL_cleanse(body.data(), body.size());
    if (!resp) {
      return Fail(git::PartialWrite(
          Errorf("could not create \"{}\" variable: {}", item.name, resp.error()), written));
    }
    if (!IsSuccess(*resp)) return Fail(git::PartialWrite(BodyError(*resp), written));
    written.emplace_back(item.name);
    ui::Infof(ctx, "{} written to \"{}\" {} variable", item.label, item.name, kind);
  }

  if (auto st = git::WritePublicKeyFile(std::string(git::kPublicKeyFile), keys->PublicBytes); !st) {
    return st;
  }
  ui::Infof(ctx, "Public key also written to {}", git::kPublicKeyFile);
  return {};
}

Result<std::string> Gl::GetSecret(const Context& ctx, std::string_view ref,
                                  std::string_view key) const {
  std::optional<std::string> token = env::LookupEnv(TokenVar());
  if (!token) return Fail(Errorf("could not find {}", Quote(TokenVar().String())));

  bool host_set = false;
  auto client = NewClient(*token, &host_set);
  if (!client) {
    if (host_set) return Fail(Errorf("could not create GitLab client): {}", client.error()));
    return Fail(Errorf("could not create GitLab client: {}", client.error()));
  }

  auto group = isGroup(ctx, *client, ref);
  if (!group) {
    return Fail(
        Errorf("could not determine if reference is a group or project: {}", group.error()));
  }
  const std::string_view kind = *group ? "group" : "project";
  auto resp =
      client->Call(ctx, "GET", Scope(*group, ref) + "/variables/" + EscapePathSegment(key));
  if (!resp) {
    return Fail(Errorf("could not retrieve {} {} variable: {}", Quote(key), kind, resp.error()));
  }
  if (!IsSuccess(*resp)) return Fail(BodyError(*resp));
  auto answer = VariableAnswer::Describe().Unmarshal(resp->body);
  if (!answer || !answer->value) {
    return Fail(Errorf("could not retrieve {} {} variable: {}", Quote(key), kind,
                       Error::New("the answer carries no value")));
  }
  return std::move(*answer->value);
}

}  // namespace varnel::gitlab
