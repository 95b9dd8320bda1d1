#include "signing/pkg/cryptoutils/openssl_types.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace varnel::cryptoutils_internal {

Error OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error::New(std::string(what));
  std::array<char, 256> reason{};
  ERR_error_string_n(code, reason.data(), reason.size());
  return Error::New(std::string(what) + ": " + reason.data());
}

std::string BignumDecimal(const BIGNUM* bn) {
  char* text = BN_bn2dec(bn);
  if (text == nullptr) return "?";
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

}  // namespace varnel::cryptoutils_internal
