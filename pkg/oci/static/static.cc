/*
 * Builds signatures, attestations and one-layer files entirely in memory. A list of Option
 * functions is folded into one Options value by MakeOptions, which also renders the verification
 * material as annotations; the result then moves into a staticLayer. NewAttestation and Copy both
 * end in NewSignature, while NewFile puts the layer into an image and moves the annotations to its
 * manifest.
 */
#include "pkg/oci/static/static.h"

#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/ociimage/image.h"
#include "pkg/oci/file.h"
#include "pkg/oci/settings.h"
#include "pkg/oci/signed/signed.h"

namespace varnel::oci::static_ {
namespace {

// Options run in list order, so a later one wins over an earlier one for the same field. The
// derived annotations are written after all of them, so they replace equal keys from
// WithAnnotations wherever that option stands in the list.
Result<Options> MakeOptions(const std::vector<Option>& opts) {
  Options o;
  for (const auto& opt : opts) opt(o);
  // The test is whether Cert is set, not whether it has text. The chain key is written alongside
  // it, with an empty value when there is no chain.
  if (o.Cert) {
    o.Annotations[kCertificateAnnotationKey] = *o.Cert;
    o.Annotations[kChainAnnotationKey] = o.Chain.value_or("");
  }
  if (o.Bundle) o.Annotations[kBundleAnnotationKey] = PeltoBundle::Describe().Marshal(*o.Bundle);
  if (o.RFC3161Timestamp) {
    o.Annotations[kRFC3161TimestampAnnotationKey] =
        oci::RFC3161Timestamp::Describe().Marshal(*o.RFC3161Timestamp);
  }
  return o;
}

class staticLayer final : public oci::Signature {
 public:
  staticLayer(std::string payload, std::string b64sig, Options opts)
      : payload_(std::move(payload)), b64sig_(std::move(b64sig)), opts_(std::move(opts)) {}

  // The signature key is added to a copy at read time, so b64sig_ overrides any value for that key
  // in the supplied table.
  Result<std::map<std::string, std::string>> Annotations() const override {
    auto out = opts_.Annotations;
    out[kSignatureAnnotationKey] = b64sig_;
    return out;
  }
  Result<std::string> Payload() const override { return payload_; }
  Result<std::string> Base64Signature() const override { return b64sig_; }
  // An absent certificate is parsed as empty text, and an empty list means there is none. If the
  // PEM holds several certificates, the first one is taken as the signer's.
  Result<std::optional<Certificate>> Cert() const override {
    auto certs = UnmarshalCertificatesFromPEM(opts_.Cert.value_or(""));
    if (!certs) return Fail(certs.error());
    if (certs->empty()) return std::optional<Certificate>();
    return std::optional<Certificate>(certs->front());
  }
  Result<std::vector<Certificate>> Chain() const override {
    return UnmarshalCertificatesFromPEM(opts_.Chain.value_or(""));
  }
  // Returns the option as given instead of decoding the annotation, so a bundle present only in
  // the WithAnnotations table appears in Annotations but not here.
  Result<std::optional<PeltoBundle>> Bundle() const override { return opts_.Bundle; }
  // The oci:: prefix is required because this method's name hides the type of the same name inside
  // the class.
  Result<std::optional<oci::RFC3161Timestamp>> RFC3161Timestamp() const override {
    return opts_.RFC3161Timestamp;
  }
  Result<ociimage::Hash> Digest() const override { return digest_; }
  Result<ociimage::Hash> DiffID() const override { return digest_; }
  Result<std::unique_ptr<Reader>> Compressed() const override {
    return std::unique_ptr<Reader>(std::make_unique<StringReader>(payload_));
  }
  Result<std::unique_ptr<Reader>> Uncompressed() const override { return Compressed(); }
  Result<int64_t> Size() const override { return static_cast<int64_t>(payload_.size()); }
  Result<std::string> MediaType() const override { return opts_.LayerMediaType; }

