#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "testing/timestamped_line.h"
#include "testing/tool.h"

namespace varnel {
namespace {

// The program runs in a zone fourteen hours east of UTC, so a line written
// in UTC instead of local time shows.
constexpr std::time_t kZoneOffset = 14 * 3600;

TEST(SampleTest, WritesOneHelloLineWithTheLocalTimeWhateverTheArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--help"}, {"-v", "extra", "arguments"}, {"--", ""}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> env_args = {"TZ=UTC-14", SAMPLE_BINARY};
    env_args.insert(env_args.end(), args.begin(), args.end());
    const std::time_t before = std::time(nullptr);
    const auto run = RunTool("/usr/bin/env", env_args);
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(run.ok) << run.exit_code << run.err;
    EXPECT_EQ(run.out, "");
    // Exactly one line, ending with one line end.
    ASSERT_FALSE(run.err.empty());
    ASSERT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    const auto line = ParseTimestampedLine(run.err.substr(0, run.err.size() - 1));
    ASSERT_TRUE(line) << run.err;
    EXPECT_EQ(line->text, "Hello, World!");
    EXPECT_GE(line->stamp_as_utc, before + kZoneOffset) << run.err;
    EXPECT_LE(line->stamp_as_utc, after + kZoneOffset) << run.err;
  }
}

}  // namespace
}  // namespace varnel
