/*
 * Runs the credential file code against real files in temporary folders and compares the exact
 * text and permission bits left behind. StoreLogin gets its folder as an argument, so only the
 * last test, which covers the choice of folder, sets environment variables. The other tests cover
 * a first login, changes to an existing file and refusals.
 */
#include "cmd/varnel/cli/login.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"

namespace varnel::cli_tree {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Drops the file type bits and keeps the permission bits. The struct starts zeroed, so a failed
// stat is reported and yields 0.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Both "home" and ".docker" are missing at the start, so MakeFolder has to create two levels, and
// each is checked for mode 0700.
TEST(LoginTest, NewFileInNewFolderIsPrivate) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "home" / ".docker";
  auto path = StoreLogin(dir.string(), "reg.example.com:5000", "user", "pass");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, (dir / "config.json").string());
  EXPECT_EQ(testfiles::ReadFile(*path),
            R"({"auths":{"reg.example.com:5000":{"auth":"dXNlcjpwYXNz"}}})");
  EXPECT_EQ(Mode(*path), 0600u);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(tmp.path() / "home"), 0700u);
}

// Comparing the full text also pins the member order, the spelling of 1.50 and the unescaped
// "<a&b>". The old "email" disappears because the whole entry is replaced, not just its "auth".
TEST(LoginTest, KeepsEveryOtherMemberAndReplacesTheEntry) {
  TempDir tmp;
  const fs::path file = tmp.path() / "config.json";
  testfiles::WriteFile(
      file,
      R"({"credHelpers":{"gcr.io":"gcloud"},"auths":{"other.example.com":{"auth":"b3RoZXI6eA=="},)"
      R"("reg.example.com":{"auth":"b2xkOm9sZA==","email":"e@example.com"}},)"
      R"("HttpHeaders":{"User-Agent":"<a&b>"},"n":1.50})");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(StoreLogin(tmp.path().string(), "reg.example.com", "me", "p:w"));
  EXPECT_EQ(
      testfiles::ReadFile(file),
      R"({"credHelpers":{"gcr.io":"gcloud"},"auths":{"other.example.com":{"auth":"b3RoZXI6eA=="},)"
      R"("reg.example.com":{"auth":"bWU6cDp3"}},)"
      R"("HttpHeaders":{"User-Agent":"<a&b>"},"n":1.50})");
  EXPECT_EQ(Mode(file), 0600u);

  // A file without `auths` (or with it null) gets one; an empty file is a
  // fresh start.
  testfiles::WriteFile(file, R"({"auths":null,"x":true})");
  ASSERT_TRUE(StoreLogin(tmp.path().string(), "docker.io", "a", "b"));
  EXPECT_EQ(testfiles::ReadFile(file),
            R"({"auths":{"https://index.docker.io/v1/":{"auth":"YTpi"}},"x":true})");
  testfiles::WriteFile(file, "\n");
  ASSERT_TRUE(StoreLogin(tmp.path().string(), "[::1]:5000", "a", "b"));
  EXPECT_EQ(testfiles::ReadFile(file), R"({"auths":{"[::1]:5000":{"auth":"YTpi"}}})");
}

TEST(LoginTest, RefusesWhatItCannotKeep) {
  TempDir tmp;
  const fs::path file = tmp.path() / "config.json";
  // The first three cases fail on the file's content, the last four on the registry name, which is
  // checked before the file is read.
  struct Case {
    std::string content;
    std::string registry;
    std::string error;
  } cases[] = {
      {"{not json", "reg.example.com", "loading " + file.string()},
      {"[1]", "reg.example.com", "not a JSON object"},
      {R"({"auths":[]})", "reg.example.com", "\"auths\" is not a JSON object"},
      {"{}", "https://reg.example.com", "registries must be valid RFC 3986 URI authorities"},
      {"{}", "user@reg.example.com", "registries must be valid RFC 3986 URI authorities"},
      {"{}", "reg.example.com/path", "registries must be valid RFC 3986 URI authorities"},
      {"{}", "", "registries must be valid RFC 3986 URI authorities"},
  };
  for (const auto& c : cases) {
    testfiles::WriteFile(file, c.content);
    auto st = StoreLogin(tmp.path().string(), c.registry, "u", "p");
    ASSERT_FALSE(st) << c.content << " " << c.registry;
    EXPECT_THAT(st.error().message(), HasSubstr(c.error));
    EXPECT_EQ(testfiles::ReadFile(file), c.content) << "left as it was";
  }
}

TEST(LoginTest, ConfigFolder) {
  {
    ScopedEnv config("DOCKER_CONFIG", "/tmp/cfg");
    EXPECT_EQ(DockerConfigDir(), "/tmp/cfg");
  }
  // An empty DOCKER_CONFIG counts as unset, so the folder comes from HOME.
  ScopedEnv config("DOCKER_CONFIG", "");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(DockerConfigDir(), "/home/someone/.docker");
}

}  // namespace
}  // namespace varnel::cli_tree
