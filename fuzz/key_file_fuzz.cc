// Encrypted private-key files, read with the password "fuzz" the way signing
// with a key file reads them: the PEM block, the encrypted-secret envelope
// inside it, and (for authentic seeds only: the envelope is authenticated)
// the PKCS#8 key. The envelope reader refuses scrypt costs above N 131072,
// r 8, p 1 (128 MiB), so no input asks for more; every input that reaches
// the key derivation costs tens of milliseconds, which keeps this target
// slow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/varnel/keys/key_file.h"
#include "internal/secret/secret_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pem(reinterpret_cast<const char*>(data), size);
  static const varnel::SecretBytes password("fuzz");
  (void)varnel::LoadPrivateKey(pem, password);
  return 0;
}
