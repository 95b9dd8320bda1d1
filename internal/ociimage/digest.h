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

// Reads `reader` to its end, hashing with SHA-256; gives the digest and the
// number of bytes read.
struct HashedSize {
  Hash digest;
  int64_t size = 0;
};
Result<HashedSize> Sha256Reader(Reader& reader);

// Incremental hashing under a Hash's algorithm.
class Hasher {
 public:
  // Fails for an algorithm ParseDigest does not accept.
  static Result<Hasher> For(std::string_view algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  void Update(std::string_view data);
  // The digest of everything given so far; the hasher is spent.
  Hash Finish();

 private:
  struct State;
  explicit Hasher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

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
  VerifyingReader(std::unique_ptr<Reader> inner, Hash want, int64_t size, Hasher hasher);
  std::unique_ptr<Reader> inner_;
  Hash want_;
  int64_t size_;
  int64_t read_ = 0;
  Hasher hasher_;
  bool done_ = false;
};

}  // namespace varnel::ociimage
