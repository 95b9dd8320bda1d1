// Test-only: runs a piece of code in a child process whose standard streams
// are a pseudo-terminal or pipes, so that terminal detection, echo and line
// discipline are the real ones, and whatever the code changes (terminal
// modes, environment, descriptors) stays in the child.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::testutil {

struct ChildOutcome {
  std::string output;  // what the child wrote to standard error (and the terminal echoed)
  std::string result;  // what `body` returned in the child
  bool exited_cleanly = false;
};

// One thing typed on the terminal.
struct TerminalInput {
  // Typed once the terminal shows this text after what the previous input
  // waited for (at once when empty).
  std::string wait_for;
  std::string text;
  // Also wait until the child has turned echo off, for password readers that
  // show their prompt before they silence the terminal.
  bool after_echo_off = false;
};

// Standard input, output and error of the child are one new pseudo-terminal.
// The inputs are typed in order; the outcome is ready once the child ends.
ChildOutcome RunOnTerminal(const std::function<std::string()>& body,
                           const std::vector<TerminalInput>& inputs);

// The same with one input: once the terminal shows `wait_for` (at once when
// empty), `input` is typed.
ChildOutcome RunOnTerminal(const std::function<std::string()>& body, std::string_view input,
                           std::string_view wait_for = {});

// Standard input is a pipe that carries `input` and then ends; standard
// error is another pipe.
ChildOutcome RunWithPipes(const std::function<std::string()>& body, std::string_view input);

}  // namespace varnel::testutil
