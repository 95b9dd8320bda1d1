#include "signing/pkg/cryptoutils/random.h"

#include <cstdlib>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "internal/encoding/encoding.h"

namespace varnel {

Result<std::string> GenerateSerialNumber() {
  // 20 random bytes with the top bit cleared: uniform below 2^159.
  unsigned char bytes[20];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    ERR_clear_error();
    return Fail(Error::New("error generating serial number"));
  }
  bytes[0] &= 0x7f;
  size_t start = 0;
  while (start < sizeof bytes && bytes[start] == 0) ++start;
  return std::string(reinterpret_cast<const char*>(bytes) + start, sizeof bytes - start);
}

std::string GenerateRandomURLSafeString(unsigned bits) {
  std::string raw((bits + 7) / 8, '\0');
  if (!raw.empty() &&
      RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    // The values this serves are login state and PKCE verifiers; going on
    // with predictable ones would be worse than stopping.
    std::abort();
  }
  return Base64Encode(raw, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
}

}  // namespace varnel
