#include "internal/ui/messages.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace varnel::ui
