/*
 * Checks the exit-code lookup, the wrapping of errors, the parser for the exit-code source and the
 * generated page. The first two tests build typed errors in memory, and the parser test feeds
 * inline source text. The last test runs the generator on the real source and compares the page
 * with a golden file, which means changing the working directory of the whole process for a
 * moment.
 */
#include "cmd/varnel/errors/errors.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "pkg/varnel/verify_errors.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"

namespace varnel::errors {
namespace {

namespace fs = std::filesystem;

// The Errorf case shows that a formatted prefix keeps the typed error reachable. In the joined
// cases the code follows the lookup's order, not the order of the joined errors: no_cert comes
// before tag, yet the result is 11.
TEST(ExitCodeTest, LookupFollowsTheChainInPriorityOrder) {
  const Error plain = Error::New("boom");
  const Error no_sigs = NewVerifyError<ErrNoSignaturesFound>(Error::New("no signatures found"));
  const Error no_match = NewVerifyError<ErrNoMatchingSignatures>(Error::New("no matching signatures: x"));
  const Error tag = NewVerifyError<ErrImageTagNotFound>(Error::New("image tag not found: 404"));
  const Error no_cert =
      NewVerifyError<ErrNoCertificateFoundOnSignature>(Error::New("no certificate found on signature"));
  struct Case {
    Error err;
    int code;
  } cases[] = {
      {plain, 1},
      {no_sigs, 10},
      {tag, 11},
      {Errorf("verifying image: {}", no_match), 12},
      {no_cert, 13},
      {Error::Join({no_sigs, no_match}), 12},  // no-matching is tested first
      {Error::Join({no_cert, tag}), 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookupExitCodeForError(c.err), c.code) << c.err.message();
  }
}

TEST(ExitCodeTest, WrapErrorKeepsTextAndCodeButNotTheCause) {
  const Error cause = NewVerifyError<ErrNoMatchingSignatures>(Error::New("no matching signatures: bad"));
  const Error wrapped = WrapError(Errorf("prefix: {}", cause));
  ASSERT_NE(wrapped.As<VarnelError>(), nullptr);
  EXPECT_EQ(wrapped.As<VarnelError>()->Code, 12);
  EXPECT_EQ(wrapped.message(), "prefix: no matching signatures: bad");
  // The wrapped error carries a copy of the text only, so the code must be settled when it is
  // wrapped.
  EXPECT_EQ(wrapped.As<ErrNoMatchingSignatures>(), nullptr);
  EXPECT_EQ(ExitCode(wrapped), 12);
  EXPECT_EQ(ExitCode(Errorf("outer: {}", wrapped)), 12);
  EXPECT_EQ(ExitCode(Error::New("other")), 1);
}

TEST(ExitCodeSourceTest, ParsesDocsAndRejectsBadSources) {
  auto ok = ParseExitCodes(
      "/// Twelve.\ninline constexpr int kA = 12;\n\n/// Ten,\n/// over two lines.\n"
      "inline constexpr int kB = 10;\n// plain comment\ninline constexpr int kC = 11;\n");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].code, 12);
  EXPECT_EQ((*ok)[0].doc, "Twelve.\n");
  EXPECT_EQ((*ok)[1].doc, "Ten, over two lines.\n");
  // The third constant follows a plain comment and has no "///" lines; the text of the second must
  // not leak into it.
  EXPECT_EQ((*ok)[2].doc, "\n");

  struct Bad {
    const char* source;
    const char* want;
  } bad[] = {
      {"inline constexpr int kA = 11;\ninline constexpr int kB = 11;\n",
       "duplicate exit-code found: 11"},
      {"inline constexpr int kA = 5 + 5;\n", "is not a plain decimal literal"},
      {"inline constexpr int kA = kB;\n", "is not a plain decimal literal"},
      {"inline constexpr int kA = 0x10;\n", "is not a plain decimal literal"},
  };
  // Matching a substring leaves the line number and the quoted value in the message free to vary.
  for (const auto& b : bad) {
    auto r = ParseExitCodes(b.source);
    ASSERT_FALSE(r) << b.source;
    EXPECT_NE(r.error().message().find(b.want), std::string::npos) << r.error().message();
  }
}

TEST(ExitCodeSourceTest, GeneratesThePageFromTheRealSource) {
  // Both paths are made absolute while the test's own directory is current; resolved after the
  // switch below, they would point elsewhere.
  const fs::path golden = fs::absolute("testdata/varnel_exit_codes.md");
  const fs::path root = fs::absolute("../../..");
  const TempDir tmp;
  const fs::path& out = tmp.path();
  const fs::path old = fs::current_path();
  // kExitCodeSource is relative to the working directory, so the generator finds it only from the
  // root.
  fs::current_path(root);
  auto st = GenerateExitCodeDocs(out.string());
  // Restored before the assertion, since a failing ASSERT_TRUE returns at once and would leave
  // later tests in the wrong directory.
  fs::current_path(old);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(testfiles::ReadFile(out / "varnel_exit_codes.md"), testfiles::ReadFile(golden));
  // Missing source: the reader's error, no page.
  fs::remove(out / "varnel_exit_codes.md");
  // Back in the old directory the relative source path no longer resolves. The read fails before
  // the output is opened, so the page removed above must not reappear.
  EXPECT_FALSE(GenerateExitCodeDocs(out.string()));
  EXPECT_FALSE(fs::exists(out / "varnel_exit_codes.md"));
}

}  // namespace
}  // namespace varnel::errors
