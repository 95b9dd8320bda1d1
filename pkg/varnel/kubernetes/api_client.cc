#include "pkg/varnel/kubernetes/api_client.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/base/format.h"

namespace varnel::kubernetes {
namespace {

// TEMPORARY (stores): the HTTP client takes client certificates and keys as
// files only, while kubeconfigs usually carry them inline. Until it takes
// PEM text, inline material is written to a private directory (0700, files
// 0600) that lives as long as the client and is wiped and removed after.
class PrivateFiles {
 public:
  ~PrivateFiles() {
    for (const auto& [path, size] : files_) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        std::string zeros(size, '\0');
        (void)!::write(fd, zeros.data(), zeros.size());
        ::close(fd);
      }
      ::unlink(path.c_str());
    }
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

  Result<std::string> Write(std::string_view name, std::string_view content) {
    if (dir_.empty()) {
      std::string tmpl = std::filesystem::temp_directory_path().string() + "/varnel-kube-XXXXXX";
      if (::mkdtemp(tmpl.data()) == nullptr) {
        return Fail(Errorf("creating a private directory: {}", std::strerror(errno)));
      }
      dir_ = tmpl;
    }
    std::string path = dir_ + "/" + std::string(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(Errorf("creating {}: {}", path, std::strerror(errno)));
    files_.emplace_back(path, content.size());
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return Fail(Errorf("writing {}: {}", path, std::strerror(err)));
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::pair<std::string, size_t>> files_;
};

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
  PrivateFiles files;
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
  opts.client_cert_file = config.client_cert_file;
  opts.client_key_file = config.client_key_file;
  if (!config.client_cert_pem.empty()) {
    auto path = impl->files.Write("client.crt", config.client_cert_pem);
    if (!path) return Fail(path.error());
    opts.client_cert_file = *path;
  }
  if (!config.client_key_pem.empty()) {
    auto path = impl->files.Write("client.key", config.client_key_pem);
    if (!path) return Fail(path.error());
    opts.client_key_file = *path;
  }
  for (const std::string* file : {&opts.ca_file, &opts.client_cert_file, &opts.client_key_file}) {
    if (!file->empty() && ::access(file->c_str(), R_OK) != 0) {
      return Fail(Errorf("unable to read {}: {}", *file, std::strerror(errno)));
    }
  }
  impl->http = std::make_unique<HttpClient>(std::move(opts));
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
