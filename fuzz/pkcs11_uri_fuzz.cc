// PKCS#11 URIs, as given on the command line to name a key on a token.
// Parsing only: nothing here loads a module.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/varnel/pkcs11key/pkcs11uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view uri(reinterpret_cast<const char*>(data), size);
  auto config = varnel::pkcs11key::NewPkcs11UriConfig();
  (void)config.Parse(uri);
  return 0;
}
