/*
 * Implements images, indexes and layers on top of their raw documents. Digests and sizes of images
 * and indexes are taken from the raw manifest bytes, not from a re-encoded form. Nothing is
 * changed in place: a mutation opens an existing image into Parts, edits them and builds a new
 * in-memory image. Indexes follow the same path with a map of children. Layers come from memory or
 * from a blob opener, and gzip data is unpacked through zlib as it is read.
 */
#include "internal/ociimage/image.h"

#include <zlib.h>

#include <utility>

namespace varnel::ociimage {
namespace {

// A layer held in memory: the stored bytes, their digest, and the digest of
// the uncompressed content.
class BytesLayer final : public Layer {
 public:
  // stored_ must stay declared before digest_, because digest_ is computed from the member and not
  // from the parameter, which has been moved from by then.
  BytesLayer(std::string stored, std::string media_type, std::optional<Hash> diff_id)
      : stored_(std::move(stored)),
        media_type_(std::move(media_type)),
        digest_(Sha256(stored_)),
        diff_id_(std::move(diff_id)) {}

  Result<Hash> Digest() const override { return digest_; }
  // Prefers the diff ID given at construction. Without one, an uncompressed layer's diff ID is its
  // own digest, and a gzip layer is unpacked and hashed again on each call.
  Result<Hash> DiffID() const override {
    if (diff_id_) return *diff_id_;
    if (!IsGzipMediaType(media_type_)) return digest_;
    auto r = Uncompressed();
    if (!r) return Fail(r.error());
    return Sha256Of(**r);
  }
  Result<std::unique_ptr<Reader>> Compressed() const override {
    return std::make_unique<StringReader>(stored_);
  }
  Result<std::unique_ptr<Reader>> Uncompressed() const override {
    auto r = std::make_unique<StringReader>(stored_);
    if (IsGzipMediaType(media_type_)) return GunzipReader(std::move(r));
    return r;
  }
  Result<int64_t> Size() const override { return static_cast<int64_t>(stored_.size()); }
  Result<std::string> MediaType() const override { return media_type_; }

 private:
  std::string stored_;
  std::string media_type_;
  Hash digest_;
  std::optional<Hash> diff_id_;
};

// A layer whose bytes are fetched on demand. Digest, size and media type come from the descriptor
// without opening the blob. Each read calls open_ again, so the opener has to work more than once.
class StreamLayer final : public Layer {
 public:
  StreamLayer(BlobOpener open, Descriptor desc, std::optional<Hash> diff_id)
      : open_(std::move(open)), desc_(std::move(desc)), diff_id_(std::move(diff_id)) {}

  Result<Hash> Digest() const override { return desc_.Digest; }
  Result<Hash> DiffID() const override {
    if (diff_id_) return *diff_id_;
    if (!IsGzipMediaType(desc_.MediaType)) return desc_.Digest;
    auto r = Uncompressed();
    if (!r) return Fail(r.error());
    return Sha256Of(**r);
  }
  Result<std::unique_ptr<Reader>> Compressed() const override {
    auto r = open_();
    if (!r) return Fail(r.error());
    // The opened blob is held to the descriptor's digest and size; an algorithm other than sha256
    // fails here, before a byte is read.
    auto v = VerifyingReader::New(std::move(*r), desc_.Digest, desc_.Size);
    if (!v) return Fail(v.error());
    return std::unique_ptr<Reader>(std::move(*v));
  }
  Result<std::unique_ptr<Reader>> Uncompressed() const override {
    auto r = Compressed();
    if (!r) return Fail(r.error());
    if (IsGzipMediaType(desc_.MediaType)) return GunzipReader(std::move(*r));
    return r;
  }
  Result<int64_t> Size() const override { return desc_.Size; }
  Result<std::string> MediaType() const override { return desc_.MediaType; }

 private:
  BlobOpener open_;
  Descriptor desc_;
  std::optional<Hash> diff_id_;
};

// Unpacks gzip data on the fly: compressed bytes are pulled from inner_ into in_, and zlib writes
// straight into the caller's buffer. A failed setup is kept in ok_ and reported by Read, as a
// constructor has no Result to return.
class GunzipStream final : public Reader {
 public:
  explicit GunzipStream(std::unique_ptr<Reader> inner)
      : inner_(std::move(inner)), in_(32 * 1024, '\0') {
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GunzipStream() override {
    if (ok_) inflateEnd(&zs_);
  }

  Result<size_t> Read(char* buffer, size_t size) override {
    if (!ok_) return Fail(Error::New("gzip: cannot initialise the decompressor"));
    if (size == 0 || finished_) return 0;
    zs_.next_out = reinterpret_cast<Bytef*>(buffer);
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    // One pass may take in bytes, such as the gzip header, and yield nothing. Returning 0 then
    // would look like the end of the data, so the loop goes on until there is output, an end or an
    // error.
    for (;;) {
      // next_in points into in_, so the buffer is refilled only once zlib has used up all of it.
      if (zs_.avail_in == 0 && !input_done_) {
        auto n = inner_->Read(in_.data(), in_.size());
        if (!n) return Fail(n.error());
        if (*n == 0) {
          input_done_ = true;
        } else {
          zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
          zs_.avail_in = static_cast<uInt>(*n);
        }
      }
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = size - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        finished_ = true;
        return produced;
      }
      // Z_BUF_ERROR only says that no progress was possible this time, which more input can cure;
      // the other codes caught here end the read.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return Fail(Errorf("gzip: {}", zs_.msg != nullptr ? zs_.msg : "invalid data"));
      }
      if (produced > 0) return produced;
      // The input ran out before the gzip trailer, so the stream is truncated. Output is handed
      // over first, and this error then comes with the next call.
      if (input_done_ && zs_.avail_in == 0) return Fail(Error::New("gzip: unexpected end of data"));
    }
  }

 private:
  std::unique_ptr<Reader> inner_;
  std::string in_;
  z_stream zs_{};
  bool ok_ = false;
  bool input_done_ = false;
  bool finished_ = false;
};

// An image built in memory: its documents as written, and its layers by
// digest.
class MemoryImage final : public ManifestImage {
 public:
  MemoryImage(std::string raw_manifest, std::string raw_config,
              std::map<std::string, LayerPtr> layers)
      : raw_manifest_(std::move(raw_manifest)),
        raw_config_(std::move(raw_config)),
        layers_(std::move(layers)) {}

  Result<std::string> RawManifest() const override { return raw_manifest_; }
  Result<std::string> RawConfigFile() const override { return raw_config_; }

 protected:
  // Layers are found by the digest in the descriptor, and the diff ID passed in is not used.
  // LayerByDigest may also ask for the config, which has no entry of its own, so its raw bytes are
  // then wrapped as a layer.
  Result<LayerPtr> LayerFor(const Descriptor& desc, const std::optional<Hash>&) const override {
    auto it = layers_.find(desc.Digest.String());
    if (it != layers_.end()) return it->second;
    auto config = ConfigName();
    if (config && *config == desc.Digest) return LayerFromBytes(raw_config_, desc.MediaType);
    return Fail(Errorf("image has no layer {}", desc.Digest.String()));
  }

 private:
  std::string raw_manifest_;
  std::string raw_config_;
  std::map<std::string, LayerPtr> layers_;
};

// Children of both kinds share one map keyed by digest string. Asking for an image where the
// digest belongs to an index, or the other way round, fails as if there were no entry.
class MemoryIndex final : public ManifestIndex {
 public:
  MemoryIndex(std::string raw, std::map<std::string, std::variant<ImagePtr, IndexPtr>> children)
      : ManifestIndex(std::move(raw)), children_(std::move(children)) {}

