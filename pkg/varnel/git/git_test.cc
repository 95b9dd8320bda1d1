/*
 * Checks the store table, the public key file writer and the error for a partly written key pair.
 * The file tests use relative names inside a ScopedWorkDir, and none of these tests sends a
 * request.
 */
#include "pkg/varnel/git/git.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "pkg/varnel/git/github/github.h"
#include "pkg/varnel/git/gitlab/gitlab.h"
#include "pkg/varnel/git/store_writes.h"
#include "testing/scoped_env.h"
#include "testing/test_files.h"

namespace varnel::git {
namespace {

TEST(ProviderMapTest, ExactlyGithubAndGitlab) {
  // A dynamic_cast of nullptr is nullptr too, so this one check catches both a missing entry and
  // one of the wrong type.
  EXPECT_NE(dynamic_cast<const github::Gh*>(GetProvider("github")), nullptr);
  EXPECT_NE(dynamic_cast<const gitlab::Gl*>(GetProvider("gitlab")), nullptr);
  for (std::string_view name : {"k8s", "GitHub", "", "bitbucket"}) {
    EXPECT_EQ(GetProvider(name), nullptr) << name;
  }
}

TEST(WritePublicKeyFileTest, CreatesWithMode0600AndOverwrites) {
  ScopedWorkDir dir;
  // The first text is longer than the second, so a rewrite that did not truncate would leave a
  // tail for the comparison below to catch.
  ASSERT_TRUE(WritePublicKeyFile("varnel.pub", "a much longer first text\n"));
  struct stat sb;
  ASSERT_EQ(::stat("varnel.pub", &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_TRUE(WritePublicKeyFile("varnel.pub", "second\n"));  // truncated, no prompt
  EXPECT_EQ(testfiles::ReadFile("varnel.pub"), "second\n");

  std::filesystem::create_directory("adir");
  auto st = WritePublicKeyFile("adir", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open adir: Is a directory");
}

TEST(WritePublicKeyFileTest, PlantedSymlinkIsReplacedNotFollowed) {
  ScopedWorkDir dir;
  { std::ofstream("elsewhere") << "keep"; }
  std::filesystem::create_symlink("elsewhere", "varnel.pub");
  ASSERT_TRUE(WritePublicKeyFile("varnel.pub", "pem\n"));
  EXPECT_EQ(testfiles::ReadFile("elsewhere"), "keep");
  struct stat sb;
  // Uses lstat because stat would follow a link and report on its target instead.
  ASSERT_EQ(::lstat("varnel.pub", &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST(PartialWriteTest, NamesWrittenItemsOnly) {
  Error cause = Error::New("boom");
  // With nothing written yet, the cause comes back as it is, without the suffix.
  EXPECT_TRUE(PartialWrite(cause, {}).SameAs(cause));
  Error e = PartialWrite(cause, {"VARNEL_PASSWORD", "VARNEL_PRIVATE_KEY"});
  EXPECT_EQ(e.message(),
            "boom (already written: VARNEL_PASSWORD, VARNEL_PRIVATE_KEY; the store now holds an "
            "incomplete key pair)");
  EXPECT_TRUE(e.Is(cause));
}

}  // namespace
}  // namespace varnel::git
