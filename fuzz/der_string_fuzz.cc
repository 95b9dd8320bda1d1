// Values of the certificate authority's private extensions (one DER
// character string each), as carried in signing certificates.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/base/format.h"
#include "trust/pkg/dravin/certificate/extensions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out;
  auto st = varnel::certificate::ParseDERString(
      std::string_view(reinterpret_cast<const char*>(data), size), &out);
  if (!st) return 0;
  for (size_t i = 0; i < out.size();) {
    size_t n = 0;
    varnel::fuzz::Require(varnel::DecodeUtf8(out, i, n) >= 0, "decoded string is not UTF-8");
    i += n;
  }
  return 0;
}
