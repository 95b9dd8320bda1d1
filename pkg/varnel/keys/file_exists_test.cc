#include "pkg/varnel/keys/file_exists.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace varnel {
namespace {

TEST(FileExistsTest, Cases) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  tmp.Write("file", "x");

  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {{dir + "/file", true}, {dir, false}, {dir + "/missing", false}};
  for (const auto& c : cases) {
    auto got = FileExists(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(*got, c.exists) << c.path;
  }
  // Looking below a file is an error, not an answer.
  auto below = FileExists(dir + "/file/child");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message(), "stat " + dir + "/file/child: Not a directory");
}

}  // namespace
}  // namespace varnel
