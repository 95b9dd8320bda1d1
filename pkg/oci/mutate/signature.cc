/*
 * Derives a signature from a given one with some of its parts replaced. The options only fill a
 * SignatureOptions; Signature then settles the annotation table, parses the certificate PEM and
 * hands everything to sigWrapper. The wrapper answers from its overrides where they are set and
 * asks the wrapped signature otherwise. A replaced bundle, timestamp or certificate is kept both
 * as a typed value and as an annotation, and the two must be set together so that readers of
 * either see the same thing.
 */
#include "pkg/oci/mutate/signature.h"

#include <optional>
#include <utility>

namespace varnel::oci::mutate {
namespace {

// Shares ownership of the wrapped signature and does not change after construction.
class sigWrapper final : public oci::Signature {
 public:
  sigWrapper(std::shared_ptr<const oci::Signature> wrapped,
             std::map<std::string, std::string> annotations, std::optional<PeltoBundle> bundle,
             std::optional<oci::RFC3161Timestamp> timestamp, std::optional<Certificate> cert,
             std::optional<std::vector<Certificate>> chain, std::string media_type)
      : wrapped_(std::move(wrapped)),
        annotations_(std::move(annotations)),
        bundle_(std::move(bundle)),
        timestamp_(std::move(timestamp)),
        cert_(std::move(cert)),
        chain_(std::move(chain)),
        media_type_(std::move(media_type)) {}

  // No fallback here: the table is already complete, including whatever was taken over from the
  // wrapped signature.
  Result<std::map<std::string, std::string>> Annotations() const override { return annotations_; }
  Result<std::optional<Certificate>> Cert() const override {
    if (cert_) return cert_;
    return wrapped_->Cert();
  }
  // A chain that is set but empty is an answer of its own. Falling back in that case would pair a
  // new certificate with the old chain.
  Result<std::vector<Certificate>> Chain() const override {
    if (chain_) return *chain_;
    return wrapped_->Chain();
  }
  Result<std::optional<PeltoBundle>> Bundle() const override {
    if (bundle_) return bundle_;
    return wrapped_->Bundle();
  }
  Result<std::optional<oci::RFC3161Timestamp>> RFC3161Timestamp() const override {
    if (timestamp_) return timestamp_;
    return wrapped_->RFC3161Timestamp();
  }
  Result<std::string> MediaType() const override {
    if (!media_type_.empty()) return media_type_;
    return wrapped_->MediaType();
  }

  // The content is not replaceable, so digests and size go on describing the wrapped signature's
  // bytes.
  Result<std::string> Payload() const override { return wrapped_->Payload(); }
  Result<std::string> Base64Signature() const override { return wrapped_->Base64Signature(); }
  Result<std::string> SignatureBytes() const override { return wrapped_->SignatureBytes(); }
  Result<ociimage::Hash> Digest() const override { return wrapped_->Digest(); }
  Result<ociimage::Hash> DiffID() const override { return wrapped_->DiffID(); }
  Result<std::unique_ptr<Reader>> Compressed() const override { return wrapped_->Compressed(); }
  Result<std::unique_ptr<Reader>> Uncompressed() const override { return wrapped_->Uncompressed(); }
  Result<int64_t> Size() const override { return wrapped_->Size(); }

