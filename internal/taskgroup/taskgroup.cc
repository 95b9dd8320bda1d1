#include "internal/taskgroup/taskgroup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace varnel {

std::vector<Error> RunBounded(int limit, size_t count, const std::function<Status(size_t)>& task) {
  if (limit < 1) {
    std::fprintf(stderr, "RunBounded: limit %d is below 1\n", limit);
    std::abort();
  }
  std::vector<Error> failures;
  if (count == 0) return failures;
  std::mutex mu;
  // Items are handed out in order from one counter, so task i starts no
  // later than task i + 1, and never more than `limit` run at once.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      Status st = task(i);
      if (!st) {
        std::lock_guard<std::mutex> lock(mu);
        failures.push_back(std::move(st.error()));
      }
    }
  };
  const size_t threads = std::min(count, static_cast<size_t>(limit));
  if (threads == 1) {
    worker();
    return failures;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  return failures;
}

}  // namespace varnel
