#include "pkg/oci/mutate/signature.h"

#include <optional>
#include <utility>

namespace varnel::oci::mutate {
namespace {

class mutatedSignature final : public oci::Signature {
 public:
  mutatedSignature(std::shared_ptr<const oci::Signature> base,
                   std::map<std::string, std::string> annotations,
                   std::optional<Certificate> cert, std::vector<Certificate> chain,
                   bool has_cert)
      : base_(std::move(base)),
        annotations_(std::move(annotations)),
        cert_(std::move(cert)),
        chain_(std::move(chain)),
        has_cert_(has_cert) {}

  Result<std::map<std::string, std::string>> Annotations() const override {
    return annotations_;
  }
  Result<std::string> Payload() const override { return base_->Payload(); }
  Result<std::string> Base64Signature() const override { return base_->Base64Signature(); }
  Result<std::string> MediaType() const override { return base_->MediaType(); }
  Result<std::optional<Certificate>> Cert() const override {
    if (!has_cert_) return base_->Cert();
    return cert_;
  }
  Result<std::vector<Certificate>> Chain() const override {
    if (!has_cert_) return base_->Chain();
    return chain_;
  }

 private:
  std::shared_ptr<const oci::Signature> base_;
  std::map<std::string, std::string> annotations_;
  std::optional<Certificate> cert_;
  std::vector<Certificate> chain_;
  bool has_cert_;
};

}  // namespace

SignatureOption WithCertChain(std::string cert_pem, std::string chain_pem) {
  return [cert = std::move(cert_pem), chain = std::move(chain_pem)](SignatureOptions& o) {
    o.has_cert = true;
    o.cert_pem = cert;
    o.chain_pem = chain;
  };
}

Result<std::shared_ptr<const oci::Signature>> Signature(
    std::shared_ptr<const oci::Signature> sig, const std::vector<SignatureOption>& opts) {
  SignatureOptions o;
  for (const auto& opt : opts) opt(o);

  auto annotations = sig->Annotations();
  if (!annotations) {
    return Fail(Errorf("could not get annotations from signature to mutate: {}",
                       annotations.error()));
  }
  std::map<std::string, std::string> ann = std::move(*annotations);

  std::optional<Certificate> cert;
  std::vector<Certificate> chain;
  if (o.has_cert) {
    auto certs = UnmarshalCertificatesFromPEM(o.cert_pem);
    if (!certs) return Fail(certs.error());
    if (!certs->empty()) cert = certs->front();
    auto chain_certs = UnmarshalCertificatesFromPEM(o.chain_pem);
    if (!chain_certs) return Fail(chain_certs.error());
    chain = std::move(*chain_certs);

    ann[kCertificateAnnotationKey] = o.cert_pem;
    if (o.chain_pem.empty()) {
      ann.erase(kChainAnnotationKey);
    } else {
      ann[kChainAnnotationKey] = o.chain_pem;
    }
  }
  return std::make_shared<const mutatedSignature>(std::move(sig), std::move(ann),
                                                  std::move(cert), std::move(chain), o.has_cert);
}

}  // namespace varnel::oci::mutate
