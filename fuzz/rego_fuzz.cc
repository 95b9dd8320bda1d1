// Policy text from outside, as verify-attestation's Rego files reach the
// interpreter: parsing, preparing and evaluating it against a small input
// must end in a value or an error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/json/json.h"
#include "internal/rego/rego.h"

namespace {

constexpr std::string_view kInput =
    R"({"_type":"https://in-toto.io/Statement/v0.1","predicateType":"https://slsa.dev/provenance/v0.2",)"
    R"("subject":[{"name":"img","digest":{"sha256":"abc"}}],"n":12345678901234567890,)"
    R"("predicate":{"builder":{"id":"https://ci.example/b"},"materials":[{"uri":"git+https://x"}]}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel;
  std::string text(reinterpret_cast<const char*>(data), size);
  static const rego::Value input = rego::FromJson(*ParseJson(kInput));
  // Small budgets keep each input quick; the limits themselves are what
  // must hold.
  rego::EvalLimits limits;
  limits.max_steps = 200'000;
  for (std::string_view query : {"data.signature.allow", "data"}) {
    auto prepared = rego::PreparedQuery::Prepare(query, {{"policy.rego", text}});
    if (!prepared) {
      fuzz::Require(!prepared.error().message().empty(), "empty preparation error");
      return 0;
    }
    auto results = prepared->Eval(input, 1'700'000'000'000'000'000, limits);
    if (!results) continue;
    for (const auto& r : *results) {
      for (const auto& v : r.expressions) {
        // Every value writes out as JSON that reads back.
        fuzz::Require(ParseJson(WriteJson(rego::ToJson(v))).has_value(),
                      "result does not write as JSON");
      }
    }
  }
  return 0;
}
