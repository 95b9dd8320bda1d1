// The encrypted-secret envelope of private-key files, read with a fixed
// password. The reader accepts only scrypt costs of at most N 131072, r 8,
// p 1 (128 MiB), so no input can ask for more memory than that; inputs that
// get as far as the key derivation are slow (tens of milliseconds each).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/secret/secret_bytes.h"
#include "signing/pkg/cryptoutils/secret_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view envelope(reinterpret_cast<const char*>(data), size);
  static const varnel::SecretBytes password = varnel::SecretBytes("fuzz");
  (void)varnel::DecryptSecret(envelope, password);
  return 0;
}
