/*
 * Runs spinners in a child process and compares the bytes they leave on a pipe or a terminal. The
 * drawing task is detached and Stop does not wait for it, so each test sleeps after stopping;
 * otherwise the child could exit before the last write. Frame counts depend on scheduling, so only
 * a minimum is asked for.
 */
#include "internal/ui/spinner.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/child_process_harness.h"

namespace varnel::ui {
namespace {

using std::chrono::milliseconds;
using std::this_thread::sleep_for;

// Runs a spinner for `run`, stops it, and gives the task time to finish
// before the child exits.
std::function<std::string()> SpinFor(milliseconds run) {
  return [run] {
    Spinner s = NewSpinner(Context::Background(), "working");
    sleep_for(run);
    s.Stop();
    sleep_for(milliseconds(300));
    return std::string("done");
  };
}

// Blanks the 7 letters of "working" plus the space, frame and space drawn after them.
const std::string kClear = "\r" + std::string(7 + 3, ' ') + "\r";

TEST(SpinnerTest, NotATerminalPrintsTheMessageOnce) {
  auto out = testutil::RunWithPipes(SpinFor(milliseconds(350)), "");
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.output, "working\n");
}

TEST(SpinnerTest, TerminalDrawsFramesInOrderAndClears) {
  auto out = testutil::RunOnTerminal(SpinFor(milliseconds(450)), "");
  ASSERT_TRUE(out.exited_cleanly);
  ASSERT_TRUE(out.output.ends_with(kClear)) << testing::PrintToString(out.output);

  std::string frames = out.output.substr(0, out.output.size() - kClear.size());
  // The task raises its counter before drawing, so the first frame is kFrames[1], '/', and '|'
  // comes fourth.
  const std::string cycle = "/-\\|";
  size_t drawn = 0;
  // One draw is 11 bytes: carriage return, 7 letters, space, frame, space.
  for (size_t pos = 0; pos < frames.size(); pos += 11, ++drawn) {
    std::string want = std::string("\rworking ") + cycle[drawn % 4] + " ";
    ASSERT_EQ(frames.substr(pos, 11), want) << testing::PrintToString(out.output);
  }
  EXPECT_GE(drawn, 2u) << testing::PrintToString(out.output);
}

TEST(SpinnerTest, StoppedBeforeTheFirstTickOnlyClears) {
  // Stopping well before the first 100 millisecond tick makes the task's wait end with the stop
  // signal, so it blanks the line without having drawn.
  auto out = testutil::RunOnTerminal(SpinFor(milliseconds(0)), "");
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.output, kClear);
}

TEST(SpinnerTest, DestructorStops) {
  auto out = testutil::RunOnTerminal(
      [] {
        { Spinner s = NewSpinner(Context::Background(), "working"); }
        sleep_for(milliseconds(300));
        return std::string("done");
      },
      "");
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.output, kClear);
}

}  // namespace
}  // namespace varnel::ui
