/*
 * Runs the password readers in child processes and compares the text each child returns, plus what
 * its terminal or output showed, with fixed strings. Terminal cases go through a small helper that
 * reads a password and then inspects the echo flag. Pipe cases cover the environment variable and
 * standard input. The last test stays in this process and swaps the reader factory instead, so it
 * has to put the old one back.
 */
#include "pkg/varnel/keys/password.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/io/reader.h"
#include "testing/child_process_harness.h"
#include "testing/scoped_env.h"

namespace varnel {
namespace {

using testutil::RunOnTerminal;
using testutil::RunWithPipes;
using testutil::TerminalInput;

constexpr char kPrompt[] = "Enter password for private key: ";
constexpr char kPromptAgain[] = "Enter password for private key again: ";

// Reads the password from the child's terminal and reports, as text the
// parent can compare, what it got and whether echo was back on afterwards.
std::string ReadFromTerminal(bool confirm) {
  auto got = GetPassFromTerm(confirm);
  // Queried after GetPassFromTerm has returned, so the flag shows the state it left behind. A
  // failed tcgetattr counts as echo off, and no case expects that.
  termios t{};
  bool echo_on = tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO) != 0;
  std::string text = echo_on ? "echo on; " : "echo off; ";
  if (got) return text + "password [" + std::string(got->view()) + "]";
  // The tag proves the error's identity, which a comparison of the message "EOF" alone would not.
  if (got.error().Is(ErrEndOfInput())) text += "end of input: ";
  return text + got.error().message();
}

TEST(GetPassFromTerminalTest, ReadsWithoutEcho) {
  struct Case {
    const char* name;
    bool confirm;
    std::vector<std::string> lines;
    std::string want;
    std::string terminal;  // everything the terminal showed: prompts, and no echo
  };
  const Case cases[] = {
      {"single", false, {"hunter2\n"}, "echo on; password [hunter2]", std::string(kPrompt) + "\r\n"},
      {"confirmed",
       true,
       {"pw one\n", "pw one\n"},
       "echo on; password [pw one]",
       std::string(kPrompt) + "\r\n" + kPromptAgain + "\r\n"},
      // Ctrl-D on an empty line.
      {"end of input", false, {"\x04"}, "echo on; end of input: EOF", std::string(kPrompt) + "\r\n"},
      {"mismatch",
       true,
       {"pw one\n", "pw one \n"},
       "echo on; passwords do not match",
       std::string(kPrompt) + "\r\n" + kPromptAgain + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TerminalInput> inputs;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // Each line is tied to the prompt it answers: for "confirmed", input 0 goes with kPrompt and
      // input 1 with kPromptAgain.
      inputs.push_back({i == 0 ? kPrompt : kPromptAgain, c.lines[i], /*after_echo_off=*/true});
    }
    auto out = RunOnTerminal([&] { return ReadFromTerminal(c.confirm); }, inputs);
    ASSERT_TRUE(out.exited_cleanly) << out.output;
    EXPECT_EQ(out.result, c.want);
    EXPECT_EQ(out.output, c.terminal);
  }
}

std::string IsTerminalText() { return IsTerminal() ? "terminal" : "not a terminal"; }

TEST(PasswordSourceTest, IsTerminal) {
  EXPECT_EQ(RunOnTerminal(IsTerminalText, "").result, "terminal");
  EXPECT_EQ(RunWithPipes(IsTerminalText, "").result, "not a terminal");
  auto closed = RunWithPipes(
      [] {
        // With descriptor 0 closed there is nothing to query, and IsTerminal has to answer no
        // rather than fail.
        close(STDIN_FILENO);
        return IsTerminalText();
      },
      "");
  EXPECT_EQ(closed.result, "not a terminal");
}

TEST(PasswordSourceTest, EnvironmentThenStdin) {
  auto out = RunWithPipes(
      [] {
        ScopedEnv unset("VARNEL_PASSWORD", std::nullopt);
        std::string text;
        {
          // Set but empty counts as set: no prompt, no read of standard input.
          ScopedEnv empty_password("VARNEL_PASSWORD", "");
          // The second read below relies on the variable being absent again once this inner scope
          // has ended.
          auto empty = readPasswordFn(true)();
          text = empty ? "env [" + std::string(empty->view()) + "]" : "env failed";
        }

        auto piped = readPasswordFn(true)();
        text += piped ? " stdin [" + std::string(piped->view()) + "]" : " stdin failed";
        return text;
      },
      "from stdin\n");
  ASSERT_TRUE(out.exited_cleanly);
  // Piped input keeps its final newline, while the terminal cases above get "hunter2" from
  // "hunter2\n".
  EXPECT_EQ(out.result, "env [] stdin [from stdin\n]");
  EXPECT_EQ(out.output, "");  // no prompt
}

TEST(PasswordSourceTest, GetPassGoesThroughTheFactory) {
  auto saved = Read();
  bool asked_confirm = false;
  Read() = [&](bool confirm) -> PasswordReader {
    asked_confirm = confirm;
    return [] { return Result<SecretBytes>(SecretBytes("chosen")); };
  };
  auto pw = GetPass(true);
  // Restored before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // a factory that refers to the dead local asked_confirm.
  Read() = saved;
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->view(), "chosen");
  EXPECT_TRUE(asked_confirm);
}

}  // namespace
}  // namespace varnel
