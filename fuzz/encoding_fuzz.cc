// Strict base64 and hex, as keys, signatures and digests from outside reach
// them. The first byte picks the codec. Strictness means one spelling per
// value: whatever decodes must encode back to the input itself (hex up to
// case).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"

namespace {

using varnel::fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (mode % 5 == 4) {
    auto decoded = varnel::HexDecode(text);
    if (decoded) {
      Require(decoded->size() * 2 == text.size(), "hex length");
      Require(varnel::HexEncode(*decoded) == varnel::AsciiLower(text), "hex does not round-trip");
    }
    return 0;
  }

  auto alphabet = (mode & 1) ? varnel::Base64Alphabet::kUrlSafe : varnel::Base64Alphabet::kStandard;
  auto padding = (mode & 2) ? varnel::Base64Padding::kUnpadded : varnel::Base64Padding::kPadded;
  auto decoded = varnel::Base64Decode(text, alphabet, padding);
  if (decoded) {
    Require(varnel::Base64Encode(*decoded, alphabet, padding) == text,
            "base64 does not round-trip");
  }
  return 0;
}
