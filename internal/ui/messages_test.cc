/*
 * Checks the exact bytes that the message functions put on standard error and standard output.
 * Some tests run in a child through RunWithPipes and compare its collected output; the others
 * capture a stream inside the test process with gtest. Both see the text because the writers end
 * in write() on the process's descriptors.
 */
#include "internal/ui/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "testing/child_process_harness.h"

namespace varnel::ui {
namespace {

TEST(MessagesTest, InfoAndWarningLinesGoToStandardError) {
  auto out = testutil::RunWithPipes(
      [] {
        Context ctx = Context::Background();
        Infof(ctx, "pushing {} to {}", "sig", "registry.example/app");
        Warnf(ctx, "{}% of {}", 50, "nothing");
        Infof(ctx, "");
        return std::string("done");
      },
      "");
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.output,
            "pushing sig to registry.example/app\n"
            "WARNING: 50% of nothing\n"
            "\n");
}

TEST(MessagesTest, LogLinesStartWithTheLocalDateAndTime) {
  testing::internal::CaptureStderr();
  // The stamp has whole seconds only, so it is checked against a range that still holds if the
  // second changes during the call.
  const std::time_t before = std::time(nullptr);
  Logf(Context::Background(), "Warning: {}", "something");
  const std::time_t after = std::time(nullptr);
  const std::string line = testing::internal::GetCapturedStderr();
  // "YYYY/MM/DD HH:MM:SS Warning: something\n", at a second between the two.
  ASSERT_EQ(line.size(), 20u + 19u);
  EXPECT_EQ(line.substr(19), " Warning: something\n");
  std::tm tm{};
  ASSERT_NE(strptime(line.substr(0, 19).c_str(), "%Y/%m/%d %H:%M:%S", &tm), nullptr) << line;
  // Lets mktime work out whether daylight saving applies; the zero from tm{} would claim standard
  // time and could put the result an hour off.
  tm.tm_isdst = -1;
  const std::time_t stated = std::mktime(&tm);
  EXPECT_GE(stated, before);
  EXPECT_LE(stated, after);
}

TEST(MessagesTest, PrintfWritesToStandardOutputAsIsAfterBufferedText) {
  testing::internal::CaptureStdout();
  std::printf("buffered ");  // still in the C library's buffer
  // WriteStdout flushes stdout before its own write(); otherwise "buffered " would come out after
  // this text.
  Printf(Context::Background(), "Token received!\n");
  Printf(Context::Background(), "no line end {}", 1);
  PassThrough("ignored here: this goes to standard error");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "buffered Token received!\nno line end 1");
}

TEST(MessagesTest, StderrStreamWritesWholeLinesToStandardError) {
  auto out = testutil::RunWithPipes(
      [] {
        std::ostream& err = StderrStream();
        err << "Go to the following link in a browser:\n\n\t " << "https://x.example" << "\n";
        err << "Enter verification code: " << std::flush;
        // With no line feed, the number stays in the stream's pending text until the flush.
        err << 42;
        err.flush();
        return std::string("done");
      },
      "");
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.output,
            "Go to the following link in a browser:\n\n\t https://x.example\n"
            "Enter verification code: 42");
}

}  // namespace
}  // namespace varnel::ui
