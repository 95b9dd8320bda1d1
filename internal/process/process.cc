#include "internal/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "internal/base/format.h"
#include "internal/io/file.h"

extern char** environ;

namespace varnel {
namespace {

// The longest the loop sleeps before it looks at the context again.
constexpr std::chrono::milliseconds kSlice{20};
// One pipe buffer's worth per read or write.
constexpr size_t kChunk = 64u << 10;

using Fd = UniqueFd;

// errno text in the lowercase form our messages use ("no such file or
// directory").
std::string ErrnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error SystemError(std::string_view step, int err) {
  return Error::New(fmt::format("{}: {}", step, ErrnoText(err)));
}

// A pipe whose ends are close-on-exec (so children started by other threads
// do not inherit them) and numbered above 2: a dup2 onto the same number
// would keep close-on-exec set and the child would start without that stream.
Status MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SystemError("creating pipe", errno));
  Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
  for (Fd& end : ends) {
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return Fail(SystemError("creating pipe", errno));
    end = Fd(moved);
  }
  read_end = std::move(ends[0]);
  write_end = std::move(ends[1]);
  return {};
}

Status SetNonBlocking(const Fd& fd) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return Fail(SystemError("setting pipe non-blocking", errno));
  }
  return {};
}

// A write to a pipe whose reader is gone raises SIGPIPE in the writing
// thread. Blocking it for this thread only (not changing the process-wide
// disposition) turns it into EPIPE; a SIGPIPE the write left pending is
// consumed before the old mask comes back, unless one was pending already.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int saved_errno = errno;

  if (n < 0 && saved_errno == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved_errno;
  return n;
}

// The current environment with `extra` on top; a later entry replaces an
// earlier one of the same name.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : extra) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& existing) {
      return existing.starts_with(name) &&
             (existing.size() == name.size() || existing[name.size()] == '=');
    });
    env.push_back(entry);
  }
  return env;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action records, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int MillisUntilNextCheck(const Context& ctx) {
  std::chrono::milliseconds wait = kSlice;
  if (auto left = ctx.Remaining()) {
    // Round up so a deadline a fraction of a millisecond away is not a busy loop.
    auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*left);
    wait = std::min(wait, left_ms);
  }
  return static_cast<int>(std::max<int64_t>(wait.count(), 0));
}

// A started child: its pid (also its process group), a descriptor that
// becomes readable when it exits (when the kernel has pidfd_open), and our
// ends of its three pipes.
struct Child {
  pid_t pid = -1;
  Fd pidfd;
  Fd in, out, err;
};

// True once the child has exited; it stays a zombie (WNOWAIT) so that its
// pid, and with it the process group, cannot be reused before Reap.
bool HasExited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Kills the child and everything it started in its process group.
void KillGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

// Gives the controlling terminal to the child's process group while it
// runs, when this process holds it in the foreground: the child leads a
// group of its own, and a background group that reads the terminal (a PIN
// prompt) would be stopped. One handover at a time per process, so that
// overlapping runs cannot hand the terminal back out of order.
class TerminalHandover {
 public:
  explicit TerminalHandover(pid_t pgid) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    Fd tty(fd);
    if (::tcgetpgrp(tty.get()) != ::getpgrp()) return;
    if (Held().exchange(true)) return;
    if (!SetForeground(tty.get(), pgid)) {
      Held() = false;
      return;
    }
    tty_ = std::move(tty);
    // It may have touched the terminal before it was its own and stopped.
    ::kill(-pgid, SIGCONT);
  }
  ~TerminalHandover() {
    if (!tty_.is_open()) return;
    SetForeground(tty_.get(), ::getpgrp());
    Held() = false;
  }
  TerminalHandover(const TerminalHandover&) = delete;
  TerminalHandover& operator=(const TerminalHandover&) = delete;

 private:
  static std::atomic<bool>& Held() {
    static std::atomic<bool> held{false};
    return held;
  }
  // Taking the terminal back from the background raises SIGTTOU unless it
  // is blocked; blocked, the change simply happens.
  static bool SetForeground(int tty, pid_t pgid) {
    sigset_t ttou, old_mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old_mask);
    const bool ok = ::tcsetpgrp(tty, pgid) == 0;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
  }

  Fd tty_;
};

