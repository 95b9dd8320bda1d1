#include "pkg/oci/empty/empty.h"

#include <utility>

#include "pkg/oci/forward.h"
#include "pkg/oci/settings.h"

namespace varnel::oci::empty {
namespace {

class emptyImage final : public ForwardImage<oci::Signatures> {
 public:
  using ForwardImage::ForwardImage;
  Result<std::vector<SignaturePtr>> Get() const override { return std::vector<SignaturePtr>(); }
};

ociimage::ImagePtr Base() {
  ociimage::ImagePtr img = ociimage::EmptyImage();
  if (DockerMediaTypes()) return img;
  // Building an empty image cannot fail: every step works on documents made
  // here.
  img = *ociimage::WithMediaType(img, ociimage::kOCIManifestSchema1);
  return *ociimage::WithConfigMediaType(img, ociimage::kOCIConfigJSON);
}

}  // namespace

SignaturesPtr Signatures() { return std::make_shared<const emptyImage>(Base()); }

bool IsEmptySet(const oci::Signatures& sigs) {
  return dynamic_cast<const emptyImage*>(&sigs) != nullptr;
}

}  // namespace varnel::oci::empty
