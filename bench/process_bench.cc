// Child-process cost: the fixed price of one start and reap (every KMS
// plug-in operation pays it), and pipe throughput through `cat`.
#include <string>

#include <benchmark/benchmark.h>

#include "internal/process/process.h"

namespace varnel {
namespace {

void BM_RunProcessStartAndReap(benchmark::State& state) {
  ProcessSpec spec;
  spec.program = "true";
  for (auto _ : state) {
    auto result = RunProcess(Context::Background(), spec);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->exit_code);
  }
}
BENCHMARK(BM_RunProcessStartAndReap)->Unit(benchmark::kMicrosecond);

// Bytes go in through stdin and come back on stdout.
void BM_RunProcessCatThroughput(benchmark::State& state) {
  ProcessSpec spec;
  spec.program = "cat";
  spec.stdin_data.assign(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto result = RunProcess(Context::Background(), spec);
    if (!result || result->stdout_data.size() != spec.stdin_data.size()) {
      state.SkipWithError("cat did not echo its input");
      return;
    }
    benchmark::DoNotOptimize(result->stdout_data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RunProcessCatThroughput)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel
