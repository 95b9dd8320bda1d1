#include "testing/child_process_harness.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace varnel::testutil {
namespace {

constexpr int kTimeoutMs = 10000;

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void FinishChild(int result_fd, const std::function<std::string()>& body) {
  std::string result = body();
  WriteAll(result_fd, result);
  ::_exit(0);
}

// Reads until `needle` shows up in `out` at or after `from` (then moves
// `from` past it), or with an empty needle until end of input (or EIO, which
// a pty master reports once the child side is gone). Returns false on timeout.
bool ReadUntil(int fd, std::string& out, std::string_view needle, size_t& from) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (;;) {
    if (!needle.empty()) {
      if (size_t at = out.find(needle, from); at != std::string::npos) {
        from = at + needle.size();
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return needle.empty();
    out.append(buf, static_cast<size_t>(n));
  }
}

bool ReadToEnd(int fd, std::string& out) {
  size_t from = 0;
  return ReadUntil(fd, out, {}, from);
}

// On Linux the master side reports the terminal modes the child set.
bool AwaitEchoOff(int master) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (;;) {
    termios t{};
    if (::tcgetattr(master, &t) != 0) return false;
    if ((t.c_lflag & ECHO) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ChildOutcome Reap(pid_t pid, int result_read, bool ok, ChildOutcome outcome) {
  if (!ok) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ok) ReadToEnd(result_read, outcome.result);
  ::close(result_read);
  outcome.exited_cleanly = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

}  // namespace

ChildOutcome RunOnTerminal(const std::function<std::string()>& body,
                           const std::vector<TerminalInput>& inputs) {
  int result_pipe[2];
  if (::pipe(result_pipe) != 0) return {};
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(result_pipe[0]);
    FinishChild(result_pipe[1], body);
  }
  ::close(result_pipe[1]);
  ChildOutcome outcome;
  bool ok = true;
  size_t seen = 0;
  for (const auto& input : inputs) {
    ok = input.wait_for.empty() || ReadUntil(master, outcome.output, input.wait_for, seen);
    if (ok && input.after_echo_off) ok = AwaitEchoOff(master);
    if (!ok) break;
    WriteAll(master, input.text);
  }
  if (ok) ok = ReadToEnd(master, outcome.output);
  ::close(master);
  return Reap(pid, result_pipe[0], ok, std::move(outcome));
}

ChildOutcome RunOnTerminal(const std::function<std::string()>& body, std::string_view input,
                           std::string_view wait_for) {
  return RunOnTerminal(body, {TerminalInput{std::string(wait_for), std::string(input)}});
}

ChildOutcome RunWithPipes(const std::function<std::string()>& body, std::string_view input) {
  int result_pipe[2], in_pipe[2], err_pipe[2];
  if (::pipe(result_pipe) != 0 || ::pipe(in_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    for (int fd : {in_pipe[0], in_pipe[1], err_pipe[0], err_pipe[1], result_pipe[0]}) ::close(fd);
    FinishChild(result_pipe[1], body);
  }
  for (int fd : {in_pipe[0], err_pipe[1], result_pipe[1]}) ::close(fd);
  WriteAll(in_pipe[1], input);
  ::close(in_pipe[1]);
  ChildOutcome outcome;
  bool ok = ReadToEnd(err_pipe[0], outcome.output);
  ::close(err_pipe[0]);
  return Reap(pid, result_pipe[0], ok, std::move(outcome));
}

}  // namespace varnel::testutil
