#include "ca/legacy_client.h"

#include <openssl/crypto.h>

#include <utility>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "signing/pkg/cryptoutils/pem.h"

namespace varnel::ca {
namespace {

constexpr uint64_t kMaxAnswerBytes = 1u << 20;

constexpr std::string_view kSigningCertPath = "/api/v1/signingCert";
constexpr std::string_view kRootCertPath = "/api/v1/rootCert";

class client final : public LegacyClient {
 public:
  client(Url base_url, const ClientOptions& options)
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
    const Url endpoint = JoinPath(baseURL_, kSigningCertPath);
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
                                         resp->StatusLine(), Quote(resp->body))));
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
    // The answers are a certificate chain in PEM: far below this.
    http.max_body_bytes = kMaxAnswerBytes;
    return http;
  }

  Url baseURL_;
  HttpClient client_;
};

}  // namespace

ClientOption WithUserAgent(std::string user_agent) {
  return [ua = std::move(user_agent)](ClientOptions& o) { o.UserAgent = ua; };
}

std::shared_ptr<const LegacyClient> NewClient(Url base_url,
                                              const std::vector<ClientOption>& opts) {
  ClientOptions options;
  for (const auto& opt : opts) opt(options);
  return std::make_shared<const client>(std::move(base_url), options);
}

}  // namespace varnel::ca
