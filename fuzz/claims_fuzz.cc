// The claim checks of verified signatures over a payload from outside: the
// first byte picks the check (even: the simple-signing document, odd: the
// in-toto statement in its envelope), the rest is the payload. A payload
// that passes with an expected annotation passes without it, and a
// simple-signing document that reads writes and reads back to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/check.h"
#include "internal/json/json.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/verify.h"
#include "signing/pkg/signature/payload/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using varnel::fuzz::Require;
  if (size == 0) return 0;
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto sig = varnel::oci::static_::NewSignature(payload, "");
  if (!sig) return 0;
  const auto digest = varnel::registry::Sha256("fuzzed image");
  const std::map<std::string, varnel::JsonValue> want{{"a", varnel::JsonValue::String("b")}};
  const bool simple = data[0] % 2 == 0;
  auto check = simple ? varnel::SimpleClaimVerifier : varnel::IntotoSubjectClaimVerifier;
  if (check(**sig, digest, want)) {
    Require(check(**sig, digest, {}).has_value(), "an annotation check makes a claim pass");
  }
  if (simple) {
    auto doc = varnel::payload::UnmarshalSimpleContainerImage(payload);
    if (!doc) return 0;
    auto written = varnel::payload::MarshalSimpleContainerImage(*doc);
    if (!written) return 0;  // annotation values without a JSON form
    auto again = varnel::payload::UnmarshalSimpleContainerImage(*written);
    Require(again.has_value(), "a written payload does not read back");
    auto rewritten = varnel::payload::MarshalSimpleContainerImage(*again);
    Require(rewritten.has_value() && *rewritten == *written, "a payload changes when read back");
  }
  return 0;
}
