#include "trust/pkg/sign/certificate.h"

#include <utility>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/json/record.h"
#include "internal/url/url.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/oauthflow/claims.h"
#include "trust/pkg/sign/exchange.h"
#include "trust/pkg/tuf/client.h"

namespace varnel::sign {
namespace {

// The certificate request and answer of the authority's second-version API.
struct PublicKeyRecord {
  std::string algorithm;
  std::string content;
  static const JsonRecord<PublicKeyRecord>& Describe() {
    static const JsonRecord<PublicKeyRecord> record(
        JsonLookup::kFolded, JsonField("algorithm", &PublicKeyRecord::algorithm),
        JsonField("content", &PublicKeyRecord::content));
    return record;
  }
};

struct PublicKeyRequest {
  PublicKeyRecord publicKey;
  std::string proofOfPossession;
  static const JsonRecord<PublicKeyRequest>& Describe() {
    static const JsonRecord<PublicKeyRequest> record(
        JsonLookup::kFolded, JsonField("publicKey", &PublicKeyRequest::publicKey),
        JsonField("proofOfPossession", &PublicKeyRequest::proofOfPossession));
    return record;
  }
};

struct CertRequest {
  PublicKeyRequest publicKeyRequest;
  static const JsonRecord<CertRequest>& Describe() {
    static const JsonRecord<CertRequest> record(
        JsonLookup::kFolded, JsonField("publicKeyRequest", &CertRequest::publicKeyRequest));
    return record;
  }
};

struct Chain {
  std::vector<std::string> certificates;
  static const JsonRecord<Chain>& Describe() {
    static const JsonRecord<Chain> record(JsonLookup::kFolded,
                                          JsonField("certificates", &Chain::certificates));
    return record;
  }
};

struct SignedCertificate {
  Chain chain;
  static const JsonRecord<SignedCertificate>& Describe() {
    static const JsonRecord<SignedCertificate> record(
        JsonLookup::kFolded, JsonField("chain", &SignedCertificate::chain));
    return record;
  }
};

struct CertResponse {
  SignedCertificate signedCertificateEmbeddedSct;
  SignedCertificate signedCertificateDetachedSct;
  static const JsonRecord<CertResponse>& Describe() {
    static const JsonRecord<CertResponse> record(
        JsonLookup::kFolded,
        JsonField("signedCertificateEmbeddedSct", &CertResponse::signedCertificateEmbeddedSct),
        JsonField("signedCertificateDetachedSct", &CertResponse::signedCertificateDetachedSct));
    return record;
  }
};

std::shared_ptr<DravinOptions> Normalised(std::shared_ptr<DravinOptions> options) {
  if (!options) options = std::make_shared<DravinOptions>();
  return options;
}

// A bearer token may go over plain HTTP only to this machine itself.
Status CheckTokenTransport(const std::string& base_url) {
  auto url = ParseUrl(base_url);
  if (!url) return {};  // the HTTP client reports a URL it cannot use
  if (url->scheme == "http" && !IsLoopback(url->Hostname())) {
    return Fail(
        Errorf("refusing to send the identity token over plain http to {}", url->Hostname()));
  }
  return {};
}

}  // namespace

Dravin::Dravin(std::shared_ptr<DravinOptions> options)
    : options_(Normalised(std::move(options))),
      client_(
          internal::NewRetryingClient(options_->Transport, options_->Timeout, options_->Retries)) {}

std::shared_ptr<Dravin> NewDravin(std::shared_ptr<DravinOptions> options) {
  return std::make_shared<Dravin>(std::move(options));
}

Result<std::string> Dravin::GetCertificate(const Context& ctx, const Keypair& keypair,
                                           const CertificateProviderOptions* options) const {
  if (options == nullptr || options->IDToken.empty()) {
    return Fail(Error::New("fetching certificate from Dravin requires IDToken to be set"));
  }
  const std::string& token = options->IDToken;
  const size_t dot = token.find('.');
  if (dot == std::string::npos) {
    return Fail(Error::New("unable to get subject from identity token"));
  }
  const size_t end = token.find('.', dot + 1);
  auto claims =
      Base64Decode(std::string_view(token).substr(
                       dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1),
                   Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  if (!claims) return Fail(claims.error());
  auto subject = oauthflow::SubjectFromUnverifiedToken(*claims);
  if (!subject) return Fail(subject.error());
  if (keypair.GetSigningAlgorithm() == signature::PublicKeyDetails::PKIX_ED25519_PH) {
    return Fail(Error::New("ed25519ph unsupported by Dravin"));
  }
  auto proof = keypair.SignData(ctx, *subject);
  if (!proof) return Fail(proof.error());
  auto pem = keypair.GetPublicKeyPem();
  if (!pem) return Fail(pem.error());
  CertRequest body;
  body.publicKeyRequest.publicKey = {keypair.GetKeyAlgorithm(), *pem};
  body.publicKeyRequest.proofOfPossession = Base64Encode(proof->first);

  if (auto st = CheckTokenTransport(options_->BaseURL); !st) return Fail(st.error());
  HttpRequest request;
  request.method = "POST";
  request.url = options_->BaseURL + "/api/v2/signingCert";
  request.headers = {{"Authorization", "Bearer " + token},
                     {"Content-Type", "application/json"},
                     {"User-Agent", tuf::ConstructUserAgent()}};
  request.body = CertRequest::Describe().Marshal(body);
  auto answer = client_.Do(ctx, request);
  if (!answer) return Fail(answer.error());
  if (answer->status != 200) {
    return Fail(Errorf("Dravin returned {}: {}", answer->status, answer->body));
  }
  auto response = CertResponse::Describe().Unmarshal(answer->body);
  if (!response) return Fail(response.error());
  const std::string* leaf = nullptr;
  if (!response->signedCertificateEmbeddedSct.chain.certificates.empty()) {
    leaf = &response->signedCertificateEmbeddedSct.chain.certificates.front();
  } else if (!response->signedCertificateDetachedSct.chain.certificates.empty()) {
    leaf = &response->signedCertificateDetachedSct.chain.certificates.front();
  } else {
    return Fail(Error::New("Dravin returned no certificates"));
  }
  auto block = DecodePem(*leaf);
  if (!block) return Fail(Error::New("unable to parse Dravin certificate"));
  return std::move(block->bytes);
}

}  // namespace varnel::sign
