/*
 * Exercises whole-file reads, atomic writes and descriptor ownership against the real file system.
 * Each FileTest case gets its own folder under /tmp, made before the test and removed with its
 * contents afterwards. Tests build paths with Path, read results back with Slurp rather than the
 * code under test, and list the folder with Names to catch leftover temporaries.
 */
#include "internal/io/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace varnel {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/varnel-io-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The names in the folder, so a test can see that no temporary is left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(FileTest, ReadFileReadsWholeContentAndNamesThePathOnFailure) {
  // That is 204807 bytes: three full 65536-byte buffers and a rest of 8199.
  const std::string big(200 * 1024 + 7, 'q');  // more than one read buffer
  {
    // Both streams are unnamed temporaries, so each file is flushed and closed by the end of its
    // statement, before ReadFile runs.
    std::ofstream(Path("big"), std::ios::binary) << big;
    std::ofstream(Path("empty"), std::ios::binary);
  }
  struct Case {
    std::string name;
    std::string want;
    std::string error;
  };
  // The empty name makes Path return the folder with a trailing slash. A folder can be opened
  // read-only, so the failure comes from read, and the message starts with "read" instead of
  // "open".
  const Case cases[] = {
      {"big", big, ""},
      {"empty", "", ""},
      {"missing", "", "open " + Path("missing") + ": No such file or directory"},
      {"", "", "read " + dir_.string() + "/: Is a directory"},
  };
  for (const Case& c : cases) {
    auto got = ReadFile(Path(c.name));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST_F(FileTest, WriteFileAtomicCreatesWithModeAndReplaces) {
  struct Case {
    std::string name;
    mode_t mode;
    std::string first, second;
  };
  // The shorter second text would expose leftover bytes if the old file were overwritten in place.
  // The empty first text checks that a file is created even when there is nothing to write.
  const Case cases[] = {
      {"key", 0600, "a long first text\n", "short\n"},
      {"pub", 0644, "", "x"},
  };
  // A fixed umask makes the mode check independent of the environment: 022 clears only group and
  // other write bits, which neither 0600 nor 0644 has.
  const mode_t old_umask = ::umask(022);
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(Path(c.name), c.first, c.mode)) << c.name;
    struct stat st;
    ASSERT_EQ(::lstat(Path(c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    EXPECT_EQ(Slurp(Path(c.name)), c.first);
    ASSERT_TRUE(WriteFileAtomic(Path(c.name), c.second, c.mode)) << c.name;
    EXPECT_EQ(Slurp(Path(c.name)), c.second) << c.name;
  }
  ::umask(old_umask);
  EXPECT_EQ(Names(), (std::vector<std::string>{"key", "pub"}));  // no temporary left
}

TEST_F(FileTest, WriteFileAtomicNeverFollowsAPlantedSymlink) {
  // A link where the key file goes must not redirect the key elsewhere.
  const std::string victim = Path("victim");
  { std::ofstream(victim) << "keep me"; }
  fs::create_symlink(victim, Path("varnel.key"));
  // The link's target doesn't exist, so a write that followed the link would create "nowhere".
  fs::create_symlink(Path("nowhere"), Path("dangling.key"));

  ASSERT_TRUE(WriteFileAtomic(Path("varnel.key"), "SECRET", 0600));
  ASSERT_TRUE(WriteFileAtomic(Path("dangling.key"), "SECRET", 0600));
  EXPECT_EQ(Slurp(victim), "keep me");
  EXPECT_FALSE(fs::exists(Path("nowhere")));
  for (const char* name : {"varnel.key", "dangling.key"}) {
    struct stat st;
    // lstat reports on the name itself; stat would follow a surviving link and could still see a
    // regular file.
    ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(Slurp(Path(name)), "SECRET");
  }
}

TEST_F(FileTest, WriteFileAtomicFailsCleanly) {
  fs::create_directory(Path("adir"));
  // The folder is refused before any temporary is created.
  auto st = WriteFileAtomic(Path("adir"), "x", 0600);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + Path("adir") + ": Is a directory");

  // Here it is the temporary that can't be opened, since its folder is missing, yet the message
  // names the path the caller asked for.
  st = WriteFileAtomic(Path("no/such/dir/key"), "x", 0600);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "open " + Path("no/such/dir/key") + ": No such file or directory");
  // Only the folder made by the test remains, so neither failure left a temporary.
  EXPECT_EQ(Names(), (std::vector<std::string>{"adir"}));
}

TEST(UniqueFdTest, ClosesOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    // Reading the moved-from object is deliberate: the move constructor sets its descriptor to -1.
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(b.get(), fds[0]);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), fds[0]);
  }
  // F_GETFD fails on a number that isn't open, which makes it a probe for closure.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed by c
  UniqueFd d(::dup(0));
  const int raw = d.release();
  EXPECT_FALSE(d.is_open());
  // release must leave the descriptor open, so closing it falls to the test.
  EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  ::close(raw);
}

}  // namespace
}  // namespace varnel