// Step 1: starts the program in a process group of its own, its standard
// streams on fresh pipes.
Result<Child> Spawn(const std::string& path, const ProcessSpec& spec) {
  Fd stdin_r, stdin_w, stdout_r, stdout_w, stderr_r, stderr_w;
  for (auto [r, w] : {std::pair{&stdin_r, &stdin_w}, std::pair{&stdout_r, &stdout_w}}) {
    if (auto st = MakePipe(*r, *w); !st) return Fail(st.error());
  }
  if (!spec.combined_output) {
    if (auto st = MakePipe(stderr_r, stderr_w); !st) return Fail(st.error());
  }
  for (const Fd* fd : {&stdin_w, &stdout_r, &stderr_r}) {
    if (!fd->is_open()) continue;
    if (auto st = SetNonBlocking(*fd); !st) return Fail(st.error());
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, stdin_r.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, stdout_w.get(), 1);
  // Combined, both descriptors name one pipe: every write lands in it in
  // the order made, which two pipes read in turns could not keep.
  posix_spawn_file_actions_adddup2(
      &setup.actions, spec.combined_output ? stdout_w.get() : stderr_w.get(), 2);
  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever this thread or process had.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attr, &default_signals);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.args.size() + 1);
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_strings = BuildEnvironment(spec.extra_env);
  std::vector<char*> argv = PointersTo(argv_strings);
  std::vector<char*> envp = PointersTo(env_strings);

  Child child;
  const int rc = ::posix_spawn(&child.pid, path.c_str(), &setup.actions, &setup.attr,
                               argv.data(), envp.data());
  if (rc != 0) return Fail(Error::New(fmt::format("fork/exec {}: {}", path, ErrnoText(rc))));
  // Lets the waits sleep in poll() instead of retrying; opened before the
  // child is reaped, so the pid cannot have been reused.
  child.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  child.in = std::move(stdin_w);
  child.out = std::move(stdout_r);
  child.err = std::move(stderr_r);
  return child;
}

// Reads what one output pipe has; closes it at end of file. Keeps the bytes
// in `keep`, or hands them to `sink` when there is one; `seen` counts them
// against `cap`. Sets `failure` when the cap is passed or the read fails.
void Drain(Fd& fd, std::string& keep, const std::function<void(std::string_view)>& sink,
           size_t& seen, size_t cap, std::string_view stream, const std::string& program,
           std::vector<char>& buf, std::optional<Error>& failure) {
  // One byte past the cap is enough to know it was passed.
  const size_t room = cap - seen;
  const size_t want = room < buf.size() ? room + 1 : buf.size();
  ssize_t n;
  do {
    n = ::read(fd.get(), buf.data(), want);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    failure = SystemError(fmt::format("reading {} of {}", stream, Quote(program)), errno);
    return;
  }
  if (n == 0) {
    fd.Close();
    return;
  }
  seen += static_cast<size_t>(n);
  if (seen > cap) {
    failure = Error::New(fmt::format("exec: {}: {} exceeds the limit of {} bytes", Quote(program),
                                     stream, cap));
    return;
  }
  const std::string_view got(buf.data(), static_cast<size_t>(n));
  if (sink) {
    sink(got);
  } else {
    keep.append(got);
  }
}

// Standard input, fed a chunk at a time from the spec's stream or text.
class InputFeed {
 public:
  explicit InputFeed(const ProcessSpec& spec)
      : text_(spec.stdin_data),
        reader_(spec.stdin_reader != nullptr ? spec.stdin_reader : &text_),
        program_(spec.program) {}

  // Writes what the pipe takes. Closes `fd` at the end of the input, or when
  // the child closed its end before reading it all: its choice, and its exit
  // status tells how it went.
  void Feed(Fd& fd, std::optional<Error>& failure) {
    while (fd.is_open()) {
      if (pos_ == buf_.size()) {
        buf_.resize(kChunk);
        auto n = reader_->Read(buf_.data(), buf_.size());
        if (!n) {
          failure = Errorf("reading standard input for {}: {}", Quote(program_), n.error());
          return;
        }
        buf_.resize(*n);
        pos_ = 0;
        if (*n == 0) {
          fd.Close();
          return;
        }
      }
      const ssize_t w = WriteNoSigpipe(fd.get(), buf_.data() + pos_, buf_.size() - pos_);
      if (w < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EPIPE) {
          fd.Close();
          return;
        }
        failure =
            SystemError(fmt::format("writing standard input of {}", Quote(program_)), errno);
        return;
      }
      pos_ += static_cast<size_t>(w);
    }
  }

 private:
  StringReader text_;
  Reader* reader_;
  const std::string& program_;
  std::vector<char> buf_;
  size_t pos_ = 0;
};

