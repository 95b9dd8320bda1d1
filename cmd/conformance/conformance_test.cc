/*
 * Checks in one process how a suite command line becomes varnel arguments, without starting
 * varnel. Most cases are rows of a table: a command line goes through ParseArgs and then ToolArgs,
 * and the resulting argument list or error message is compared with the expected one. Rows that
 * name a bundle under testdata for verify-bundle really open that file, by a path relative to the
 * working folder. The refusal cases also need real files and links on disk, because the check for
 * overwriting the artifact looks at the file system.
 */
#include "cmd/conformance/conformance.h"

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/conformance/translations_testutil.h"
#include "testing/temp_dir.h"

namespace varnel::conformance {
namespace {

using Args = std::vector<std::string>;

// Takes the same two steps as Main before it looks for the tool. An error from either step comes
// back unchanged, so a caller sees the usage error or the refusal message exactly as Main would.
Result<Args> Translate(const Args& command_line) {
  auto settings = ParseArgs(command_line);
  if (!settings) return Fail(settings.error());
  return ToolArgs(*settings);
}

TEST(ConformanceTest, TranslatesCommandLines) {
  std::vector<Translation> cases = ExampleTranslations();
  // Expected lists follow the fixed order in ToolArgs, not the order typed. In the row where a
  // value looks like a flag, --identity-token at index 1 takes "--bundle" at index 2 and the scan
  // resumes at "blob"; no bundle path is set, so --new-bundle-format is absent too. --in-toto
  // takes no value, so it may stand last, where it sets the switch and is also the artifact.
  const Translation more[] = {
      {"verify, a timestamp and no log entry",
       {"verify-bundle", "--bundle", "testdata/one_timestamp.json", "blob.txt"},
       {"verify-blob", "--use-signed-timestamps", "--bundle", "testdata/one_timestamp.json",
        "--new-bundle-format", "blob.txt"}},
      {"verify, timestamp data present but empty",
       {"verify-bundle", "--bundle", "testdata/empty_timestamp_data.json", "blob.txt"},
       {"verify-blob", "--bundle", "testdata/empty_timestamp_data.json", "--new-bundle-format",
        "blob.txt"}},
      {"verify, no timestamp data",
       {"verify-bundle", "--key", "k.pub", "--bundle", "testdata/no_timestamp_data.json", "a"},
       {"verify-blob", "--bundle", "testdata/no_timestamp_data.json", "--new-bundle-format",
        "--key", "k.pub", "a"}},
      {"verify without a bundle reads none",
       {"verify-bundle", "--key", "k.pub", "blob.txt"},
       {"verify-blob", "--key", "k.pub", "blob.txt"}},
      {"every flag, in the tool's order, the last of a repeated one wins",
       {"sign-bundle", "--key",
        "k1",          "--signing-config",
        "sc.json",     "--trusted-root",
        "tr.json",     "--certificate-oidc-issuer",
        "U",           "--certificate-identity",
        "I",           "--identity-token",
        "T1",          "--identity-token",
        "T2",          "--key",
        "k2",          "--bundle",
        "b.json",      "blob"},
       {"sign-blob", "-y", "--bundle", "b.json", "--new-bundle-format", "--identity-token", "T2",
        "--certificate-identity", "I", "--certificate-oidc-issuer", "U", "--trusted-root",
        "tr.json", "--signing-config", "sc.json", "--key", "k2", "blob"}},
      {"a value is taken whatever it looks like",
       {"sign-bundle", "--identity-token", "--bundle", "blob"},
       {"sign-blob", "-y", "--identity-token", "--bundle", "blob"}},
      {"unknown flags and their values are skipped",
       {"sign-bundle", "--foo", "x", "-y", "--bundle", "b.json", "--foo", "blob"},
       {"sign-blob", "-y", "--bundle", "b.json", "--new-bundle-format", "blob"}},
      {"in-toto on the verify side too",
       {"verify-bundle", "--in-toto", "--key", "k.pub", "stmt.json"},
       {"verify-blob", "--key", "k.pub", "--statement", "stmt.json"}},
      {"a lone command is its own artifact", {"verify-bundle"}, {"verify-blob", "verify-bundle"}},
      {"--in-toto given last is also the artifact",
       {"sign-bundle", "--bundle", "b.json", "--in-toto"},
       {"attest-blob", "-y", "--bundle", "b.json", "--new-bundle-format", "--statement",
        "--in-toto"}},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const Translation& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Translate(c.command_line);
    // Stops the whole test at the first row that fails to translate, since the next line reads the
    // value.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.tool_args);
  }
}

TEST(ConformanceTest, ValueFlagGivenLastIsAUsageError) {
  EXPECT_TRUE(ParseArgs({}).error().Is(ErrUsage()));
  // The flags that take a value; --in-toto is left out because it is accepted in last place. A new
  // value flag in kFlags needs a row here as well.
  for (const char* flag :
       {"--key", "--bundle", "--trusted-root", "--identity-token", "--signing-config",
        "--certificate-identity", "--certificate-oidc-issuer"}) {
    SCOPED_TRACE(flag);
    // The flag sits at index 3 of 4 arguments, so i + 1 equals the size and no value is left. The
    // complete --key pair before it does not help, even when the flag tested is --key again.
    auto got = ParseArgs(Args{"verify-bundle", "--key", "k.pub", flag});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(ErrUsage()));
  }
}

TEST(ConformanceTest, RefusesWhatItCannotRun) {
  TempDir dir;
  const std::string blob = dir.Write("blob", "data");
  ASSERT_EQ(::symlink(blob.c_str(), dir.File("alias").c_str()), 0);
  // A hard link has its own canonical path, so comparing resolved paths misses it; only the
  // equivalent() step in SameFile catches this one.
  ASSERT_EQ(::link(blob.c_str(), dir.File("hard").c_str()), 0);
  struct Case {
    const char* name;
    Args command_line;
    std::string message;  // exact, or the part that must appear (`contains`)
    bool contains = false;
  };
  // With the bundle flag and its value at the end, "b.json" is both the bundle and the last
  // argument, hence the artifact, and the equal text alone is refused. Rows matched in part
  // include messages that quote a path inside the temporary folder.
  const Case cases[] = {
      {"help", {"help"}, "Unsupported command \"help\""},
      {"empty command", {"", "x"}, "Unsupported command \"\""},
      {"command names are exact", {"Sign-Bundle", "x"}, "Unsupported command \"Sign-Bundle\""},
      {"escaped in the message", {"a\"b\n", "x"}, "Unsupported command \"a\\\"b\\n\""},
      {"missing bundle",
       {"verify-bundle", "--bundle", "testdata/absent.json", "blob"},
       "testdata/absent.json",
       true},
      {"cut-off bundle", {"verify-bundle", "--bundle", "testdata/not_json.json", "blob"}, "", true},
      {"bundle without verification material",
       {"verify-bundle", "--bundle", "testdata/no_verification_material.json", "blob"},
       "missing verification material",
       true},
      {"sign-bundle with no artifact after the bundle",
       {"sign-bundle", "--identity-token", "T", "--bundle", "b.json"},
       "refusing to write the bundle \"b.json\" over the artifact it signs"},
      {"the same file by another spelling",
       {"sign-bundle", "--bundle", dir.File("sub/../blob"), blob},
       "over the artifact it signs",
       true},
      {"the same file through a link",
       {"sign-bundle", "--bundle", dir.File("alias"), blob},
       "over the artifact it signs",
       true},
      {"the same file by a second name",
       {"sign-bundle", "--bundle", dir.File("hard"), blob},
       "over the artifact it signs",
       true},
  };
  // The system can follow "sub/../blob" to the blob only if sub exists, so the folder is made
  // before the rows run.
  std::filesystem::create_directory(dir.path() / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Translate(c.command_line);
    ASSERT_FALSE(got.has_value());
    if (c.contains) {
      EXPECT_NE(got.error().message().find(c.message), std::string::npos) << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.message);
    }
  }

  // A different file is signed as asked, even one that does not exist yet.
  auto fine = Translate({"sign-bundle", "--bundle", dir.File("blob.bundle"), blob});
  // The bundle is not on disk yet: its path still resolves, differs from the blob's, and a missing
  // file is equivalent to nothing, so signing is allowed.
  ASSERT_TRUE(fine.has_value()) << fine.error().message();
  EXPECT_EQ(fine->back(), blob);
}

// The name is inserted as given, folder included, on both command lines.
TEST(ConformanceTest, UsageNamesTheProgramAsInvoked) {
  EXPECT_EQ(Usage("./bin/conformance"),
            "Usage:\n"
            "\t./bin/conformance sign-bundle [--in-toto] --identity-token TOKEN "
            "[--signing-config FILE] [--trusted-root FILE] --bundle FILE FILE\n"
            "\t./bin/conformance verify-bundle --bundle FILE [--certificate-identity IDENTITY "
            "--certificate-oidc-issuer URL] [--key FILE] [--trusted-root FILE] FILE\n");
}

}  // namespace
}  // namespace varnel::conformance
