// The image model: layers, images and indexes as read-only values, built in
// memory or read from a store (an OCI layout, a registry). Values never
// change once built; the mutation helpers return new values that share the
// layers of the old one.
//
// Images and indexes read from a store keep their manifest and config as the
// bytes stored, so their digests survive a copy. Images built here write
// their documents with the fixed member order of manifest.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "internal/ociimage/digest.h"
#include "internal/ociimage/manifest.h"

namespace varnel::ociimage {

class Layer {
 public:
  virtual ~Layer() = default;
  // Digest and size of the bytes as stored.
  virtual Result<Hash> Digest() const = 0;
  // Digest of the uncompressed content.
  virtual Result<Hash> DiffID() const = 0;
  // A fresh stream over the stored bytes, or the uncompressed content.
  virtual Result<std::unique_ptr<Reader>> Compressed() const = 0;
  virtual Result<std::unique_ptr<Reader>> Uncompressed() const = 0;
  virtual Result<int64_t> Size() const = 0;
  virtual Result<std::string> MediaType() const = 0;
};

using LayerPtr = std::shared_ptr<const Layer>;

class Image {
 public:
  virtual ~Image() = default;
  virtual Result<std::vector<LayerPtr>> Layers() const = 0;
  virtual Result<std::string> MediaType() const = 0;
  // Size of the raw manifest.
  virtual Result<int64_t> Size() const = 0;
  // Digest of the raw config.
  virtual Result<Hash> ConfigName() const = 0;
  virtual Result<ociimage::ConfigFile> ConfigFile() const = 0;
  virtual Result<std::string> RawConfigFile() const = 0;
  // Digest of the raw manifest.
  virtual Result<Hash> Digest() const = 0;
  virtual Result<ociimage::Manifest> Manifest() const = 0;
  virtual Result<std::string> RawManifest() const = 0;
  // The layer of that digest; the config digest gives the config blob as a
  // layer, so that a copy can move it like any other blob.
  virtual Result<LayerPtr> LayerByDigest(const Hash& digest) const = 0;
  virtual Result<LayerPtr> LayerByDiffID(const Hash& diff_id) const = 0;
};

using ImagePtr = std::shared_ptr<const Image>;

class Index {
 public:
  virtual ~Index() = default;
  virtual Result<std::string> MediaType() const = 0;
  virtual Result<Hash> Digest() const = 0;
  virtual Result<int64_t> Size() const = 0;
  virtual Result<ociimage::IndexManifest> IndexManifest() const = 0;
  virtual Result<std::string> RawManifest() const = 0;
  // The child image or index of that digest.
  virtual Result<ImagePtr> Image(const Hash& digest) const = 0;
  virtual Result<std::shared_ptr<const Index>> ImageIndex(const Hash& digest) const = 0;
};

using IndexPtr = std::shared_ptr<const Index>;

// An image whose operations all follow from its raw manifest, its raw config
// and a way to open the layer of a descriptor. Store-backed images derive
// from it.
class ManifestImage : public Image {
 public:
  Result<std::vector<LayerPtr>> Layers() const override;
  Result<std::string> MediaType() const override;
  Result<int64_t> Size() const override;
  Result<Hash> ConfigName() const override;
  Result<ociimage::ConfigFile> ConfigFile() const override;
  Result<Hash> Digest() const override;
  Result<ociimage::Manifest> Manifest() const override;
  Result<LayerPtr> LayerByDigest(const Hash& digest) const override;
  Result<LayerPtr> LayerByDiffID(const Hash& diff_id) const override;

 protected:
  // The layer described by `desc` (a manifest layer, or the config);
  // `diff_id` is the config's word on its uncompressed digest, if any.
  virtual Result<LayerPtr> LayerFor(const Descriptor& desc,
                                    const std::optional<Hash>& diff_id) const = 0;
};

// An index whose operations follow from its raw manifest, held as received;
// a manifest without a media type is an OCI index. Store-backed indexes
// derive from it and add their children.
class ManifestIndex : public Index {
 public:
  explicit ManifestIndex(std::string raw) : raw_(std::move(raw)) {}
  Result<std::string> MediaType() const override;
  Result<Hash> Digest() const override;
  Result<int64_t> Size() const override;
  Result<ociimage::IndexManifest> IndexManifest() const override;
  Result<std::string> RawManifest() const override;

 private:
  std::string raw_;
};

// Layers.
// The bytes as stored under `media_type`; for a gzip media type the diff ID
// is found by decompressing.
LayerPtr LayerFromBytes(std::string stored, std::string media_type);
// Compresses `content` with gzip.
Result<LayerPtr> GzipLayerFromBytes(std::string_view content, std::string media_type = kOCILayer);
// A layer whose stored bytes come from `open` each time; every read checks
// them against `desc` (size and digest). `diff_id`, when given, saves
// decompressing for DiffID.
using BlobOpener = std::function<Result<std::unique_ptr<Reader>>()>;
LayerPtr LayerFromStream(BlobOpener open, Descriptor desc, std::optional<Hash> diff_id = {});

// gzip through zlib.
Result<std::string> Gzip(std::string_view content);
// A stream of the decompressed bytes of `inner`; errors read "gzip: ...".
std::unique_ptr<Reader> GunzipReader(std::unique_ptr<Reader> inner);

// Building images.
// An image with no layers: Docker manifest and config media types, a
// config with a root file system of type "layers" and no diff IDs.
ImagePtr EmptyImage();
// An index with no manifests, media type of an OCI index.
IndexPtr EmptyIndex();

struct Addendum {
  LayerPtr Layer;
  std::map<std::string, std::string> Annotations;
  std::optional<ociimage::History> History;
  // Overrides the layer's own media type in the manifest when not empty.
  std::string MediaType;
};

// The image with the layers appended: each descriptor carries its
// addendum's annotations, the config's diff IDs (and history) grow with it.
Result<ImagePtr> Append(const ImagePtr& base, const std::vector<Addendum>& adds);
Result<ImagePtr> WithMediaType(const ImagePtr& base, std::string media_type);
Result<ImagePtr> WithConfigMediaType(const ImagePtr& base, std::string media_type);
// Sets the manifest's subject: the image becomes a referrer of `subject`.
Result<ImagePtr> WithSubject(const ImagePtr& base, Descriptor subject);
// Replaces the manifest's annotations.
Result<ImagePtr> WithManifestAnnotations(const ImagePtr& base,
                                         std::map<std::string, std::string> annotations);
// Sets the config's creation time.
Result<ImagePtr> WithCreatedAt(const ImagePtr& base, std::chrono::system_clock::time_point t);
// Replaces the config (the manifest's config descriptor follows it).
Result<ImagePtr> WithConfigFile(const ImagePtr& base, const ociimage::ConfigFile& config);

struct IndexAddendum {
  std::variant<ImagePtr, IndexPtr> Add;
  // Annotations and platform of the new entry.
  std::map<std::string, std::string> Annotations;
  std::optional<ociimage::Platform> Platform;
};
Result<IndexPtr> AppendManifests(const IndexPtr& base, const std::vector<IndexAddendum>& adds);
Result<IndexPtr> WithIndexMediaType(const IndexPtr& base, std::string media_type);
// Replaces the index manifest's annotations.
Result<IndexPtr> WithIndexAnnotations(const IndexPtr& base,
                                      std::map<std::string, std::string> annotations);

// The descriptor of an image or index as an index entry lists it.
Result<Descriptor> DescriptorOf(const Image& image);
Result<Descriptor> DescriptorOf(const Index& index);

}  // namespace varnel::ociimage