// Step 2: feeds standard input and reads both outputs until the pipes
// close, or until the child has exited and the short drain after it is
// over. Returns why it stopped early: the context, a cap, an I/O failure.
std::optional<Error> Pump(const Context& ctx, const ProcessSpec& spec, Child& child,
                          ProcessResult& result) {
  std::optional<Error> failure;
  InputFeed input(spec);
  std::vector<char> buf(kChunk);
  size_t stdout_seen = 0, stderr_seen = 0;
  const std::function<void(std::string_view)> no_sink;
  std::optional<Clock::time_point> drain_until;

  if (spec.stdin_reader == nullptr && spec.stdin_data.empty()) child.in.Close();
  while (!failure && (child.in.is_open() || child.out.is_open() || child.err.is_open())) {
    if (auto err = ctx.Err()) return err;
    if (!drain_until && HasExited(child.pid)) {
      drain_until = Clock::now() + spec.drain_after_exit;
      child.in.Close();
    }
    int wait_ms = MillisUntilNextCheck(ctx);
    if (drain_until) {
      const auto left = *drain_until - Clock::now();
      if (left <= Clock::duration::zero()) break;
      wait_ms = std::min<int>(
          wait_ms, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }

    pollfd fds[4];
    Fd* owners[4];
    nfds_t n = 0;
    for (Fd* fd : {&child.in, &child.out, &child.err}) {
      if (!fd->is_open()) continue;
      fds[n] = {fd->get(), static_cast<short>(fd == &child.in ? POLLOUT : POLLIN), 0};
      owners[n++] = fd;
    }
    if (!drain_until && child.pidfd.is_open()) {
      fds[n] = {child.pidfd.get(), POLLIN, 0};
      owners[n++] = &child.pidfd;
    }
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SystemError(fmt::format("waiting for {}", Quote(spec.program)), errno);
    }
    for (nfds_t i = 0; i < n && !failure; ++i) {
      if (fds[i].revents == 0) continue;
      Fd* fd = owners[i];
      if (fd == &child.in) {
        input.Feed(*fd, failure);
      } else if (fd == &child.out) {
        Drain(*fd, result.stdout_data, no_sink, stdout_seen, spec.max_stdout_bytes,
              "standard output", spec.program, buf, failure);
      } else if (fd == &child.err) {
        Drain(*fd, result.stderr_data, spec.stderr_sink, stderr_seen, spec.max_stderr_bytes,
              "standard error", spec.program, buf, failure);
      }
      // The pidfd needs no handling here: the exit is seen at the loop's top.
    }
  }
  return failure;
}

// Step 3: reaps the child: blocking once it has been killed; otherwise
// watching the context, so a child that closed its output but keeps running
// is still killed, with its group, when the context ends.
Status Reap(const Context& ctx, const Child& child, bool killed, int& status,
            std::optional<Error>& failure) {
  int backoff_ms = 1;
  for (;;) {
    pid_t w = ::waitpid(child.pid, &status, killed ? 0 : WNOHANG);
    if (w == child.pid) return {};
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("waiting for child process", errno));
    }
    if (auto err = ctx.Err()) {
      failure = *err;
      KillGroup(child.pid);
      killed = true;
      continue;
    }
    const int wait_ms = MillisUntilNextCheck(ctx);
    if (child.pidfd.is_open()) {
      pollfd p{child.pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      ::poll(nullptr, 0, std::min(backoff_ms, wait_ms));
      backoff_ms = std::min(backoff_ms * 2, static_cast<int>(kSlice.count()));
    }
  }
}

}  // namespace

const Error& ErrNotFound() {
  static const Error e = Error::Sentinel("executable file not found in $PATH");
  return e;
}

Error NotFoundError(const std::string& name) {
  return Error::Wrap(fmt::format("exec: {}: {}", Quote(name), ErrNotFound().message()),
                     {ErrNotFound()});
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessSpec& spec) {
  std::string path = spec.program;
  if (spec.program.find('/') == std::string::npos) {
    auto found = LookPath(spec.program);
    if (!found) return Fail(NotFoundError(spec.program));
    path = *found;
  }
  if (auto err = ctx.Err()) return Fail(*err);

  auto child = Spawn(path, spec);
  if (!child) return Fail(child.error());
  ProcessResult result;
  std::optional<Error> failure;
  {
    TerminalHandover terminal(child->pid);
    failure = Pump(ctx, spec, *child, result);
    if (failure) KillGroup(child->pid);
    int status = 0;
    // Our pipe ends close before the wait: a grandchild still holding the
    // other ends sees a closed pipe, not a reader that never comes back.
    child->in.Close();
    child->out.Close();
    child->err.Close();
    if (auto st = Reap(ctx, *child, failure.has_value(), status, failure); !st) {
      return Fail(st.error());
    }
    if (failure) return Fail(*failure);
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.term_signal = WTERMSIG(status);
    }
  }
  return result;
}

}  // namespace varnel
