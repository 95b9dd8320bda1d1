/*
 * Checks that a guard runs one body at most, under contention and across calls to the process-wide
 * instance.
 */
#include "internal/privacy/statement_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnel::privacy {
namespace {

TEST(StatementOnceTest, OnlyTheFirstBodyRuns) {
  Once once;
  std::atomic<int> first = 0, second = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { once.Do([&] { (i % 2 ? first : second)++; }); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(first + second, 1);
  // A body that ran now would lift the sum from 1 to 11.
  once.Do([&] { first += 10; });
  EXPECT_EQ(first + second, 1);
}

// The process guard cannot be reset, so this test must be its first user.
TEST(StatementOnceTest, ProcessGuardIsShared) {
  int runs = 0;
  StatementOnce().Do([&] { ++runs; });
  StatementOnce().Do([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(&StatementOnce(), &StatementOnce());
}

}  // namespace
}  // namespace varnel::privacy
