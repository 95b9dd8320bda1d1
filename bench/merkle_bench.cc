// Inclusion-proof verification: its cost must grow with log n, so a proof
// in a tree of 2^30 leaves costs about three times one in 2^10 leaves.
// Trees that large are not built: a random path of the right length for the
// last leaf gives the root the check must reach.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/merkle/merkle.h"

namespace varnel::merkle {
namespace {

struct Case {
  uint64_t index, size;
  std::string leaf, root;
  std::vector<std::string> proof;
};

Case MakeCase(uint64_t size) {
  Case c{size - 1, size, LeafHash("leaf"), "", {}};
  // The path length of the last leaf: one hash per level below the root.
  const int levels = std::bit_width(size - 1);
  for (int i = 0; i < levels; ++i) c.proof.push_back(LeafHash("sibling " + std::to_string(i)));
  c.root = *RootFromInclusionProof(c.index, c.size, c.leaf, c.proof);
  return c;
}

void BM_VerifyInclusion(benchmark::State& state) {
  const Case c = MakeCase(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    auto st = VerifyInclusion(c.index, c.size, c.leaf, c.proof, c.root);
    benchmark::DoNotOptimize(st);
    if (!st) state.SkipWithError("proof did not verify");
  }
  state.SetComplexityN(state.range(0));
  state.counters["hashes"] = static_cast<double>(c.proof.size());
}
BENCHMARK(BM_VerifyInclusion)
    ->Arg(int64_t{1} << 10)
    ->Arg(int64_t{1} << 30)
    ->Complexity(benchmark::oLogN);

// The same check over a tree really built, for the smaller size.
void BM_VerifyInclusionBuiltTree(benchmark::State& state) {
  Tree tree;
  for (int i = 0; i < (1 << 10); ++i) tree.Append("entry " + std::to_string(i));
  const uint64_t index = 777;
  const auto proof = *tree.InclusionProof(index, tree.size());
  const std::string root = tree.Root();
  for (auto _ : state) {
    auto st = VerifyInclusion(index, tree.size(), tree.leaf_hash(index), proof, root);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_VerifyInclusionBuiltTree);

}  // namespace
}  // namespace varnel::merkle
