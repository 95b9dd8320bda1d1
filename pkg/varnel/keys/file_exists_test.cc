#include "pkg/varnel/keys/file_exists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace varnel {
namespace {

TEST(FileExistsTest, Cases) {
  char tmpl[] = "/tmp/varnel-exists-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::ofstream(dir + "/file") << "x";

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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnel
