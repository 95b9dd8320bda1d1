/*
 * Keeps images and indexes in an OCI layout directory, where each blob is a file named by its
 * sha256 digest and index.json lists the top entries. Reading starts at ImageIndex, whose
 * LayoutIndex hands out child images and indexes that go back to the blob files on demand. Writing
 * runs the other way: what a manifest refers to is stored before the manifest, and index.json
 * gains its entry last. Both directions turn digests into paths through BlobPath and pass blob
 * content through VerifyingReader.
 */
#include "internal/ociimage/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "internal/io/file.h"

namespace varnel::ociimage {
namespace {

// Lends a reader the caller keeps to code that wants to own one.
class ReaderRef final : public Reader {
 public:
  // Keeps only a reference, so the lent reader must outlive this object.
  explicit ReaderRef(Reader& inner) : inner_(inner) {}
  Result<size_t> Read(char* buffer, size_t size) override { return inner_.Read(buffer, size); }

 private:
  Reader& inner_;
};

constexpr char kLayoutMarker[] = "{\"imageLayoutVersion\":\"1.0.0\"}";

Error SysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

Status MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Fail(Errorf("mkdir {}: {}", path, ec.message()));
  return {};
}

// Holds the manifest bytes in memory but reads the config and layers from disk at each request.
// The layout is held by value, so the image does not depend on the LayoutPath it came from.
class LayoutImage final : public ManifestImage {
 public:
  LayoutImage(LayoutPath layout, std::string raw)
      : layout_(std::move(layout)), raw_(std::move(raw)) {}

  Result<std::string> RawManifest() const override { return raw_; }
  Result<std::string> RawConfigFile() const override {
    auto m = Manifest();
    if (!m) return Fail(m.error());
    return layout_.ReadBlob(m->Config.Digest, m->Config.Size, kMaxManifestSize);
  }

 protected:
  Result<LayerPtr> LayerFor(const Descriptor& desc,
                            const std::optional<Hash>& diff_id) const override {
    auto path = layout_.BlobPath(desc.Digest);
    if (!path) return Fail(path.error());
    // The layer calls this for every new stream, long after LayerFor has returned, so the path is
    // captured by value. A missing blob file therefore shows up when the layer is read, not here.
    BlobOpener open = [path = *path]() -> Result<std::unique_ptr<Reader>> {
      auto f = FileReader::Open(path);
      if (!f) return Fail(f.error());
      return std::unique_ptr<Reader>(std::make_unique<FileReader>(std::move(*f)));
    };
    return LayerFromStream(std::move(open), desc, diff_id);
  }

 private:
  LayoutPath layout_;
  std::string raw_;
};

class LayoutIndex final : public ManifestIndex {
 public:
  LayoutIndex(LayoutPath layout, std::string raw)
      : ManifestIndex(std::move(raw)), layout_(std::move(layout)) {}

  Result<ImagePtr> Image(const Hash& digest) const override {
    auto raw = ReadChild(digest);
    if (!raw) return Fail(raw.error());
    return ImagePtr(std::make_shared<const LayoutImage>(layout_, std::move(*raw)));
  }
  Result<IndexPtr> ImageIndex(const Hash& digest) const override {
    auto raw = ReadChild(digest);
    if (!raw) return Fail(raw.error());
    return IndexPtr(std::make_shared<const LayoutIndex>(layout_, std::move(*raw)));
  }

 private:
  // The child's manifest, checked against the size this index declares for
  // it (any blob of the layout when it is not listed).
  Result<std::string> ReadChild(const Hash& digest) const {
    // A size of -1 passes the up-front limit in ReadBlob, which then relies on its running count.
    // If a digest is listed twice, the first entry's size counts.
    int64_t size = -1;
    if (auto m = IndexManifest(); m) {
      for (const auto& d : m->Manifests) {
        if (d.Digest == digest) {
          size = d.Size;
          break;
        }
      }
    }
    return layout_.ReadBlob(digest, size, kMaxManifestSize);
  }

  LayoutPath layout_;
};

}  // namespace

// Writes index.json last, since that is the file FromPath looks for. Blobs of listed children are
// not copied here; AppendImage and AppendIndex store those of what they add.
Result<LayoutPath> LayoutPath::Write(const std::string& path, const ociimage::Index& index) {
  if (auto st = MakeDirs(path + "/blobs/sha256"); !st) return Fail(st.error());
  if (auto st = WriteFileAtomic(path + "/oci-layout", kLayoutMarker, 0644); !st) {
    return Fail(st.error());
  }
  auto raw = index.RawManifest();
  if (!raw) return Fail(raw.error());
  if (auto st = WriteFileAtomic(path + "/index.json", *raw, 0644); !st) return Fail(st.error());
  return LayoutPath(path);
}

