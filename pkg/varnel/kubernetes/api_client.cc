#include "pkg/varnel/kubernetes/api_client.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mutex>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "pkg/varnel/kubernetes/exec_credential.h"

namespace varnel::kubernetes {
namespace {

// What is read here is a secret or the server's version: the API server
// keeps a secret under 1 MiB, which its JSON form (base64 values) stays well
// within; a larger answer is refused rather than held in memory.
constexpr uint64_t kMaxAnswerBytes = 4u << 20;

Error StatusError(const HttpResponse& resp, std::string_view method, const std::string& url) {
  auto detail = std::make_shared<ApiError>();
  detail->code = resp.status;
  std::string message;
  if (auto doc = ParseJson(resp.body); doc && doc->is_object()) {
    // The server's own words, quoted so that they never reach the terminal
    // as control text.
    const JsonValue* m = doc->FindExact("message");
    if (m && m->is_string() && !m->text().empty()) message = Quote(m->text());
    if (const JsonValue* r = doc->FindExact("reason"); r && r->is_string())
      detail->reason = r->text();
  }
  if (detail->reason.empty() && resp.status == 404) detail->reason = "NotFound";
  if (message.empty()) {
    message = fmt::format("the server answered {} {} with status {}", method, url, resp.status);
  }
  return Error::Typed(std::move(message), std::move(detail));
}

}  // namespace

bool IsNotFound(const Error& err) {
  const ApiError* api = err.As<ApiError>();
  return api != nullptr && (api->reason == "NotFound" || (api->reason.empty() && api->code == 404));
}

Status ValidatePathSegmentName(std::string_view what, std::string_view name) {
  std::string_view problem;
  if (name == ".")
    problem = "may not be '.'";
  else if (name == "..")
    problem = "may not be '..'";
  else if (name.find('/') != std::string_view::npos)
    problem = "may not contain '/'";
  else if (name.find('%') != std::string_view::npos)
    problem = "may not contain '%'";
  if (problem.empty()) return {};
  return Fail(Errorf("invalid {} {}: [{}]", what, Quote(name), problem));
}

struct ApiClient::Impl {
  std::string base;  // server URL without a trailing "/"
  RestConfig config;
  // TLS settings without a client key; the key is added when a client is
  // made, so that the HTTP client holds (and wipes) the only other copy.
  HttpClientOptions tls;

  mutable std::mutex mu;
  mutable std::shared_ptr<const HttpClient> http;
  mutable std::optional<ExecCredentials> exec_creds;

  std::shared_ptr<const HttpClient> MakeHttp(const std::string& cert_pem,
                                             std::string_view key_pem) const {
    HttpClientOptions opts = tls;
    if (!cert_pem.empty()) {
      opts.client_cert_pem = cert_pem;
      opts.client_cert_file.clear();
      opts.client_key_file.clear();
      opts.client_key_pem = std::string(key_pem);
    }
    return std::make_shared<const HttpClient>(std::move(opts));
  }

  // The client to use and the Authorization value to send; runs the exec
  // plug-in when there are no credentials yet, they expired, or `refresh`.
  Result<std::pair<std::shared_ptr<const HttpClient>, KubeSecret>> Credentials(
      const Context& ctx, bool refresh) const {
    std::lock_guard<std::mutex> lock(mu);
    std::string_view token = config.bearer_token.view();
    if (config.exec) {
      if (refresh || !exec_creds || exec_creds->Expired(std::chrono::system_clock::now())) {
        auto creds = RunExecPlugin(ctx, config);
        if (!creds) return Fail(Errorf("getting credentials: {}", creds.error()));
        exec_creds = std::move(*creds);
        if (!exec_creds->client_cert_pem.empty()) {
          http = MakeHttp(exec_creds->client_cert_pem, exec_creds->client_key_pem.view());
        }
      }
      if (!exec_creds->token.empty()) token = exec_creds->token.view();
    }
    KubeSecret authorization;
    if (!token.empty()) {
      authorization = KubeSecret("Bearer ");
      authorization.Append(token);
    } else if (!config.username.empty() || !config.password.empty()) {
      KubeSecret pair(config.username);
      pair.Append(":");
      pair.Append(config.password.view());
      std::string encoded = Base64Encode(pair.view());
      authorization = KubeSecret("Basic ");
      authorization.Append(encoded);
      OPENSSL_cleanse(encoded.data(), encoded.size());
    }
    return std::make_pair(http, std::move(authorization));
  }
};

ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<ApiClient> ApiClient::New(const RestConfig& config) {
  auto impl = std::make_unique<Impl>();
  if (!(config.host.starts_with("https://") || config.host.starts_with("http://"))) {
    return Fail(Errorf("host {} must be an http:// or https:// URL", Quote(config.host)));
  }
  impl->base = config.host;
  while (impl->base.ends_with("/")) impl->base.pop_back();
  impl->config = config;

  HttpClientOptions& opts = impl->tls;
  opts.ca_pem = config.ca_pem;
  opts.ca_file = config.ca_file;
  opts.insecure = config.insecure;
  opts.user_agent = "varnel";
  opts.max_body_bytes = kMaxAnswerBytes;
  // Inline material wins over files, as in kubeconfigs.
  if (!config.client_cert_pem.empty()) {
    opts.client_cert_pem = config.client_cert_pem;
  } else {
    opts.client_cert_file = config.client_cert_file;
  }
  if (config.client_key_pem.empty()) opts.client_key_file = config.client_key_file;
  impl->http = std::make_shared<const HttpClient>([&] {
    HttpClientOptions with_key = opts;
    with_key.client_key_pem = std::string(config.client_key_pem.view());
    return with_key;
  }());
  for (const std::string* file : {&opts.ca_file, &opts.client_cert_file, &opts.client_key_file}) {
    if (!file->empty() && ::access(file->c_str(), R_OK) != 0) {
      return Fail(Errorf("unable to read {}: {}", *file, std::strerror(errno)));
    }
  }
  return ApiClient(std::move(impl));
}

Result<JsonValue> ApiClient::Call(const Context& ctx, std::string method, std::string_view path,
                                  std::string body) const {
  HttpRequest req;
  req.method = std::move(method);
  req.url = impl_->base + std::string(path);
  Result<HttpResponse> resp = Fail(Error::New("no request was sent"));
  // Credentials from a plug-in may have been revoked before they expire: on
  // a 401 the plug-in is run once more and the request sent again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto creds = impl_->Credentials(ctx, attempt > 0);
    if (!creds) {
      resp = Fail(creds.error());
      break;
    }
    req.headers = {{"Accept", "application/json"}};
    if (!creds->second.empty()) {
      req.headers.emplace_back("Authorization", std::string(creds->second.view()));
    }
    if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
    req.body = body;
    resp = creds->first->Do(ctx, req);
    // Request bodies may carry key material.
    OPENSSL_cleanse(req.body.data(), req.body.size());
    for (auto& [name, value] : req.headers) OPENSSL_cleanse(value.data(), value.size());
    if (!resp || resp->status != 401 || !impl_->config.exec) break;
  }
  OPENSSL_cleanse(body.data(), body.size());
  if (!resp) return Fail(resp.error());
  if (resp->status < 200 || resp->status > 299)
    return Fail(StatusError(*resp, req.method, req.url));
  auto doc = ParseJson(resp->body);
  if (!doc) {
    return Fail(Errorf("{} {}: the answer is not JSON: {}", req.method, req.url, doc.error()));
  }
  return doc;
}

}  // namespace varnel::kubernetes
