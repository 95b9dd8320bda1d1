// The Rego interpreter on a policy shaped like those run over SBOM
// attestations: a deny set built by iterating every package with a regular
// expression and a lookup in a set, a comprehension and a count, over
// statements of 100 to 10000 packages. Each iteration prepares the query and
// evaluates it, as ValidateJSON does for each attestation.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/json/json.h"
#include "internal/rego/rego.h"

namespace varnel::rego {
namespace {

constexpr std::string_view kPolicy = R"(package signature
import future.keywords
banned := {"left-pad", "event-stream"}
deny contains msg if {
  some p in input.predicate.packages
  not regex.match(`^[a-z0-9.-]+$`, p.name)
  msg := sprintf("bad name %s", [p.name])
}
deny contains msg if {
  some p in input.predicate.packages
  banned[p.name]
  msg := sprintf("banned %s", [p.name])
}
licensed := [p | some p in input.predicate.packages; p.license != ""]
allow if {
  count(deny) == 0
  count(licensed) * 2 >= count(input.predicate.packages)
  every s in input.subject { startswith(s.name, "registry.example/") }
}
)";

std::string Statement(int packages) {
  std::string out =
      R"({"_type":"https://in-toto.io/Statement/v0.1","predicateType":"https://spdx.dev/Document",)"
      R"("subject":[{"name":"registry.example/app","digest":{"sha256":"ab"}}],"predicate":{"packages":[)";
  for (int i = 0; i < packages; ++i) {
    if (i) out += ',';
    out += fmt::format(R"({{"name":"pkg-{}","version":"1.{}.0","license":"{}"}})", i, i,
                       i % 3 ? "MIT" : "");
  }
  return out + "]}}";
}

void BM_RegoAllow(benchmark::State& state) {
  Value input = FromJson(*ParseJson(Statement(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    auto q = PreparedQuery::Prepare("data.signature.allow", {{"policy.rego", std::string(kPolicy)}});
    auto results = q->Eval(input, 0);
    if (!results || results->size() != 1 || !(results->at(0).expressions[0] == Value::Bool(true))) {
      state.SkipWithError("policy did not allow");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegoAllow)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel::rego
