#include "internal/ui/messages.h"

#include <gtest/gtest.h>

#include <cstdio>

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

TEST(MessagesTest, PrintfWritesToStandardOutputAsIsAfterBufferedText) {
  testing::internal::CaptureStdout();
  std::printf("buffered ");  // still in the C library's buffer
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
