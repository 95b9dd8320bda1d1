#include "pkg/varnel/kubernetes/api_client.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/format.h"

namespace varnel::kubernetes {
namespace {

Error StatusError(const HttpResponse& resp, std::string_view method, const std::string& url) {
  auto detail = std::make_shared<ApiError>();
  detail->code = resp.status;
  std::string message;
  if (auto doc = ParseJson(resp.body); doc && doc->is_object()) {
    if (const JsonValue* m = doc->FindExact("message"); m && m->is_string()) message = m->text();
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
  std::string token;
  std::unique_ptr<HttpClient> http;

  ~Impl() { OPENSSL_cleanse(token.data(), token.size()); }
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
  impl->token = config.bearer_token;

  HttpClientOptions opts;
  opts.ca_pem = config.ca_pem;
  opts.ca_file = config.ca_file;
  opts.insecure = config.insecure;
  opts.user_agent = "varnel";
  // Inline material wins over files, as in kubeconfigs.
  if (!config.client_cert_pem.empty()) {
    opts.client_cert_pem = config.client_cert_pem;
  } else {
    opts.client_cert_file = config.client_cert_file;
  }
  if (!config.client_key_pem.empty()) {
    opts.client_key_pem = config.client_key_pem;
  } else {
    opts.client_key_file = config.client_key_file;
  }
  // The client holds the only copy of the key text from here on and wipes
  // it when it goes, also on the failures below.
  impl->http = std::make_unique<HttpClient>(std::move(opts));
  const HttpClientOptions& held = impl->http->options();
  for (const std::string* file : {&held.ca_file, &held.client_cert_file, &held.client_key_file}) {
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
  req.headers = {{"Accept", "application/json"}};
  if (!impl_->token.empty()) req.headers.emplace_back("Authorization", "Bearer " + impl_->token);
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  auto resp = impl_->http->Do(ctx, req);
  // Request bodies may carry key material.
  OPENSSL_cleanse(req.body.data(), req.body.size());
  for (auto& [name, value] : req.headers) OPENSSL_cleanse(value.data(), value.size());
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
