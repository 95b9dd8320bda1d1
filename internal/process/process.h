// Child processes: a program found on the search path, started with its
// arguments directly (never through a shell), fed standard input while its
// output is drained (no pipe deadlock whatever the sizes), and killed when the
// Context ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel {

struct ProcessSpec {
  // A bare name is looked up on PATH; a name with "/" is used as it is.
  std::string program;
  std::vector<std::string> args;  // without argv[0]
  std::string stdin_data;
  // Extra "NAME=value" entries on top of the current environment.
  std::vector<std::string> extra_env;
  // Caps on captured output; the child is killed when one is passed.
  size_t max_stdout_bytes = 256u << 20;
  size_t max_stderr_bytes = 16u << 20;
};

struct ProcessResult {
  int exit_code = -1;               // when it exited
  std::optional<int> term_signal;   // when a signal ended it
  std::string stdout_data;
  std::string stderr_data;
  bool Succeeded() const { return !term_signal && exit_code == 0; }
};

// Runs the program to its end. Fails when it cannot be started (not found,
// not executable), when an output cap is passed, or when the context ends
// first (the child is killed and reaped; the error wraps the context's).
// A non-zero exit is not an error: read it from the result.
Result<ProcessResult> RunProcess(const Context& ctx, const ProcessSpec& spec);

// The full path a bare program name resolves to on PATH, if any. Only
// absolute PATH entries are searched: an empty or relative entry would run a
// program from whatever the current directory happens to be.
std::optional<std::string> LookPath(const std::string& name);

// "executable file not found in $PATH": wrapped by the error of a program
// that is not on PATH; test with Error::Is.
const Error& ErrNotFound();

// `exec: "name": executable file not found in $PATH`, wrapping ErrNotFound().
Error NotFoundError(const std::string& name);

}  // namespace varnel
