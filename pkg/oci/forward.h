// Wrappers that answer the image or index operations of the value they hold:
// the signed-entity views add their own operations on top and forward the
// rest. `Base` is the interface the wrapper implements (an ociimage::Image or
// ociimage::Index, or an interface derived from one).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/ociimage/image.h"

namespace varnel::oci {

template <typename Base>
class ForwardImage : public Base {
 public:
  explicit ForwardImage(ociimage::ImagePtr image) : image_(std::move(image)) {}

  Result<std::vector<ociimage::LayerPtr>> Layers() const override { return image_->Layers(); }
  Result<std::string> MediaType() const override { return image_->MediaType(); }
  Result<int64_t> Size() const override { return image_->Size(); }
  Result<ociimage::Hash> ConfigName() const override { return image_->ConfigName(); }
  Result<ociimage::ConfigFile> ConfigFile() const override { return image_->ConfigFile(); }
  Result<std::string> RawConfigFile() const override { return image_->RawConfigFile(); }
  Result<ociimage::Hash> Digest() const override { return image_->Digest(); }
  Result<ociimage::Manifest> Manifest() const override { return image_->Manifest(); }
  Result<std::string> RawManifest() const override { return image_->RawManifest(); }
  Result<ociimage::LayerPtr> LayerByDigest(const ociimage::Hash& h) const override {
    return image_->LayerByDigest(h);
  }
  Result<ociimage::LayerPtr> LayerByDiffID(const ociimage::Hash& h) const override {
    return image_->LayerByDiffID(h);
  }

  const ociimage::ImagePtr& image() const { return image_; }

 private:
  ociimage::ImagePtr image_;
};

template <typename Base>
class ForwardIndex : public Base {
 public:
  explicit ForwardIndex(ociimage::IndexPtr index) : index_(std::move(index)) {}

  Result<std::string> MediaType() const override { return index_->MediaType(); }
  Result<ociimage::Hash> Digest() const override { return index_->Digest(); }
  Result<int64_t> Size() const override { return index_->Size(); }
  Result<ociimage::IndexManifest> IndexManifest() const override { return index_->IndexManifest(); }
  Result<std::string> RawManifest() const override { return index_->RawManifest(); }
  Result<ociimage::ImagePtr> Image(const ociimage::Hash& h) const override {
    return index_->Image(h);
  }
  Result<ociimage::IndexPtr> ImageIndex(const ociimage::Hash& h) const override {
    return index_->ImageIndex(h);
  }

  const ociimage::IndexPtr& index() const { return index_; }

 private:
  ociimage::IndexPtr index_;
};

}  // namespace varnel::oci
