/*
 * Captures standard error to check the line layout of "dev", the JSON records of "prod" and the
 * fatal exit. The logger is process-wide, so each ConfigureLogger call also affects the tests that
 * run after it in the same process.
 */
#include "tlog/pkg/log/log.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "internal/json/json.h"
#include "tlog/pkg/client/logger.h"

namespace varnel::log {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(ConfigureLoggerTest, DevLinesThroughBothLoggers) {
  CaptureStderr();
  Logger()->info("before configuring");
  ConfigureLogger("dev");
  client::Logger().Error("entry kind failed");
  client::Logger().Infof("version 0.0.1 registered");
  SPDLOG_LOGGER_WARN(Logger(), "with a caller");
  Logger()->debug("debug shows in dev");
  std::string out = GetCapturedStderr();
  EXPECT_EQ(out.find("before configuring"), std::string::npos) << out;
  EXPECT_NE(out.find("\tERROR\tentry kind failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tINFO\tversion 0.0.1 registered\n"), std::string::npos) << out;
  // The macro passes the source location that a plain warn() call lacks; the path is cut to its
  // last folder and file name.
  EXPECT_NE(out.find("\tWARN\tlog/log_test.cc:"), std::string::npos) << out;
  EXPECT_NE(out.find("\tDEBUG\tdebug shows in dev\n"), std::string::npos) << out;
  // The death test aborts a child process and matches the pattern against that child's standard
  // error.
  EXPECT_DEATH(client::Logger().Panic("cannot register"), "\tPANIC\tcannot register");
}

TEST(ConfigureLoggerTest, ProdRecordsAreJson) {
  CaptureStderr();
  ConfigureLogger("prod");
  client::Logger().Error("a \"quoted\" text");
  std::string out = GetCapturedStderr();
  // Puts "dev" back before the assertions, since a failing ASSERT leaves the test at once.
  ConfigureLogger("dev");
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back(), '\n');
  auto doc = ParseJson(out);
  ASSERT_TRUE(doc) << out;
  EXPECT_EQ(doc->FindExact("severity")->text(), "ERROR");
  EXPECT_EQ(doc->FindExact("message")->text(), "a \"quoted\" text");
  std::string time = doc->FindExact("time")->text();
  EXPECT_EQ(time.size(), 30u) << time;  // 2026-12-17T22:10:16.123456789Z
  EXPECT_EQ(time.back(), 'Z');
}

TEST(ConfigureLoggerTest, FatalLineWhenTheLoggerCannotBeBuilt) {
  EXPECT_EXIT(CreateLoggerFailed("no terminal"), ::testing::ExitedWithCode(1),
              "^createLogger no terminal\n$");
}

}  // namespace
}  // namespace varnel::log