  Result<ImagePtr> Image(const Hash& digest) const override {
    auto it = children_.find(digest.String());
    if (it == children_.end() || !std::holds_alternative<ImagePtr>(it->second)) {
      return Fail(Errorf("no child image with digest {} in index", digest.String()));
    }
    return std::get<ImagePtr>(it->second);
  }
  Result<IndexPtr> ImageIndex(const Hash& digest) const override {
    auto it = children_.find(digest.String());
    if (it == children_.end() || !std::holds_alternative<IndexPtr>(it->second)) {
      return Fail(Errorf("no child index with digest {} in index", digest.String()));
    }
    return std::get<IndexPtr>(it->second);
  }

  const std::map<std::string, std::variant<ImagePtr, IndexPtr>>& children() const {
    return children_;
  }

 private:
  std::map<std::string, std::variant<ImagePtr, IndexPtr>> children_;
};

// The parts of an image that a mutation changes, read from any image.
struct Parts {
  ociimage::Manifest manifest;
  ociimage::ConfigFile config;
  std::string raw_config;
  // Tells Build to write raw_config anew from config. While it is false the original bytes are
  // kept, so the config digest survives changes that touch only the manifest.
  bool config_changed = false;
  std::map<std::string, LayerPtr> layers;
};

// Reads the documents and the layer list up front, so an image whose config can't be parsed or
// whose layers can't be listed is refused before a change starts.
Result<Parts> Open(const Image& image) {
  Parts p;
  auto m = image.Manifest();
  if (!m) return Fail(m.error());
  p.manifest = std::move(*m);
  auto raw = image.RawConfigFile();
  if (!raw) return Fail(raw.error());
  p.raw_config = std::move(*raw);
  auto c = ParseConfigFile(p.raw_config);
  if (!c) return Fail(c.error());
  p.config = std::move(*c);
  auto layers = image.Layers();
  if (!layers) return Fail(layers.error());
  for (const auto& l : *layers) {
    auto d = l->Digest();
    if (!d) return Fail(d.error());
    // A layer listed twice ends up as one entry here, while the manifest keeps both descriptors.
    p.layers[d->String()] = l;
  }
  return p;
}

// The order matters: the config bytes are settled first, then their digest and size go into the
// manifest, and only then is the manifest written, since its text contains both.
ImagePtr Build(Parts p) {
  if (p.config_changed) {
    p.raw_config = ConfigFile::Describe().Marshal(p.config);
  }
  p.manifest.Config.Digest = Sha256(p.raw_config);
  p.manifest.Config.Size = static_cast<int64_t>(p.raw_config.size());
  std::string raw_manifest = Manifest::Describe().Marshal(p.manifest);
  return std::make_shared<const MemoryImage>(std::move(raw_manifest), std::move(p.raw_config),
                                             std::move(p.layers));
}

// change edits the parts in place and must set config_changed itself if it touches config, or the
// edit is lost.
template <typename F>
Result<ImagePtr> Mutate(const ImagePtr& base, F&& change) {
  auto p = Open(*base);
  if (!p) return Fail(p.error());
  change(*p);
  return Build(std::move(*p));
}

}  // namespace

Result<std::string> ManifestIndex::MediaType() const {
  auto m = IndexManifest();
  if (!m) return Fail(m.error());
  if (m->MediaType.empty()) return std::string(kOCIImageIndex);
  return m->MediaType;
}
Result<Hash> ManifestIndex::Digest() const { return Sha256(raw_); }
Result<int64_t> ManifestIndex::Size() const { return static_cast<int64_t>(raw_.size()); }
Result<ociimage::IndexManifest> ManifestIndex::IndexManifest() const {
  return ParseIndexManifest(raw_);
}
Result<std::string> ManifestIndex::RawManifest() const { return raw_; }

Result<std::vector<LayerPtr>> ManifestImage::Layers() const {
  auto m = Manifest();
  if (!m) return Fail(m.error());
  // The config is not read here: listing layers (a signature set) needs no
  // diff IDs, and a layer that is asked for its own finds it from its
  // content.
  std::vector<LayerPtr> out;
  out.reserve(m->Layers.size());
  for (size_t i = 0; i < m->Layers.size(); ++i) {
    auto l = LayerFor(m->Layers[i], std::nullopt);
    if (!l) return Fail(l.error());
    out.push_back(std::move(*l));
  }
  return out;
}

