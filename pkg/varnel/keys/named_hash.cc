#include "pkg/varnel/keys/named_hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace varnel {

Result<CryptoNamedHash> CryptoNamedHash::New(signature::Hash hash) {
  const EVP_MD* md = signature::MessageDigest(hash);
  if (md == nullptr) return Fail(Errorf("unsupported hash function: {}", hash));
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    ERR_clear_error();
    return Fail(Error::New("initialising hash"));
  }
  return CryptoNamedHash(hash, std::move(ctx));
}

size_t CryptoNamedHash::BlockSize() const {
  return static_cast<size_t>(EVP_MD_get_block_size(EVP_MD_CTX_get0_md(ctx_.get())));
}

size_t CryptoNamedHash::Size() const {
  return static_cast<size_t>(EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx_.get())));
}

void CryptoNamedHash::Reset() {
  EVP_DigestInit_ex(ctx_.get(), EVP_MD_CTX_get0_md(ctx_.get()), nullptr);
}

std::string CryptoNamedHash::Sum(std::string_view prefix) const {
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

Result<size_t> CryptoNamedHash::Write(std::string_view data) {
  if (!data.empty() && EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
    ERR_clear_error();
    return Fail(Error::New("hashing data"));
  }
  return data.size();
}

}  // namespace varnel
