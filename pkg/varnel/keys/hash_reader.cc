#include "pkg/varnel/keys/hash_reader.h"

#include <vector>

namespace varnel {

Result<HashReader> NewHashReader(Reader& r, signature::Hash hash) {
  auto h = CryptoNamedHash::New(hash);
  if (!h) return Fail(h.error());
  return HashReader(r, std::move(*h));
}

Result<std::string> DigestOfStream(Reader& r, signature::Hash hash) {
  auto hasher = NewHashReader(r, hash);
  if (!hasher) return Fail(hasher.error());
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto n = hasher->Read(buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return hasher->Sum();
  }
}

Result<size_t> HashReader::Read(char* buffer, size_t size) {
  auto n = r_->Read(buffer, size);
  if (!n) return n;
  if (*n > 0) {
    auto wrote = hash_.Write(std::string_view(buffer, *n));
    if (!wrote) return Fail(Error::New("hashing stream"));
  }
  return n;
}

Result<size_t> HashReader::Write(std::string_view) { return Fail(Error::New("not implemented")); }

}  // namespace varnel
