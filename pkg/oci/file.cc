#include "pkg/oci/file.h"

#include <utility>

#include "internal/io/reader.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/settings.h"

namespace varnel::oci {
namespace {

class layerFile final : public ForwardImage<File> {
 public:
  layerFile(SignedImagePtr img, ociimage::LayerPtr layer, FilePayload payload)
      : ForwardImage(img), signed_(std::move(img)), layer_(std::move(layer)), payload_(payload) {}

  Result<SignaturesPtr> Signatures() const override { return signed_->Signatures(); }
  Result<SignaturesPtr> Attestations() const override { return signed_->Attestations(); }
  Result<FilePtr> Attachment(const std::string& name) const override {
    return signed_->Attachment(name);
  }
  Result<std::string> FileMediaType() const override { return layer_->MediaType(); }
  Result<std::string> Payload() const override {
    auto size = layer_->Size();
    if (!size) return Fail(size.error());
    if (*size < 0) return Fail(Error::New("file layer has a negative size"));
    if (auto st = CheckSize(static_cast<uint64_t>(*size)); !st) return Fail(st.error());
    auto r = payload_ == FilePayload::kStored ? layer_->Compressed() : layer_->Uncompressed();
    if (!r) return Fail(r.error());
    return ReadAll(**r);
  }

 private:
  SignedImagePtr signed_;
  ociimage::LayerPtr layer_;
  FilePayload payload_;
};

}  // namespace

FilePtr NewLayerFile(SignedImagePtr image, ociimage::LayerPtr layer, FilePayload payload) {
  return std::make_shared<const layerFile>(std::move(image), std::move(layer), payload);
}

}  // namespace varnel::oci
