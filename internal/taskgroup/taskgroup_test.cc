/*
 * Runs RunBounded with short sleeps to make the timing visible: how many tasks overlap, the order
 * in which they start, and the order in which failures are kept. Two further tests cover the
 * single-worker case and the abort on a bad limit.
 */
#include "internal/taskgroup/taskgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace varnel {
namespace {

TEST(TaskGroupTest, RunsEveryItemWithAtMostLimitAtOnce) {
  std::atomic<int> running{0}, peak{0};
  std::vector<int> done(50, 0);
  auto failures = RunBounded(4, done.size(), [&](size_t i) -> Status {
    const int now = ++running;
    int seen = peak.load();
    // Raises the peak to now unless another thread has already stored a higher value. A failed
    // exchange reloads seen, so the loop tests again with the fresh value.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // Keeps tasks overlapping long enough for all four workers to be busy at once, since the test
    // expects a peak of exactly 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Needs no lock: each index belongs to one task, and the results are read after the threads
    // have been joined.
    done[i] += 1;
    --running;
    return {};
  });
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(peak.load(), 4);
  for (int d : done) EXPECT_EQ(d, 1);
}

TEST(TaskGroupTest, StartsInItemOrder) {
  std::mutex mu;
  std::vector<size_t> started;
  RunBounded(3, 30, [&](size_t i) -> Status {
    {
      std::lock_guard<std::mutex> lock(mu);
      started.push_back(i);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 4)));
    return {};
  });
  ASSERT_EQ(started.size(), 30u);
  // Start order may interleave only by the moment a thread records it; the
  // items are handed out in order, so no item is started after a later one
  // by more than the number of threads.
  for (size_t k = 0; k < started.size(); ++k) {
    // When item v is recorded, every earlier item has been handed out, and at most two of them are
    // still unrecorded in the other two threads. So v is at most k + 2: the order 2, 0, 1 passes.
    EXPECT_LE(started[k], k + 2);
  }
}

TEST(TaskGroupTest, KeepsFailuresInFinishOrder) {
  // Item 0 fails last, item 2 first.
  auto failures = RunBounded(3, 3, [](size_t i) -> Status {
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 120 : i == 1 ? 60 : 0));
    return Fail(Errorf("task {}", i));
  });
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].message(), "task 2");
  EXPECT_EQ(failures[1].message(), "task 1");
  EXPECT_EQ(failures[2].message(), "task 0");
}

TEST(TaskGroupTest, OneWorkerRunsOnTheCallersThreadInOrder) {
  std::vector<size_t> order;
  const auto caller = std::this_thread::get_id();
  auto failures = RunBounded(1, 4, [&](size_t i) -> Status {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
    // Item 2 fails, yet item 3 still runs, as the recorded order shows.
    return i == 2 ? Status(Fail(Error::New("two"))) : Status();
  });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message(), "two");
}

TEST(TaskGroupDeathTest, LimitBelowOneIsAProgrammingError) {
  EXPECT_DEATH(RunBounded(0, 1, [](size_t) -> Status { return {}; }), "below 1");
}

}  // namespace
}  // namespace varnel