Result<LayoutPath> LayoutPath::FromPath(const std::string& path) {
  struct stat st {};
  std::string index = path + "/index.json";
  if (::stat(index.c_str(), &st) != 0) return Fail(SysError("stat", index, errno));
  return LayoutPath(path);
}

Result<IndexPtr> LayoutPath::ImageIndex() const {
  auto raw = ReadFile(path_ + "/index.json");
  if (!raw) return Fail(raw.error());
  // Parsed only to report a malformed index now; the bytes as read are what LayoutIndex keeps, so
  // its digest is that of the file.
  if (auto m = ParseIndexManifest(*raw); !m) return Fail(m.error());
  return IndexPtr(std::make_shared<const LayoutIndex>(*this, std::move(*raw)));
}

// For a valid digest the result is the layout path, "/blobs/sha256/" and the 64 digits. A hex part
// holding "/" or ".." fails before it can become part of a path.
Result<std::string> LayoutPath::BlobPath(const Hash& digest) const {
  // ParseDigest already keeps the hex to [0-9a-f]; checked again here because
  // this is where a digest becomes a file name.
  if (digest.algorithm != "sha256" || digest.hex.size() != 64 ||
      digest.hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return Fail(
        Errorf("layout blob {:?}: only sha256 digests of 64 lowercase hex digits are stored",
               digest.String()));
  }
  return path_ + "/blobs/sha256/" + digest.hex;
}

// A digest is known only after the last byte, so callers must read to the end before relying on
// the content.
Result<std::unique_ptr<Reader>> LayoutPath::Blob(const Hash& digest, int64_t size) const {
  auto path = BlobPath(digest);
  if (!path) return Fail(path.error());
  auto f = FileReader::Open(*path);
  if (!f) return Fail(f.error());
  auto v = VerifyingReader::New(std::make_unique<FileReader>(std::move(*f)), digest, size);
  if (!v) return Fail(v.error());
  return std::unique_ptr<Reader>(std::move(*v));
}

Result<std::string> LayoutPath::ReadBlob(const Hash& digest, int64_t size, int64_t max) const {
  if (size > max)
    return Fail(
        Errorf("blob {}: size {} exceeds the limit of {} bytes", digest.String(), size, max));
  auto r = Blob(digest, size);
  if (!r) return Fail(r.error());
  std::string out;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = (*r)->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(buf.data(), *n);
    // Needed when the declared size is -1. The check follows the append, so the string can exceed
    // the limit by at most one 64 KiB buffer before the read is given up.
    if (static_cast<int64_t>(out.size()) > max) {
      return Fail(Errorf("blob {}: larger than the limit of {} bytes", digest.String(), max));
    }
  }
  return out;
}

Status LayoutPath::WriteBlob(const Hash& digest, int64_t size, Reader& content) const {
  auto path = BlobPath(digest);
  if (!path) return Fail(path.error());
  struct stat st {};
  // The name is the digest, so an existing file already stands for this content; the caller's
  // reader is then left unread.
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};

  // The temporary file sits beside its target so that the rename stays within one file system.
  // mkstemp fills in the X's in place, so tmp is the real name afterwards, and creates the file
  // with mode 0600, hence the fchmod.
  std::string tmp = *path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(SysError("create", tmp, errno));
  UniqueFd owned(fd);
  ::fchmod(fd, 0644);
  // Removes the temporary file on each failure after its creation. Callers build the error first,
  // so errno is read before unlink can change it.
  auto fail = [&](Error e) -> Status {
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  auto verified =
      VerifyingReader::New(std::unique_ptr<Reader>(new ReaderRef(content)), digest, size);
  if (!verified) return fail(verified.error());
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = (*verified)->Read(buf.data(), buf.size());
    if (!n) return fail(Errorf("writing blob {}: {}", digest.String(), n.error()));
    if (*n == 0) break;
    size_t off = 0;
    // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round sends the
    // other 25536. An interrupted call is repeated with the offset unchanged.
    while (off < *n) {
      ssize_t w = ::write(fd, buf.data() + off, *n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(SysError("write", tmp, errno));
      }
      off += static_cast<size_t>(w);
    }
  }
  // Synced before the rename, so that the final name does not appear ahead of its data after a
  // crash.
  if (::fsync(fd) != 0) return fail(SysError("sync", tmp, errno));
  owned.Close();
  if (::rename(tmp.c_str(), path->c_str()) != 0) return fail(SysError("rename", tmp, errno));
  return {};
}

