// HashReader passes a stream's bytes through unchanged while hashing them,
// so the digest of an artifact comes for free while it is uploaded or
// signed. Its digest covers exactly the bytes read: Write always fails.
#pragma once

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "pkg/varnel/keys/named_hash.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {

class HashReader final : public Reader, public NamedHash {
 public:
  Result<size_t> Read(char* buffer, size_t size) override;

  size_t BlockSize() const override { return hash_.BlockSize(); }
  signature::Hash HashFunc() const override { return hash_.HashFunc(); }
  void Reset() override { hash_.Reset(); }
  size_t Size() const override { return hash_.Size(); }
  std::string Sum(std::string_view prefix = {}) const override { return hash_.Sum(prefix); }
  // Fails with "not implemented" and leaves the digest unchanged.
  Result<size_t> Write(std::string_view data) override;

 private:
  friend Result<HashReader> NewHashReader(Reader& r, signature::Hash hash);
  HashReader(Reader& r, CryptoNamedHash hash) : r_(&r), hash_(std::move(hash)) {}

  Reader* r_;
  CryptoNamedHash hash_;
};

// `r` must outlive the reader. Fails for kNone and unknown hashes.
Result<HashReader> NewHashReader(Reader& r, signature::Hash hash);

// The digest of everything `r` holds, read in blocks so memory stays flat;
// read errors come back unchanged.
Result<std::string> DigestOfStream(Reader& r, signature::Hash hash);

}  // namespace varnel
