// The reference pages as the `help` program writes them: which pages, in
// which order, their exact layout (goldens in testdata/, see the note
// there), and the failures that stop it.
#include "cmd/help/gendoc.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel::help {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The program is run from the root of the source tree; tests start in
// cmd/help.
const fs::path kSourceRoot = fs::absolute("../..");

class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GenDocTest, ExitCodesThenChildrenBeforeParentsRootLast) {
  TempDir out;
  const fs::path testdata = fs::absolute("testdata");
  std::vector<std::string> written;
  {
    CurrentDir cd(kSourceRoot);
    ASSERT_TRUE(GenDoc(out.path().string(), &written));
  }
  const std::vector<std::string> want = {
      "varnel_exit_codes.md",
      "varnel_attach_signature.md",
      "varnel_attach_sbom.md",
      "varnel_attach_attestation.md",
      "varnel_attach.md",
      "varnel_attest.md",
      "varnel_attest-blob.md",
      "varnel_bundle_create.md",
      "varnel_bundle.md",
      "varnel_clean.md",
      "varnel_tree.md",
      "varnel_completion.md",
      "varnel_dockerfile_verify.md",
      "varnel_dockerfile.md",
      "varnel_download_signature.md",
      "varnel_download_sbom.md",
      "varnel_download_attestation.md",
      "varnel_download.md",
      "varnel_generate.md",
      "varnel_generate-key-pair.md",
      "varnel_import-key-pair.md",
      "varnel_initialize.md",
      "varnel_load.md",
      "varnel_manifest_verify.md",
      "varnel_manifest.md",
      "varnel_public-key.md",
      "varnel_save.md",
      "varnel_sign.md",
      "varnel_sign-blob.md",
      "varnel_upload_blob.md",
      "varnel_upload_wasm.md",
      "varnel_upload.md",
      "varnel_verify.md",
      "varnel_verify-attestation.md",
      "varnel_verify-blob.md",
      "varnel_verify-blob-attestation.md",
      "varnel_trusted-root_create.md",
      "varnel_trusted-root.md",
      "varnel_signing-config_create.md",
      "varnel_signing-config.md",
      "varnel_env.md",
      "varnel_version.md",
      "varnel_login.md",
      "varnel.md",
  };
  EXPECT_EQ(written, want);
  std::vector<std::string> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(FilesIn(out.path()), sorted) << "44 files, nothing else";
  for (const char* page :
       {"varnel.md", "varnel_attach.md", "varnel_sign.md", "varnel_exit_codes.md"}) {
    EXPECT_EQ(testfiles::ReadFile(out.path() / page), testfiles::ReadFile(testdata / page)) << page;
  }
  // No page for hidden, deprecated or help-only commands, and no
  // generated-on footer anywhere.
  for (const auto& name : written) {
    EXPECT_THAT(testfiles::ReadFile(out.path() / name),
                ::testing::Not(HasSubstr("Auto generated")));
  }
}

// Runs the program in `cwd`.
ToolResult RunHelp(const fs::path& cwd, const std::vector<std::string>& args) {
  CurrentDir cd(cwd);
  return RunTool(HELP_BINARY, args);
}

TEST(GenDocTest, ProgramWritesPagesAndFailsCleanly) {
  TempDir scratch;
  const fs::path out = scratch.path() / "out";
  fs::create_directory(out);
  // Its one command may be named or not.
  for (const auto& args : {std::vector<std::string>{"gendoc", "-d", out.string()},
                           std::vector<std::string>{"--dir", out.string()}}) {
    auto ok = RunHelp(kSourceRoot, args);
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(FilesIn(out).size(), 44u);
    fs::remove_all(out);
    fs::create_directory(out);
  }

  auto extra = RunHelp(kSourceRoot, {"-d", out.string(), "extra"});
  EXPECT_EQ(extra.exit_code, 1);
  EXPECT_EQ(extra.err, "Error: unknown command \"extra\" for \"gendoc\"\n");
  EXPECT_EQ(extra.out, "unknown command \"extra\" for \"gendoc\"\n");
  EXPECT_TRUE(FilesIn(out).empty());

  // Outside the source tree the exit-code source is missing: its error on
  // standard output, and not one page.
  auto outside = RunHelp(scratch.path(), {"-d", out.string()});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_THAT(outside.out, HasSubstr("./cmd/varnel/errors/exit_codes.h"));
  EXPECT_EQ(outside.err, "");
  EXPECT_TRUE(FilesIn(out).empty());

  // A folder that does not exist is not made: the exit-code page, written
  // first, fails.
  auto missing = RunHelp(kSourceRoot, {"-d", (scratch.path() / "none").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.out, HasSubstr("none/varnel_exit_codes.md"));
  EXPECT_FALSE(fs::exists(scratch.path() / "none"));
}

}  // namespace
}  // namespace varnel::help
