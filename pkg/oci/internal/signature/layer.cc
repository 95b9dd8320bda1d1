/*
 * Pairs a layer of a signature image with its manifest descriptor and serves the two as one
 * signature object. Bytes, sizes and media type come from the layer, while the signature,
 * certificate and chain are read from the descriptor's annotations when asked for, so a malformed
 * certificate fails just the call that parses it. List compares the counts first, then joins
 * layers and descriptors by position and builds the objects through New.
 */
#include "pkg/oci/internal/signature/layer.h"

#include <utility>

#include "internal/base/format.h"
#include "internal/io/reader.h"
#include "pkg/oci/settings.h"

namespace varnel::oci::signature {
namespace {

class sigLayer final : public oci::Signature {
 public:
  sigLayer(ociimage::LayerPtr layer, ociimage::Descriptor desc)
      : layer_(std::move(layer)), desc_(std::move(desc)) {}

  Result<std::map<std::string, std::string>> Annotations() const override {
    return desc_.Annotations;
  }

  Result<std::string> Payload() const override {
    auto size = layer_->Size();
    if (!size) return Fail(size.error());
    if (*size < 0) return Fail(Errorf("signature layer {}: negative size", desc_.Digest.String()));
    // The negative check has to come first, because the cast would turn -1 into
    // 18446744073709551615. Both checks run before Compressed(), so a refused payload never opens
    // the layer.
    if (auto st = CheckSize(static_cast<uint64_t>(*size)); !st) return Fail(st.error());
    auto r = layer_->Compressed();
    if (!r) return Fail(r.error());
    // The length is the layer's own, the digest is the descriptor's: bytes that differ from what
    // the manifest names fail in ReadAll even if the layer reports a matching size.
    auto verified = ociimage::VerifyingReader::New(std::move(*r), desc_.Digest, *size);
    if (!verified) return Fail(verified.error());
    return ReadAll(**verified);
  }

  // An annotation that is present but empty is returned as an empty string; an absent key is the
  // error.
  Result<std::string> Base64Signature() const override {
    auto it = desc_.Annotations.find(kSignatureAnnotationKey);
    if (it == desc_.Annotations.end()) {
      return Fail(Errorf("signature layer {} is missing {} annotation", desc_.Digest.String(),
                         Quote(kSignatureAnnotationKey)));
    }
    return it->second;
  }

  Result<std::optional<Certificate>> Cert() const override {
    auto it = desc_.Annotations.find(kCertificateAnnotationKey);
    if (it == desc_.Annotations.end() || it->second.empty()) return std::optional<Certificate>();
    auto certs = UnmarshalCertificatesFromPEM(it->second);
    if (!certs) return Fail(certs.error());
    // Text that parses but holds no certificate, such as white space, counts as having none. With
    // several certificates the first is taken.
    if (certs->empty()) return std::optional<Certificate>();
    return std::optional<Certificate>(certs->front());
  }

  Result<std::vector<Certificate>> Chain() const override {
    auto it = desc_.Annotations.find(kChainAnnotationKey);
    if (it == desc_.Annotations.end() || it->second.empty()) return std::vector<Certificate>();
    return UnmarshalCertificatesFromPEM(it->second);
  }

  Result<ociimage::Hash> Digest() const override { return layer_->Digest(); }
  Result<ociimage::Hash> DiffID() const override { return layer_->DiffID(); }
  Result<std::unique_ptr<Reader>> Compressed() const override { return layer_->Compressed(); }
  Result<std::unique_ptr<Reader>> Uncompressed() const override { return layer_->Uncompressed(); }
  Result<int64_t> Size() const override { return layer_->Size(); }
  Result<std::string> MediaType() const override { return layer_->MediaType(); }

 private:
  ociimage::LayerPtr layer_;
  ociimage::Descriptor desc_;
};

}  // namespace

SignaturePtr New(ociimage::LayerPtr layer, ociimage::Descriptor desc) {
  return std::make_shared<const sigLayer>(std::move(layer), std::move(desc));
}

Result<std::vector<SignaturePtr>> List(const ociimage::Image& image) {
  auto m = image.Manifest();
  if (!m) return Fail(m.error());
  if (static_cast<int64_t>(m->Layers.size()) > kMaxLayers) {
    return Fail(NewMaxLayersExceeded(static_cast<int64_t>(m->Layers.size()), kMaxLayers));
  }
  // One pass over the manifest rather than a lookup by digest per layer.
  auto layers = image.Layers();
  if (!layers) return Fail(layers.error());
  // The loop below indexes both lists with the same i, so unequal lengths would read past the end
  // of the shorter one.
  if (layers->size() != m->Layers.size()) {
    return Fail(
        Errorf("signature set lists {} layers, image has {}", m->Layers.size(), layers->size()));
  }
  std::vector<SignaturePtr> out;
  out.reserve(layers->size());
  for (size_t i = 0; i < layers->size(); ++i) out.push_back(New((*layers)[i], m->Layers[i]));
  return out;
}

}  // namespace varnel::oci::signature
