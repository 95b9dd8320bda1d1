/*
 * Wraps a plain image or index so that it can be used where a signed entity is expected. The
 * forwarding bases pass calls on to the wrapped value, and the overrides here answer the
 * signature-related ones without consulting it. Children of an index are looked up in the wrapped
 * index and wrapped on request.
 */
#include "pkg/oci/signed/signed.h"

#include <utility>

#include "pkg/oci/empty/empty.h"
#include "pkg/oci/forward.h"

namespace varnel::oci::signed_ {
namespace {

class image final : public ForwardImage<SignedImage> {
 public:
  using ForwardImage::ForwardImage;
  Result<SignaturesPtr> Signatures() const override { return empty::Signatures(); }
  Result<SignaturesPtr> Attestations() const override { return empty::Signatures(); }
  // Fails for any name, unlike the two methods above, which succeed with an empty set.
  Result<FilePtr> Attachment(const std::string&) const override {
    return Fail(Error::New("unimplemented"));
  }
};

class index final : public ForwardIndex<SignedImageIndex> {
 public:
  using ForwardIndex::ForwardIndex;
  Result<SignaturesPtr> Signatures() const override { return empty::Signatures(); }
  Result<SignaturesPtr> Attestations() const override { return empty::Signatures(); }
  Result<FilePtr> Attachment(const std::string&) const override {
    return Fail(Error::New("unimplemented"));
  }
  Result<SignedImagePtr> SignedImage(const ociimage::Hash& h) const override {
    // Unqualified Image is the inherited child lookup, which hides the namespace function; the
    // wrapping call below therefore needs its signed_:: prefix.
    auto img = Image(h);
    if (!img) return Fail(img.error());
    return signed_::Image(std::move(*img));
  }
  Result<SignedImageIndexPtr> SignedIndex(const ociimage::Hash& h) const override {
    auto idx = ImageIndex(h);
    if (!idx) return Fail(idx.error());
    return signed_::ImageIndex(std::move(*idx));
  }
};

}  // namespace

SignedImagePtr Image(ociimage::ImagePtr img) {
  return std::make_shared<const image>(std::move(img));
}

SignedImageIndexPtr ImageIndex(ociimage::IndexPtr idx) {
  return std::make_shared<const index>(std::move(idx));
}

}  // namespace varnel::oci::signed_
