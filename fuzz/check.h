// Invariant checks for fuzz targets. A broken invariant is a finding like a
// sanitizer report: print what broke and abort, so libFuzzer saves the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace varnel::fuzz {

inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace varnel::fuzz
