/*
 * Runs ConfirmContinue in a child process, with a terminal or a pipe as standard input, and
 * compares its decision as text. Ask turns the returned Status into a string, which comes back as
 * out.result, while out.output holds what the child wrote. One PromptCase type feeds both
 * parameterized suites; the remaining tests cover the input left after the answer and a failing
 * read.
 */
#include "internal/ui/prompt.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/child_process_harness.h"

namespace varnel::ui {
namespace {

constexpr char kQuestion[] = "Are you sure you would like to continue? [y/N] ";

// What ConfirmContinue decided, as text the parent can compare.
std::string Ask() {
  // The background context carries no streams, so the question and the read use the process's own
  // descriptors.
  Status s = ConfirmContinue(Context::Background());
  if (s) return "yes";
  if (s.error().As<ErrPromptDeclined>()) return "declined: " + s.error().message();
  if (auto* invalid = s.error().As<ErrInvalidInput>()) {
    return "invalid got=[" + invalid->Got + "] allowed=[" + invalid->Allowed +
           "]: " + s.error().message();
  }
  // Reached only when neither typed detail is attached, as for a failed read.
  return "error: " + s.error().message();
}

struct PromptCase {
  // Becomes part of the gtest name, so it must be unique within its suite and hold only letters,
  // digits or underscores.
  std::string name;
  std::string typed;
  std::string want;
};

class TerminalPromptTest : public testing::TestWithParam<PromptCase> {};

TEST_P(TerminalPromptTest, Answers) {
  auto out = testutil::RunOnTerminal(Ask, GetParam().typed, kQuestion);
  ASSERT_TRUE(out.exited_cleanly) << out.output;
  EXPECT_EQ(out.result, GetParam().want);
  // A terminal may echo the typed answer after the question, so only the start is compared here;
  // the pipe test compares the whole output.
  EXPECT_TRUE(out.output.starts_with(kQuestion)) << out.output;
}

// The Garbage row shows that Got keeps the typed case, as lowering serves only the comparison, and
// that the message quotes the answer with its tab and quote mark escaped.
INSTANTIATE_TEST_SUITE_P(
    Prompt, TerminalPromptTest,
    testing::Values(
        PromptCase{"LowerY", "y\n", "yes"},
        PromptCase{"UpperY", "Y\n", "yes"},
        PromptCase{"UpperN", "N\n", "declined: user declined the prompt"},
        PromptCase{"EmptyLine", "\n", "declined: user declined the prompt"},
        // Ctrl-D at the start of a line: end of input with nothing typed.
        PromptCase{"EndOfInput", "\x04", "declined: user declined the prompt"},
        PromptCase{"Yes", "yes\n",
                   "invalid got=[yes] allowed=[y, n]: invalid input \"yes\" (allowed values y, n)"},
        PromptCase{"Garbage", "Qx\t\"z\n",
                   "invalid got=[Qx\t\"z] allowed=[y, n]: invalid input \"Qx\\t\\\"z\" "
                   "(allowed values y, n)"}),
    [](const auto& info) { return info.param.name; });

class PipedPromptTest : public testing::TestWithParam<PromptCase> {};

TEST_P(PipedPromptTest, Answers) {
  auto out = testutil::RunWithPipes(Ask, GetParam().typed);
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.result, GetParam().want);
  EXPECT_EQ(out.output, kQuestion);
}

// A pipe passes bytes untranslated, so carriage returns arrive as typed.
INSTANTIATE_TEST_SUITE_P(
    Prompt, PipedPromptTest,
    testing::Values(
        PromptCase{"UpperYCrLf", "Y\r\n", "yes"},
        PromptCase{"YWithoutLineEnd", "y", "yes"},
        PromptCase{"OnlyFirstLineCounts", "y\nn\n", "yes"},
        PromptCase{"Nothing", "", "declined: user declined the prompt"},
        PromptCase{"LowerNCrLf", "n\r\n", "declined: user declined the prompt"},
        PromptCase{"LeadingBlank", " y\n",
                   "invalid got=[ y] allowed=[y, n]: invalid input \" y\" (allowed values y, n)"},
        PromptCase{"No", "no\r\n",
                   "invalid got=[no] allowed=[y, n]: invalid input \"no\" (allowed values y, n)"}),
    [](const auto& info) { return info.param.name; });

TEST(PromptTest, LeavesInputAfterTheAnswer) {
  auto out = testutil::RunWithPipes(
      [] {
        std::string answer = Ask();
        char rest[16] = {};
        // Reads the descriptor directly, so any byte the prompt took beyond "y\n" would be missing
        // from the result. The 7 bytes left fit in the buffer.
        ssize_t n = ::read(STDIN_FILENO, rest, sizeof rest);
        // A failed read gives -1, which must not be turned into a huge length.
        return answer + "|" + std::string(rest, n > 0 ? static_cast<size_t>(n) : 0);
      },
      "y\nsecret\n");
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.result, "yes|secret\n");
}

TEST(PromptTest, ReadErrorIsReturned) {
  auto out = testutil::RunWithPipes(
      [] {
        ::close(STDIN_FILENO);
        // With descriptor 0 closed, read() fails with EBADF, which ends the prompt at once, unlike
        // EINTR, which is retried.
        return Ask();
      },
      "");
  ASSERT_TRUE(out.exited_cleanly);
  EXPECT_EQ(out.result, "error: read /dev/stdin: Bad file descriptor");
}

}  // namespace
}  // namespace varnel::ui