 private:
  std::shared_ptr<const oci::Signature> wrapped_;
  std::map<std::string, std::string> annotations_;
  std::optional<PeltoBundle> bundle_;
  std::optional<oci::RFC3161Timestamp> timestamp_;
  std::optional<Certificate> cert_;
  // Set when a certificate was given: its chain, possibly empty.
  std::optional<std::vector<Certificate>> chain_;
  std::string media_type_;
};

// The keys whose values follow the given signature when the caller hands
// over a fresh annotation table.
constexpr const char* kCarriedKeys[] = {kBundleAnnotationKey, kCertificateAnnotationKey,
                                        kChainAnnotationKey, kRFC3161TimestampAnnotationKey};

}  // namespace

// Keeps the PEM text only; parsing waits until Signature runs, which is where bad PEM is reported.
// The chain is used only together with a non-empty certificate.
SignatureOption WithCertChain(std::string cert_pem, std::string chain_pem) {
  return [cert = std::move(cert_pem), chain = std::move(chain_pem)](SignatureOptions& o) {
    o.cert = cert;
    o.chain = chain;
  };
}

SignatureOption WithBundle(PeltoBundle bundle) {
  return [b = std::move(bundle)](SignatureOptions& o) { o.bundle = b; };
}

SignatureOption WithRFC3161Timestamp(oci::RFC3161Timestamp timestamp) {
  return [t = std::move(timestamp)](SignatureOptions& o) { o.rfc3161Timestamp = t; };
}

// The given signature must not be null. Options run in order, so a later one overwrites what an
// earlier one set.
Result<std::shared_ptr<const oci::Signature>> Signature(std::shared_ptr<const oci::Signature> sig,
                                                        const std::vector<SignatureOption>& opts) {
  SignatureOptions o;
  for (const auto& opt : opts) opt(o);

  auto annotations = sig->Annotations();
  if (!annotations) {
    return Fail(
        Errorf("could not get annotations from signature to mutate: {}", annotations.error()));
  }
  std::map<std::string, std::string> ann;
  if (!o.annotations) {
    ann = std::move(*annotations);
  } else {
    ann = *o.annotations;
    auto own = annotations->find(kSignatureAnnotationKey);
    // The signature text comes from the given signature even if the caller's table has its own
    // entry; it is empty when the given signature has none.
    ann[kSignatureAnnotationKey] = own == annotations->end() ? "" : own->second;
    for (const char* key : kCarriedKeys) {
      if (auto it = annotations->find(key); it != annotations->end()) {
        ann[key] = it->second;
      } else {
        // A carried key that the given signature lacks is removed: a bundle entry in the caller's
        // table, for example, does not survive unless the given signature has one too.
        ann.erase(key);
      }
    }
  }

  // These writes have to follow the loop above, which would otherwise overwrite or erase the new
  // values.
  if (o.bundle) ann[kBundleAnnotationKey] = PeltoBundle::Describe().Marshal(*o.bundle);
  if (o.rfc3161Timestamp) {
    ann[kRFC3161TimestampAnnotationKey] =
        oci::RFC3161Timestamp::Describe().Marshal(*o.rfc3161Timestamp);
  }

  std::optional<Certificate> cert;
  std::optional<std::vector<Certificate>> chain;
  if (!o.cert.empty()) {
    auto certs = UnmarshalCertificatesFromPEM(o.cert);
    if (!certs) return Fail(certs.error());
    // White space or other text without a PEM block leaves nothing to use.
    if (certs->empty()) return Fail(Error::New("no certificate found in the certificate PEM"));
    cert = certs->front();
    ann[kCertificateAnnotationKey] = o.cert;
    // The old chain belongs to the old certificate, so it goes even when no new chain is given.
    ann.erase(kChainAnnotationKey);
    // Set before the chain text is looked at, so a certificate without a chain answers an empty
    // one.
    chain.emplace();
    if (!o.chain.empty()) {
      auto chain_certs = UnmarshalCertificatesFromPEM(o.chain);
      if (!chain_certs) return Fail(chain_certs.error());
      *chain = std::move(*chain_certs);
      ann[kChainAnnotationKey] = o.chain;
    }
  }
  // The options are moved from only here, after their annotations have been marshalled.
  return std::make_shared<const sigWrapper>(std::move(sig), std::move(ann), std::move(o.bundle),
                                            std::move(o.rfc3161Timestamp), std::move(cert),
                                            std::move(chain), std::move(o.mediaType));
}

}  // namespace varnel::oci::mutate
