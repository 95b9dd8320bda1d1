/*
 * Checks that deadlines and cancellation reach from a context down to its children but not up, and
 * that values are found through ancestors. Several tests use real time, with long sleeps that must
 * be cut short, so a failure to notice the end shows as a slow, failing test.
 */
#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace varnel {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverDone) {
  auto ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_TRUE(ctx.Sleep(1ms));
}

TEST(ContextTest, BackgroundCannotBeCancelled) {
  // Cancelling the root would end every context of the process at once.
  Context::Background().Cancel();
  EXPECT_FALSE(Context::Background().Done());
  auto child = Context::Background().WithCancel();
  EXPECT_FALSE(child.Done());
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(Context::Background().Done());
}

TEST(ContextTest, DeadlineEndsContextAndItsChildren) {
  auto ctx = Context::Background().WithTimeout(30ms);
  auto child = ctx.WithCancel();
  EXPECT_FALSE(child.Done());
  EXPECT_FALSE(child.Sleep(5s));  // cut short by the parent's deadline
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(child.Err()->Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, EarliestDeadlineWins) {
  auto outer = Context::Background().WithTimeout(1h);
  auto inner = outer.WithTimeout(1s);
  auto wider = inner.WithTimeout(2h);
  // The three own deadlines are 1 h, 1 s and 2 h away. The 1 s one wins unchanged, so the time
  // points are exactly equal.
  EXPECT_EQ(*wider.Deadline(), *inner.Deadline());
}

TEST(ContextTest, CancelReachesChildrenNotParent) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithCancel();
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());

  // Only the parent is signalled, not child2, so the sleep ends through its 10 ms polling.
  // Cancelled after about 20 ms, it should return soon after; 2 s leaves room for a slow machine.
  auto child2 = parent.WithTimeout(1h);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    parent.Cancel();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(child2.Sleep(10s));
  t.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(child2.Err()->Is(ErrCanceled()));
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(ContextValueTest, NearestValueUnderTheKeyThroughAncestors) {
  // Both hold 0, but only their addresses serve as keys, and those differ.
  static const char key_a = 0, key_b = 0;
  Context root = Context::Background();
  EXPECT_EQ(root.Value(&key_a), nullptr);
  Context a = root.WithValue(&key_a, std::make_shared<const int>(1));
  // The cancel node in between carries no key, and the lookup walks past it to reach 1.
  Context ab = a.WithCancel().WithValue(&key_b, std::make_shared<const int>(2));
  // A nearer value under the same key hides the older one; `ab` still sees 1.
  Context shadow = ab.WithValue(&key_a, std::make_shared<const int>(3));
  EXPECT_EQ(*std::static_pointer_cast<const int>(ab.Value(&key_a)), 1);
  EXPECT_EQ(*std::static_pointer_cast<const int>(ab.Value(&key_b)), 2);
  EXPECT_EQ(*std::static_pointer_cast<const int>(shadow.Value(&key_a)), 3);
  EXPECT_EQ(a.Value(&key_b), nullptr);
  EXPECT_EQ(root.Value(&key_a), nullptr);
  EXPECT_EQ(shadow.Value(nullptr), nullptr);
  // A value child still ends with its parent.
  Context cancellable = root.WithCancel();
  Context child = cancellable.WithValue(&key_a, nullptr);
  cancellable.Cancel();
  EXPECT_TRUE(child.Done());
}

}  // namespace
}  // namespace varnel
