// OCI image layout directories: the marker file "oci-layout", the top-level
// index "index.json" and the blobs under "blobs/sha256/<hex>".
//
// Writing: each blob goes to a temporary file in its folder while it is
// hashed, and is renamed to its name only once its size and digest match
// what the image declares; a blob already present is kept. "index.json" is
// replaced atomically. Reading: every blob read stops at the size its
// descriptor declares and fails when the content does not match the digest.
// A blob is only looked up by a sha256 digest of 64 lowercase hex digits, so
// no digest in a hostile index names a file outside "blobs/sha256".
#pragma once

#include <map>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "internal/ociimage/digest.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/manifest.h"

namespace varnel::ociimage {

class LayoutPath {
 public:
  // Makes the directory (and its blob folder) when needed, writes the
  // marker file and `index` as "index.json", replacing one that exists;
  // blob files already there stay.
  static Result<LayoutPath> Write(const std::string& path, const Index& index);
  // A layout that exists: fails with the file-system error when the
  // directory holds no "index.json".
  static Result<LayoutPath> FromPath(const std::string& path);

  const std::string& path() const { return path_; }

  // The top-level index.
  Result<IndexPtr> ImageIndex() const;

  // Writes the image's blobs (config, layers, manifest) and adds its
  // descriptor, with these annotations, to "index.json".
  Status AppendImage(const Image& image, const std::map<std::string, std::string>& annotations);
  // The same for an index, with all its child images and indexes.
  Status AppendIndex(const ociimage::Index& index,
                     const std::map<std::string, std::string>& annotations);

  // Writes one blob from `content`; fails when it does not hash to `digest`
  // or its size differs from `size` (negative: not checked).
  Status WriteBlob(const Hash& digest, int64_t size, Reader& content) const;
  // A stream over the blob, checked against `digest` and `size` (negative:
  // only the digest) while it is read.
  Result<std::unique_ptr<Reader>> Blob(const Hash& digest, int64_t size) const;
  // The whole blob, checked; refuses blobs larger than `max` bytes.
  Result<std::string> ReadBlob(const Hash& digest, int64_t size, int64_t max) const;
  // "<layout>/blobs/sha256/<hex>"; fails for any other algorithm.
  Result<std::string> BlobPath(const Hash& digest) const;

 private:
  explicit LayoutPath(std::string path) : path_(std::move(path)) {}
  Status WriteImageBlobs(const Image& image) const;
  Status WriteIndexBlobs(const ociimage::Index& index) const;
  Status AddDescriptor(Descriptor desc) const;
  std::string path_;
};

}  // namespace varnel::ociimage