Result<std::string> ManifestImage::MediaType() const {
  auto m = Manifest();
  if (!m) return Fail(m.error());
  // A manifest may leave its media type out; it is then an OCI manifest.
  if (m->MediaType.empty()) return std::string(kOCIManifestSchema1);
  return m->MediaType;
}

Result<int64_t> ManifestImage::Size() const {
  auto raw = RawManifest();
  if (!raw) return Fail(raw.error());
  return static_cast<int64_t>(raw->size());
}

// Hashes the config bytes themselves and doesn't consult the digest the manifest states for them.
Result<Hash> ManifestImage::ConfigName() const {
  auto raw = RawConfigFile();
  if (!raw) return Fail(raw.error());
  return Sha256(*raw);
}

Result<ociimage::ConfigFile> ManifestImage::ConfigFile() const {
  auto raw = RawConfigFile();
  if (!raw) return Fail(raw.error());
  return ParseConfigFile(*raw);
}

Result<Hash> ManifestImage::Digest() const {
  auto raw = RawManifest();
  if (!raw) return Fail(raw.error());
  return Sha256(*raw);
}

Result<ociimage::Manifest> ManifestImage::Manifest() const {
  auto raw = RawManifest();
  if (!raw) return Fail(raw.error());
  return ParseManifest(*raw);
}

Result<LayerPtr> ManifestImage::LayerByDigest(const Hash& digest) const {
  auto m = Manifest();
  if (!m) return Fail(m.error());
  // The config is a blob of the image too, so its digest is accepted and tried before the layers.
  if (m->Config.Digest == digest) return LayerFor(m->Config, std::nullopt);
  for (const auto& desc : m->Layers) {
    if (desc.Digest == digest) return LayerFor(desc, std::nullopt);
  }
  return Fail(Errorf("unknown blob {}", digest.String()));
}

// Diff IDs and layers are matched by position: the ID at index 2 belongs to the third layer of the
// manifest. That holds only if both lists are equally long, so a difference is an error. With
// duplicate IDs the first match wins.
Result<LayerPtr> ManifestImage::LayerByDiffID(const Hash& diff_id) const {
  auto m = Manifest();
  if (!m) return Fail(m.error());
  auto c = ConfigFile();
  if (!c) return Fail(c.error());
  const auto& ids = c->RootFS.DiffIDs;
  if (ids.size() != m->Layers.size()) {
    return Fail(Errorf("config lists {} diff IDs for {} layers", ids.size(), m->Layers.size()));
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == diff_id) return LayerFor(m->Layers[i], diff_id);
  }
  return Fail(Errorf("unknown diff ID {}", diff_id.String()));
}

LayerPtr LayerFromBytes(std::string stored, std::string media_type) {
  return std::make_shared<const BytesLayer>(std::move(stored), std::move(media_type), std::nullopt);
}

// The diff ID is taken from content before compression, which spares a later unpacking. media_type
// has to be one that IsGzipMediaType accepts, or Uncompressed would hand back the gzip bytes.
Result<LayerPtr> GzipLayerFromBytes(std::string_view content, std::string media_type) {
  auto z = Gzip(content);
  if (!z) return Fail(z.error());
  return LayerPtr(
      std::make_shared<const BytesLayer>(std::move(*z), std::move(media_type), Sha256(content)));
}

LayerPtr LayerFromStream(BlobOpener open, Descriptor desc, std::optional<Hash> diff_id) {
  return std::make_shared<const StreamLayer>(std::move(open), std::move(desc), std::move(diff_id));
}

