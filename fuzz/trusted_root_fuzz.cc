// Trusted-root documents read into trust material (keys, certificates,
// chains, times), then written back: whatever is written must read back and
// write the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "trust/pkg/root/trusted_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  auto root = varnel::root::NewTrustedRootFromJSON(json);
  if (!root) return 0;
  auto written = root->MarshalJSON();
  if (!written) return 0;  // e.g. a log key size the writer has no key details for
  auto again = varnel::root::NewTrustedRootFromJSON(*written);
  varnel::fuzz::Require(again.has_value(), "a written trusted root does not read back");
  auto rewritten = again->MarshalJSON();
  varnel::fuzz::Require(rewritten.has_value() && *rewritten == *written,
                        "trusted root output is not stable");
  return 0;
}
