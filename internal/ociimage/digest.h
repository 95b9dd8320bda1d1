// Content digests of the image model ("sha256:<hex>") and the readers that
// check them. A Hash only holds what ParseDigest accepts: sha256 with 64
// lowercase hex digits, so a digest read from a manifest, an index or a
// registry answer is safe to build a file name from.
//
// Blob reads go through VerifyingReader: it stops at the declared size and
// fails at the end when the bytes do not hash to the declared digest, so a
// store that hands back more, fewer or other bytes is caught while reading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "internal/registry/registry.h"

namespace varnel::ociimage {

// Digests are the registry client's: sha256 with 64 lowercase hex digits.
using Hash = registry::Digest;
using registry::ParseDigest;
using registry::Sha256;
using registry::Sha256Of;

// Hands out the bytes of `inner` while hashing them. More bytes than `size`
// fail with "blob %s: more than the declared %d bytes"; at the end, fewer
// fail with "blob %s: %d bytes, declared %d" and other content with
// "blob %s: content has digest %s". A negative `size` means unknown: only the
// digest is checked.
class VerifyingReader final : public Reader {
 public:
  static Result<std::unique_ptr<VerifyingReader>> New(std::unique_ptr<Reader> inner, Hash want,
                                                      int64_t size);
  Result<size_t> Read(char* buffer, size_t size) override;

 private:
  VerifyingReader(std::unique_ptr<Reader> inner, Hash want, int64_t size);
  std::unique_ptr<Reader> inner_;
  Hash want_;
  int64_t size_;
  int64_t read_ = 0;
  registry::Sha256Hasher hasher_;
  bool done_ = false;
};

}  // namespace varnel::ociimage
