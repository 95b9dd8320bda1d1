/*
 * Checks that scoped test helpers undo what they did: a test notes the state, opens an inner
 * block, and looks again once the block's destructors have run.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "testing/scoped_env.h"
#include "testing/test_files.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, FreshPerScopeAndRemovedWithItsContent) {
  fs::path kept;
  {
    TempDir a, b;
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_empty(a.path()));
    const std::string file = a.Write("sub.txt", "bytes");
    EXPECT_EQ(file, a.File("sub.txt"));
    EXPECT_EQ(testfiles::ReadFile(file), "bytes");
    fs::create_directories(a.path() / "nested" / "deeper");
    // Copied out because the path is still needed after the directory object is gone.
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScopedWorkDirTest, EntersAndLeaves) {
  const fs::path before = fs::current_path();
  fs::path inside;
  {
    ScopedWorkDir dir;
    inside = dir.path();
    // The working directory may be reported with symbolic links resolved, so the expected path is
    // resolved too.
    EXPECT_EQ(fs::current_path(), fs::canonical(inside));
    dir.Write("f", "x");
    EXPECT_EQ(testfiles::ReadFile("f"), "x");
  }
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_FALSE(fs::exists(inside));
}

TEST(ScopedEnvTest, RestoresSetAndUnsetValues) {
  const char* name = "VARNEL_TESTING_SCOPED_ENV";
  {
    ScopedEnv outer(name, "outer");
    {
      ScopedEnv unset(name, std::nullopt);
      EXPECT_EQ(std::getenv(name), nullptr);
      // Destructors run in reverse order, so the variable goes from "inner" to unset and then back
      // to "outer".
      ScopedEnv inner(name, "inner");
      EXPECT_STREQ(std::getenv(name), "inner");
    }
    EXPECT_STREQ(std::getenv(name), "outer");
  }
  EXPECT_EQ(std::getenv(name), nullptr);
}

}  // namespace
}  // namespace varnel
