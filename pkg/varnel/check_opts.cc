/*
 * Turns the configured worker limit into a usable pool size, stopping the process on a negative
 * one.
 */
#include "pkg/varnel/check_opts.h"

#include <cstdio>
#include <cstdlib>

namespace varnel {

int WorkerPoolSize(int max_workers) {
  if (max_workers == 0) return 10;
  if (max_workers < 0) {
    std::fputs("maxWorkers has to be at least 1\n", stderr);
    std::abort();
  }
  return max_workers;
}

}  // namespace varnel