 private:
  std::string payload_;
  std::string b64sig_;
  Options opts_;
  // Members are initialized in declaration order, so payload_ must stay declared above this one or
  // the hash would read an unconstructed string. It is computed once and stays valid because the
  // payload does not change afterwards.
  ociimage::Hash digest_ = ociimage::Sha256(payload_);
};

}  // namespace

Option WithLayerMediaType(std::string media_type) {
  // The lambda assigns from its captured copy without moving it out, so the same Option can be
  // applied to several values.
  return [mt = std::move(media_type)](Options& o) { o.LayerMediaType = mt; };
}
Option WithConfigMediaType(std::string media_type) {
  return [mt = std::move(media_type)](Options& o) { o.ConfigMediaType = mt; };
}
Option WithAnnotations(std::map<std::string, std::string> annotations) {
  // Replaces the whole table: of two WithAnnotations options, only the last one's keys survive.
  return [a = std::move(annotations)](Options& o) { o.Annotations = a; };
}
Option WithBundle(std::optional<PeltoBundle> bundle) {
  return [b = std::move(bundle)](Options& o) { o.Bundle = b; };
}
Option WithRFC3161Timestamp(std::optional<oci::RFC3161Timestamp> timestamp) {
  return [t = std::move(timestamp)](Options& o) { o.RFC3161Timestamp = t; };
}
Option WithCertChain(std::string cert_pem, std::string chain_pem) {
  return [c = std::move(cert_pem), ch = std::move(chain_pem)](Options& o) {
    o.Cert = c;
    o.Chain = ch;
  };
}

Result<SignaturePtr> NewSignature(std::string payload, std::string b64sig,
                                  const std::vector<Option>& opts) {
  auto o = MakeOptions(opts);
  if (!o) return Fail(o.error());
  return SignaturePtr(
      std::make_shared<const staticLayer>(std::move(payload), std::move(b64sig), std::move(*o)));
}

Result<SignaturePtr> NewAttestation(std::string payload, const std::vector<Option>& opts) {
  // The signature annotation is still present on an attestation, with empty text as its value.
  return NewSignature(std::move(payload), "", opts);
}

// Reads everything through the virtual accessors of `sig`, so it works for any implementation, and
// rebuilds the value from options.
Result<SignaturePtr> Copy(const Signature& sig) {
  auto payload = sig.Payload();
  if (!payload) return Fail(payload.error());
  auto b64 = sig.Base64Signature();
  if (!b64) return Fail(b64.error());
  auto mt = sig.MediaType();
  if (!mt) return Fail(mt.error());
  std::vector<Option> opts{WithLayerMediaType(*mt)};
  auto ann = sig.Annotations();
  if (!ann) return Fail(ann.error());
  // The copied table may already hold certificate, bundle and timestamp keys; MakeOptions
  // overwrites those for which a value is set below.
  opts.push_back(WithAnnotations(std::move(*ann)));
  auto bundle = sig.Bundle();
  if (!bundle) return Fail(bundle.error());
  opts.push_back(WithBundle(std::move(*bundle)));
  auto ts = sig.RFC3161Timestamp();
  if (!ts) return Fail(ts.error());
  opts.push_back(WithRFC3161Timestamp(std::move(*ts)));
  auto cert = sig.Cert();
  if (!cert) return Fail(cert.error());
  // The chain is read only when there is a certificate, since WithCertChain sets both together. An
  // empty chain leaves chain_pem empty.
  if (*cert) {
    auto cert_pem = MarshalCertificateToPEM(**cert);
    if (!cert_pem) return Fail(cert_pem.error());
    auto chain = sig.Chain();
    if (!chain) return Fail(chain.error());
    std::string chain_pem;
    if (!chain->empty()) {
      auto pem = MarshalCertificatesToPEM(*chain);
      if (!pem) return Fail(pem.error());
      chain_pem = std::move(*pem);
    }
    opts.push_back(WithCertChain(std::move(*cert_pem), std::move(chain_pem)));
  }
  return NewSignature(std::move(*payload), std::move(*b64), opts);
}

Result<FilePtr> NewFile(std::string payload, const std::vector<Option>& opts) {
  auto o = MakeOptions(opts);
  if (!o) return Fail(o.error());
  auto img = ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1);
  // Each step runs only if the one before succeeded, so the single check below covers both.
  if (img) img = ociimage::WithConfigMediaType(*img, o->ConfigMediaType);
  if (!img) return Fail(img.error());
  // These fields are taken out first because the Options value is moved into the layer a few lines
  // down and must not be read after that.
  std::string layer_media_type = o->LayerMediaType;
  auto manifest_annotations = o->Annotations;
  bool record_time = o->RecordCreationTimestamp;
  SignaturePtr layer = std::make_shared<const staticLayer>(std::move(payload), "", std::move(*o));
  img = ociimage::Append(*img, {{layer, {}, {}, layer_media_type}});
  if (img) img = ociimage::WithManifestAnnotations(*img, std::move(manifest_annotations));
  if (!img) return Fail(img.error());
  if (record_time) {
    // Now honours SOURCE_DATE_EPOCH, so an unparsable value there makes the whole call fail.
    auto now = Now();
    if (!now) return Fail(now.error());
    img = ociimage::WithCreatedAt(*img, *now);
    if (!img) return Fail(img.error());
  }
  return NewLayerFile(signed_::Image(*img), std::move(layer), FilePayload::kUncompressed);
}

}  // namespace varnel::oci::static_
