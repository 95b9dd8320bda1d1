// The policy input of a verified attestation. The first byte picks the
// predicate type asked for; the rest is the in-toto statement, wrapped into
// an envelope (even first byte) or given as the envelope itself (odd). A
// document given to a policy is always one JSON value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "pkg/policy/attestation.h"

namespace {

struct Envelope {
  std::string bytes;
  varnel::Result<std::string> Payload() const { return bytes; }
};

constexpr std::string_view kAsked[] = {
    "custom",
    "link",
    "spdx",
    "spdxjson",
    "cyclonedx",
    "vuln",
    "slsaprovenance",
    "slsaprovenance02",
    "slsaprovenance1",
    "openvex",
    "https://example.test/p/v1",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view asked = kAsked[(data[0] >> 1) % std::size(kAsked)];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  Envelope envelope{(data[0] & 1) ? std::string(rest)
                                  : R"({"payload":")" + varnel::Base64Encode(rest) + R"("})"};
  auto input =
      varnel::policy::AttestationToPayloadJSON(varnel::Context::Background(), asked, envelope);
  if (!input || input->JSON.empty()) return 0;
  varnel::fuzz::Require(varnel::ParseJson(input->JSON).has_value(), "a policy input is not JSON");
  return 0;
}
