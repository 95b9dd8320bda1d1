// KMS plug-in input: the message is streamed into the plug-in a chunk at a
// time, so the memory of a signing run stays flat whatever the message size.
// The plug-in here reads and discards its input. Counters: the process's peak
// resident size after the run (peak_rss_mib) and how much it grew during the
// benchmark (peak_rss_growth_mib), which must stay near zero for 1 GiB.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/base/context.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/kms/plugin_client.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Bytes made on demand: the message itself is never held in memory.
class Filler final : public Reader {
 public:
  explicit Filler(size_t size) : left_(size) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    const size_t n = std::min(size, left_);
    std::memset(buffer, 'm', n);
    left_ -= n;
    return n;
  }

 private:
  size_t left_;
};

double PeakRssMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Puts "bramwick-kms-discard" first on PATH, once per process.
bool InstallDiscardPlugin() {
  static const bool installed = [] {
    char tmpl[] = "/tmp/varnel-kms-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    const fs::path script = fs::path(tmpl) / "bramwick-kms-discard";
    std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\n"
                             "printf '%s' '{\"signMessage\":{\"signature\":\"AA==\"}}'\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(tmpl) + ":" + (path ? path : "")).c_str(), 1);
    return true;
  }();
  return installed;
}

void BM_KmsPluginSignMessageStreamsInput(benchmark::State& state) {
  if (!InstallDiscardPlugin()) {
    state.SkipWithError("cannot install the plug-in");
    return;
  }
  auto client = kms::cliplugin::LoadSignerVerifier(Context::Background(), "discard://key",
                                                   signature::Hash::kSHA256);
  if (!client) {
    state.SkipWithError(client.error().message().c_str());
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  const double before = PeakRssMiB();
  for (auto _ : state) {
    Filler message(size);
    auto sig = client->SignMessage(&message, {});
    if (!sig) {
      state.SkipWithError(sig.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(sig->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["peak_rss_mib"] = PeakRssMiB();
  state.counters["peak_rss_growth_mib"] = PeakRssMiB() - before;
}
BENCHMARK(BM_KmsPluginSignMessageStreamsInput)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace varnel
