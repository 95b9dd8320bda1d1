#include "pkg/varnel/keys/hash_reader.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace varnel {

Result<HashReader> NewHashReader(Reader& r, signature::Hash hash) {
  const EVP_MD* md = signature::MessageDigest(hash);
  if (md == nullptr) return Fail(Errorf("unsupported hash function: {}", hash));
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    ERR_clear_error();
    return Fail(Error::New("initialising hash"));
  }
  return HashReader(r, hash, std::move(ctx));
}

Result<size_t> HashReader::Read(char* buffer, size_t size) {
  auto n = r_->Read(buffer, size);
  if (!n) return n;
  if (*n > 0 && EVP_DigestUpdate(ctx_.get(), buffer, *n) != 1) {
    ERR_clear_error();
    return Fail(Error::New("hashing stream"));
  }
  return n;
}

size_t HashReader::BlockSize() const {
  return static_cast<size_t>(EVP_MD_get_block_size(EVP_MD_CTX_get0_md(ctx_.get())));
}

size_t HashReader::Size() const {
  return static_cast<size_t>(EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx_.get())));
}

void HashReader::Reset() {
  EVP_DigestInit_ex(ctx_.get(), EVP_MD_CTX_get0_md(ctx_.get()), nullptr);
}

std::string HashReader::Sum(std::string_view prefix) const {
  std::string out(prefix);
  // Finish a copy so that the running state goes on untouched.
  openssl::EvpMdCtxPtr copy(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest, &len) != 1) {
    ERR_clear_error();
    return out;
  }
  out.append(reinterpret_cast<const char*>(digest), len);
  return out;
}

Result<size_t> HashReader::Write(std::string_view) { return Fail(Error::New("not implemented")); }

}  // namespace varnel
