/*
 * Passes a blob's bytes on while counting and hashing them, and turns the end of the stream into
 * an error when the count or the digest is not the declared one.
 */
#include "internal/ociimage/digest.h"

#include <utility>

namespace varnel::ociimage {

VerifyingReader::VerifyingReader(std::unique_ptr<Reader> inner, Hash want, int64_t size)
    : inner_(std::move(inner)), want_(std::move(want)), size_(size) {}

Result<std::unique_ptr<VerifyingReader>> VerifyingReader::New(std::unique_ptr<Reader> inner,
                                                              Hash want, int64_t size) {
  // want_ is compared with a SHA-256 result, so another algorithm could never match.
  if (want.algorithm != "sha256") {
    return Fail(Errorf("unsupported digest algorithm {:?}", want.algorithm));
  }
  return std::unique_ptr<VerifyingReader>(
      new VerifyingReader(std::move(inner), std::move(want), size));
}

Result<size_t> VerifyingReader::Read(char* buffer, size_t size) {
  if (done_ || size == 0) return 0;
  // Ask for one byte past the declared end so an over-long blob shows itself
  // without being read further.
  if (size_ >= 0) {
    // With 5 bytes declared and all 5 read, left is 1, so one more byte can still be asked for.
    uint64_t left = static_cast<uint64_t>(size_ - read_) + 1;
    if (size > left) size = static_cast<size_t>(left);
  }
  auto n = inner_->Read(buffer, size);
  if (!n) return Fail(n.error());
  if (*n == 0) {
    // Set before Finish, so that a later Read returns 0 and the hash is finished just once.
    done_ = true;
    if (size_ >= 0 && read_ != size_) {
      return Fail(Errorf("blob {}: {} bytes, declared {}", want_.String(), read_, size_));
    }
    Hash got = hasher_.Finish();
    if (got != want_)
      return Fail(Errorf("blob {}: content has digest {}", want_.String(), got.String()));
    return 0;
  }
  read_ += static_cast<int64_t>(*n);
  if (size_ >= 0 && read_ > size_) {
    done_ = true;
    return Fail(Errorf("blob {}: more than the declared {} bytes", want_.String(), size_));
  }
  hasher_.Update(std::string_view(buffer, *n));
  return *n;
}

}  // namespace varnel::ociimage
