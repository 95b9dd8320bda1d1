/*
 * Runs real tools to check how RunTool hands over arguments and standard input, and how it reports
 * a non-zero exit, an unknown program and a timeout.
 */
#include "testing/tool.h"

#include <gtest/gtest.h>

#include <chrono>

namespace varnel {
namespace {

TEST(RunToolTest, ArgumentsReachTheToolAsGiven) {
  // No shell in between: quotes, spaces, globs and $ stay as they are.
  auto run = RunTool("printf", {"%s|", "a b", "'q'", "*", "$HOME", ""});
  ASSERT_TRUE(run.ok) << run.err;
  // printf reuses its format for each argument, so the empty last one still adds a "|" and the
  // output ends in "||".
  EXPECT_EQ(run.out, "a b|'q'|*|$HOME||");
}

TEST(RunToolTest, StdinExitCodeAndFailures) {
  auto cat = RunTool("cat", {}, "piped\n");
  ASSERT_TRUE(cat.ok) << cat.err;
  EXPECT_EQ(cat.out, "piped\n");

  auto failed = RunTool("sh", {"-c", "echo oops >&2; exit 3"});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.err, "oops\n");

  auto missing = RunTool("varnel-no-such-tool", {});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.err.find("executable file not found"), std::string::npos) << missing.err;

  auto slow = RunTool("sleep", {"10"}, {}, std::chrono::seconds(1));
  EXPECT_FALSE(slow.ok);
  EXPECT_NE(slow.err.find("deadline"), std::string::npos) << slow.err;
}

}  // namespace
}  // namespace varnel
