// Test-only: runs a piece of code in a child process whose standard streams
// are a pseudo-terminal or pipes, so that terminal detection, echo and line
// discipline are the real ones.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varnel::ui::testutil {

struct ChildOutcome {
  std::string output;  // what the child wrote to standard error (and the terminal echoed)
  std::string result;  // what `body` returned in the child
  bool exited_cleanly = false;
};

// Standard input, output and error of the child are one new pseudo-terminal.
// Once the terminal shows `wait_for` (at once when empty), `input` is typed.
ChildOutcome RunOnTerminal(const std::function<std::string()>& body, std::string_view input,
                           std::string_view wait_for = {});

// Standard input is a pipe that carries `input` and then ends; standard
// error is another pipe.
ChildOutcome RunWithPipes(const std::function<std::string()>& body, std::string_view input);

}  // namespace varnel::ui::testutil
