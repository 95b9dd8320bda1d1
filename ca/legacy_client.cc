#include "ca/legacy_client.h"

#include <openssl/crypto.h>

#include <utility>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "signing/pkg/cryptoutils/pem.h"

namespace varnel::ca {
namespace {

constexpr std::string_view kSigningCertPath = "/api/v1/signingCert";
constexpr std::string_view kRootCertPath = "/api/v1/rootCert";

// The reason phrase of the usual status codes, for the "returned" message.
std::string_view StatusText(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string StatusLine(int code) {
  std::string_view text = StatusText(code);
  if (text.empty()) return fmt::format("{}", code);
  return fmt::format("{} {}", code, text);
}

class client final : public LegacyClient {
 public:
  client(BaseURL base_url, const ClientOptions& options)
      : baseURL_(std::move(base_url)), client_(MakeHttpOptions(options)) {}

  Result<RootResponse> RootCert(const Context& ctx) const override {
    const std::string endpoint = JoinPath(baseURL_, kRootCertPath).String();
    HttpRequest req;
    req.method = "GET";
    req.url = endpoint;
    auto resp = client_.Do(ctx, req);
    if (!resp) return Fail(resp.error());
    if (resp->status != 200) return Fail(Error::New(resp->body));
    return RootResponse{std::move(resp->body)};
  }

  Result<CertificateResponse> SigningCert(const Context& ctx, const CertificateRequest& request,
                                          std::string_view identity_token) const override {
    const BaseURL endpoint = JoinPath(baseURL_, kSigningCertPath);
    HttpRequest req;
    req.method = "POST";
    req.url = endpoint.String();
    req.body = MarshalCertificateRequest(request);
    // The token goes into a header only; it never reaches an error text (a
    // token with a line break is refused by the HTTP client before sending).
    std::string authorization = "Bearer ";
    authorization.append(identity_token);
    req.headers = {{"Authorization", std::move(authorization)},
                   {"Content-Type", "application/json"}};

    auto resp = client_.Do(ctx, req);
    OPENSSL_cleanse(req.headers[0].second.data(), req.headers[0].second.size());
    if (!resp) return Fail(Errorf("client: {}", resp.error()));
    if (resp->status != 201) {
      // A password in the base URL is not repeated in the message.
      return Fail(Error::New(fmt::format("POST {} returned {}: {}", endpoint.Redacted(),
                                         StatusLine(resp->status), Quote(resp->body))));
    }

    CertificateResponse out;
    if (auto sct = resp->Header("SCT"); sct && !sct->empty()) {
      auto decoded = Base64Decode(*sct);
      if (!decoded) return Fail(Errorf("decode: {}", decoded.error()));
      out.SCT = std::move(*decoded);
    }

    std::string_view rest;
    auto block = DecodePem(resp->body, &rest);
    if (!block) return Fail(Error::New("did not find a cert from Dravin"));
    out.CertPEM = EncodePem(block->type, block->bytes);
    out.ChainPEM = std::string(rest);
    return out;
  }

 private:
  static HttpClientOptions MakeHttpOptions(const ClientOptions& options) {
    HttpClientOptions http;
    http.user_agent = options.UserAgent;
    return http;
  }

  BaseURL baseURL_;
  HttpClient client_;
};

}  // namespace

ClientOption WithUserAgent(std::string user_agent) {
  return [ua = std::move(user_agent)](ClientOptions& o) { o.UserAgent = ua; };
}

std::shared_ptr<const LegacyClient> NewClient(BaseURL base_url,
                                              const std::vector<ClientOption>& opts) {
  ClientOptions options;
  for (const auto& opt : opts) opt(options);
  return std::make_shared<const client>(std::move(base_url), options);
}

}  // namespace varnel::ca