Result<std::string> Gzip(std::string_view content) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Fail(Error::New("gzip: cannot initialise the compressor"));
  }
  // deflateBound gives the largest size the output can reach with these settings, so one deflate
  // call with Z_FINISH has room to end the stream. It needs the initialised stream, and the string
  // is cut to the real length afterwards.
  std::string out(deflateBound(&zs, content.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = out.size() - zs.avail_out;
  // Released before the result is checked, so that the failing path frees the state too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Fail(Error::New("gzip: compression did not finish"));
  out.resize(n);
  return out;
}

std::unique_ptr<Reader> GunzipReader(std::unique_ptr<Reader> inner) {
  return std::make_unique<GunzipStream>(std::move(inner));
}

ImagePtr EmptyImage() {
  Parts p;
  p.manifest.SchemaVersion = 2;
  p.manifest.MediaType = kDockerManifestSchema2;
  p.manifest.Config.MediaType = kDockerConfigJSON;
  p.config.RootFS.Type = "layers";
  // raw_config is still empty, so without this flag the manifest would name the digest of zero
  // bytes and the image would have no config document.
  p.config_changed = true;
  return Build(std::move(p));
}

IndexPtr EmptyIndex() {
  ociimage::IndexManifest m;
  m.MediaType = kOCIImageIndex;
  return std::make_shared<const MemoryIndex>(
      IndexManifest::Describe().Marshal(m),
      std::map<std::string, std::variant<ImagePtr, IndexPtr>>{});
}

// Adds a descriptor, a diff ID and the layer itself for each addendum, so that the manifest's
// layers and the config's diff IDs stay paired by position.
Result<ImagePtr> Append(const ImagePtr& base, const std::vector<Addendum>& adds) {
  auto p = Open(*base);
  if (!p) return Fail(p.error());
  for (const auto& add : adds) {
    if (!add.Layer) return Fail(Error::New("appending a layer: no layer given"));
    Descriptor d;
    auto digest = add.Layer->Digest();
    if (!digest) return Fail(digest.error());
    auto size = add.Layer->Size();
    if (!size) return Fail(size.error());
    // For a gzip layer without a known diff ID this unpacks the whole blob.
    auto diff_id = add.Layer->DiffID();
    if (!diff_id) return Fail(diff_id.error());
    if (add.MediaType.empty()) {
      auto mt = add.Layer->MediaType();
      if (!mt) return Fail(mt.error());
      d.MediaType = std::move(*mt);
    } else {
      d.MediaType = add.MediaType;
    }
    d.Digest = *digest;
    d.Size = *size;
    d.Annotations = add.Annotations;
    p->manifest.Layers.push_back(std::move(d));
    p->config.RootFS.DiffIDs.push_back(*diff_id);
    // History is optional, so the config may gain fewer history entries than layers.
    if (add.History) p->config.History.push_back(*add.History);
    p->layers[digest->String()] = add.Layer;
  }
  // Set even when adds is empty: the config is then written anew and its digest may change.
  p->config_changed = true;
  return Build(std::move(*p));
}

Result<ImagePtr> WithMediaType(const ImagePtr& base, std::string media_type) {
  return Mutate(base, [&](Parts& p) { p.manifest.MediaType = media_type; });
}

Result<ImagePtr> WithConfigMediaType(const ImagePtr& base, std::string media_type) {
  return Mutate(base, [&](Parts& p) { p.manifest.Config.MediaType = media_type; });
}

Result<ImagePtr> WithSubject(const ImagePtr& base, Descriptor subject) {
  return Mutate(base, [&](Parts& p) { p.manifest.Subject = std::move(subject); });
}

// Replaces the whole annotation map and doesn't merge with the old one.
Result<ImagePtr> WithManifestAnnotations(const ImagePtr& base,
                                         std::map<std::string, std::string> annotations) {
  return Mutate(base, [&](Parts& p) { p.manifest.Annotations = std::move(annotations); });
}

Result<ImagePtr> WithCreatedAt(const ImagePtr& base, std::chrono::system_clock::time_point t) {
  return Mutate(base, [&](Parts& p) {
    p.config.Created = t;
    p.config_changed = true;
  });
}

// The config is taken as given. Its diff IDs should list one entry per layer, or LayerByDiffID
// fails on the new image.
Result<ImagePtr> WithConfigFile(const ImagePtr& base, const ociimage::ConfigFile& config) {
  return Mutate(base, [&](Parts& p) {
    p.config = config;
    p.config_changed = true;
  });
}

// Size and digest come from the same raw bytes, so they agree with each other. Annotations and
// platform are left unset for the caller.
Result<Descriptor> DescriptorOf(const Image& image) {
  Descriptor d;
  auto mt = image.MediaType();
  if (!mt) return Fail(mt.error());
  auto raw = image.RawManifest();
  if (!raw) return Fail(raw.error());
  d.MediaType = std::move(*mt);
  d.Size = static_cast<int64_t>(raw->size());
  d.Digest = Sha256(*raw);
  return d;
}

Result<Descriptor> DescriptorOf(const Index& index) {
  Descriptor d;
  auto mt = index.MediaType();
  if (!mt) return Fail(mt.error());
  auto raw = index.RawManifest();
  if (!raw) return Fail(raw.error());
  d.MediaType = std::move(*mt);
  d.Size = static_cast<int64_t>(raw->size());
  d.Digest = Sha256(*raw);
  return d;
}

namespace {

// An index built here already has its children in a map, which is copied. For other kinds each
// listed child is fetched by digest, index media types through ImageIndex and all others through
// Image, and one failure ends the collection.
Result<std::map<std::string, std::variant<ImagePtr, IndexPtr>>> ChildrenOf(
    const Index& index, const ociimage::IndexManifest& m) {
  std::map<std::string, std::variant<ImagePtr, IndexPtr>> out;
  if (auto* mem = dynamic_cast<const MemoryIndex*>(&index)) return mem->children();
  for (const auto& d : m.Manifests) {
    if (IsIndexMediaType(d.MediaType)) {
      auto c = index.ImageIndex(d.Digest);
      if (!c) return Fail(c.error());
      out[d.Digest.String()] = std::move(*c);
    } else {
      auto c = index.Image(d.Digest);
      if (!c) return Fail(c.error());
      out[d.Digest.String()] = std::move(*c);
    }
  }
  return out;
}

}  // namespace

// Descriptors already in base stay first and in order. The child map is updated beside the
// manifest so that Image and ImageIndex find the added entries.
Result<IndexPtr> AppendManifests(const IndexPtr& base, const std::vector<IndexAddendum>& adds) {
  auto m = base->IndexManifest();
  if (!m) return Fail(m.error());
  auto children = ChildrenOf(*base, *m);
  if (!children) return Fail(children.error());
  for (const auto& add : adds) {
    Result<Descriptor> d = std::visit([](const auto& v) { return DescriptorOf(*v); }, add.Add);
    if (!d) return Fail(d.error());
    d->Annotations = add.Annotations;
    d->Platform = add.Platform;
    (*children)[d->Digest.String()] = add.Add;
    // d is moved here, so its digest has to be used as the map key first.
    m->Manifests.push_back(std::move(*d));
  }
  return IndexPtr(std::make_shared<const MemoryIndex>(IndexManifest::Describe().Marshal(*m),
                                                      std::move(*children)));
}

namespace {

// The index counterpart of Mutate. Children are collected before change runs and are not matched
// again, so change should leave the list of manifests alone.
template <typename F>
Result<IndexPtr> MutateIndex(const IndexPtr& base, F&& change) {
  auto m = base->IndexManifest();
  if (!m) return Fail(m.error());
  auto children = ChildrenOf(*base, *m);
  if (!children) return Fail(children.error());
  change(*m);
  return IndexPtr(std::make_shared<const MemoryIndex>(IndexManifest::Describe().Marshal(*m),
                                                      std::move(*children)));
}

}  // namespace

Result<IndexPtr> WithIndexMediaType(const IndexPtr& base, std::string media_type) {
  return MutateIndex(base,
                     [&](ociimage::IndexManifest& m) { m.MediaType = std::move(media_type); });
}

Result<IndexPtr> WithIndexAnnotations(const IndexPtr& base,
                                      std::map<std::string, std::string> annotations) {
  return MutateIndex(base,
                     [&](ociimage::IndexManifest& m) { m.Annotations = std::move(annotations); });
}

}  // namespace varnel::ociimage