Status LayoutPath::WriteImageBlobs(const Image& image) const {
  auto m = image.Manifest();
  if (!m) return Fail(m.error());
  auto config = image.RawConfigFile();
  if (!config) return Fail(config.error());
  StringReader config_reader(*config);
  if (auto st = WriteBlob(m->Config.Digest, m->Config.Size, config_reader); !st) return st;
  auto layers = image.Layers();
  if (!layers) return Fail(layers.error());
  // The loop below pairs descriptors and layers by position, so the counts must agree.
  if (layers->size() != m->Layers.size()) {
    return Fail(Errorf("manifest lists {} layers, image has {}", m->Layers.size(), layers->size()));
  }
  for (size_t i = 0; i < layers->size(); ++i) {
    const auto& desc = m->Layers[i];
    // Skips a stored layer before Compressed opens its stream, which may be costly for a remote
    // image. An invalid digest falls through to WriteBlob, which reports it.
    if (auto path = BlobPath(desc.Digest); path && ::access(path->c_str(), F_OK) == 0) continue;
    auto r = (*layers)[i]->Compressed();
    if (!r) return Fail(r.error());
    if (auto st = WriteBlob(desc.Digest, desc.Size, **r); !st) return st;
  }
  auto raw = image.RawManifest();
  if (!raw) return Fail(raw.error());
  StringReader manifest_reader(*raw);
  return WriteBlob(Sha256(*raw), static_cast<int64_t>(raw->size()), manifest_reader);
}

// Recurses through nested indexes and stores this index's manifest after all its children. An
// entry of unknown type stops the copy; blobs written up to then stay.
Status LayoutPath::WriteIndexBlobs(const ociimage::Index& index) const {
  auto m = index.IndexManifest();
  if (!m) return Fail(m.error());
  for (const auto& desc : m->Manifests) {
    if (IsIndexMediaType(desc.MediaType)) {
      auto child = index.ImageIndex(desc.Digest);
      if (!child) return Fail(child.error());
      if (auto st = WriteIndexBlobs(**child); !st) return st;
    } else if (IsImageMediaType(desc.MediaType)) {
      auto child = index.Image(desc.Digest);
      if (!child) return Fail(child.error());
      if (auto st = WriteImageBlobs(**child); !st) return st;
    } else {
      return Fail(Errorf("index entry {} has unknown media type {:?}", desc.Digest.String(),
                         desc.MediaType));
    }
  }
  auto raw = index.RawManifest();
  if (!raw) return Fail(raw.error());
  StringReader manifest_reader(*raw);
  return WriteBlob(Sha256(*raw), static_cast<int64_t>(raw->size()), manifest_reader);
}

Status LayoutPath::AddDescriptor(Descriptor desc) const {
  auto raw = ReadFile(path_ + "/index.json");
  if (!raw) return Fail(raw.error());
  auto m = ParseIndexManifest(*raw);
  if (!m) return Fail(m.error());
  // Appended without looking for an equal entry, so adding the same image twice lists it twice.
  m->Manifests.push_back(std::move(desc));
  if (m->MediaType.empty()) m->MediaType = kOCIImageIndex;
  return WriteFileAtomic(path_ + "/index.json", IndexManifest::Describe().Marshal(*m), 0644);
}

Status LayoutPath::AppendImage(const Image& image,
                               const std::map<std::string, std::string>& annotations) {
  if (auto st = WriteImageBlobs(image); !st) return st;
  auto d = DescriptorOf(image);
  if (!d) return Fail(d.error());
  // Replaces any annotations DescriptorOf set; the two are not merged.
  d->Annotations = annotations;
  return AddDescriptor(std::move(*d));
}

Status LayoutPath::AppendIndex(const ociimage::Index& index,
                               const std::map<std::string, std::string>& annotations) {
  // Blobs go first, so a failed copy leaves index.json as it was. Nested children are stored too,
  // but only the outer index gets an entry.
  if (auto st = WriteIndexBlobs(index); !st) return st;
  auto d = DescriptorOf(index);
  if (!d) return Fail(d.error());
  d->Annotations = annotations;
  return AddDescriptor(std::move(*d));
}

}  // namespace varnel::ociimage
