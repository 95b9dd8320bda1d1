/*
 * Prints an OpenSSL big number in decimal, with "?" standing for a failed conversion.
 */
#include "signing/pkg/cryptoutils/openssl_types.h"

#include <openssl/crypto.h>

namespace varnel::cryptoutils_internal {

std::string BignumDecimal(const BIGNUM* bn) {
  char* text = BN_bn2dec(bn);
  if (text == nullptr) return "?";
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

}  // namespace varnel::cryptoutils_internal
