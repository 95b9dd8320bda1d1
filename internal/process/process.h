// Child processes: a program found on the search path, started with its
// arguments directly (never through a shell), fed standard input while its
// output is drained (no pipe deadlock whatever the sizes), and killed when the
// Context ends.
//
// The child leads a process group of its own, and an ended context kills the
// whole group, so helpers it started go too. The call returns when the child
// itself exits: a grandchild that keeps its output open delays the return by
// a short drain at most (what the child wrote before exiting is kept). While
// the child runs it gets the controlling terminal, if this process had it, so
// that a program asking for a PIN or a touch can use it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel {

struct ProcessSpec {
  // A bare name is looked up on PATH; a name with "/" is used as it is.
  std::string program;
  std::vector<std::string> args;  // without argv[0]
  std::string stdin_data;
  // When set, standard input comes from this stream instead of stdin_data,
  // read a chunk at a time as the child takes it, so memory stays flat
  // whatever its size. It must outlive the call; a read error ends the run.
  Reader* stdin_reader = nullptr;
  // When set, each piece of standard error is handed here as it arrives
  // instead of being kept in the result (it still counts towards the cap).
  std::function<void(std::string_view)> stderr_sink;
  // When set, standard error is the same pipe as standard output, so
  // stdout_data holds both streams in the order the child wrote them (as one
  // reader of a terminal would see them). Only max_stdout_bytes applies;
  // stderr_data stays empty and stderr_sink is never called.
  bool combined_output = false;
  // Extra "NAME=value" entries on top of the current environment.
  std::vector<std::string> extra_env;
  // Caps on captured output; the child is killed when one is passed.
  size_t max_stdout_bytes = 256u << 20;
  size_t max_stderr_bytes = 16u << 20;
  // How long output is still read after the child exits, for pipes that a
  // grandchild keeps open.
  std::chrono::milliseconds drain_after_exit{100};
};

struct ProcessResult {
  int exit_code = -1;               // when it exited
  std::optional<int> term_signal;   // when a signal ended it
  std::string stdout_data;
  std::string stderr_data;  // empty when ProcessSpec::stderr_sink was set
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
