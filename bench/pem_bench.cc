// PEM reading cost on hostile text: many opening lines and no closing line.
// Each failed candidate used to search the rest of the text again for a
// closing line, so the time grew with the square of the size; it must grow
// linearly (compare the two sizes' bytes per second).
#include <string>

#include <benchmark/benchmark.h>

#include "signing/pkg/cryptoutils/pem.h"

namespace varnel {
namespace {

std::string UnclosedOpenings(size_t size) {
  const std::string line = "-----BEGIN A-----\n";
  std::string text;
  text.reserve(size + line.size());
  while (text.size() < size) text += line;
  return text;
}

void BM_DecodePemUnclosedOpenings(benchmark::State& state) {
  const std::string text = UnclosedOpenings(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto block = DecodePem(text);
    if (block) {
      state.SkipWithError("a block was found where there is none");
      return;
    }
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodePemUnclosedOpenings)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// The same with one closing line of another type at the end: every
// candidate finds it, and fails on the type.
void BM_DecodePemMismatchedClosing(benchmark::State& state) {
  const std::string text =
      UnclosedOpenings(static_cast<size_t>(state.range(0))) + "-----END B-----\n";
  for (auto _ : state) {
    auto block = DecodePem(text);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodePemMismatchedClosing)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel
