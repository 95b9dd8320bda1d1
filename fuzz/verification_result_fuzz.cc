// Stored verification results: the result's own members and the in-toto
// statement inside it (protobuf maps and free-form Struct values). A result
// that reads must write, and what it writes must read back to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "trust/pkg/verify/verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using varnel::fuzz::Require;
  varnel::verify::VerificationResult result;
  if (!result.UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  auto written = result.MarshalJSON();
  // A statement may hold a number with no JSON form only if it came from
  // elsewhere; one read from JSON always has one.
  Require(written.has_value(), "a result read from JSON cannot be written");
  varnel::verify::VerificationResult again;
  Require(again.UnmarshalJSON(*written).has_value(), "a written result does not read back");
  auto rewritten = again.MarshalJSON();
  Require(rewritten.has_value() && *rewritten == *written, "a result changes when read back");
  return 0;
}
