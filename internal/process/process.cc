#include "internal/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "internal/base/format.h"

extern char** environ;

namespace varnel {
namespace {

// The longest the loop sleeps before it looks at the context again.
constexpr std::chrono::milliseconds kSlice{20};
// One pipe buffer's worth per read or write.
constexpr size_t kChunk = 64u << 10;

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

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

// Reaps the child: blocking once it has been killed; otherwise watching the
// context, so a child that closed its output but keeps running is still
// killed when the context ends.
Status Reap(const Context& ctx, pid_t pid, int pidfd, bool killed, int& status,
            std::optional<Error>& failure) {
  int backoff_ms = 1;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (w == pid) return {};
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("waiting for child process", errno));
    }
    if (auto err = ctx.Err()) {
      failure = *err;
      ::kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    const int wait_ms = MillisUntilNextCheck(ctx);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      ::poll(nullptr, 0, std::min(backoff_ms, wait_ms));
      backoff_ms = std::min(backoff_ms * 2, static_cast<int>(kSlice.count()));
    }
  }
}

// Reads what one output pipe has; closes it at end of file. Sets `failure`
// when the cap is passed or the read fails.
void Drain(Fd& fd, std::string& out, size_t cap, std::string_view stream,
           const std::string& program, std::vector<char>& buf,
           std::optional<Error>& failure) {
  // One byte past the cap is enough to know it was passed.
  const size_t room = cap - out.size();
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
  out.append(buf.data(), static_cast<size_t>(n));
  if (out.size() > cap) {
    failure = Error::New(fmt::format("exec: {}: {} exceeds the limit of {} bytes", Quote(program),
                                     stream, cap));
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

  Fd stdin_r, stdin_w, stdout_r, stdout_w, stderr_r, stderr_w;
  for (auto [r, w] : {std::pair{&stdin_r, &stdin_w}, std::pair{&stdout_r, &stdout_w},
                      std::pair{&stderr_r, &stderr_w}}) {
    if (auto st = MakePipe(*r, *w); !st) return Fail(st.error());
  }
  for (const Fd* fd : {&stdin_w, &stdout_r, &stderr_r}) {
    if (auto st = SetNonBlocking(*fd); !st) return Fail(st.error());
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, stdin_r.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, stdout_w.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, stderr_w.get(), 2);
  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever this thread or process had.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attr, &default_signals);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.args.size() + 1);
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_strings = BuildEnvironment(spec.extra_env);
  std::vector<char*> argv = PointersTo(argv_strings);
  std::vector<char*> envp = PointersTo(env_strings);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                               envp.data());
  if (rc != 0) return Fail(Error::New(fmt::format("fork/exec {}: {}", path, ErrnoText(rc))));
  stdin_r.Close();
  stdout_w.Close();
  stderr_w.Close();
  // Lets the wait for the child's exit sleep in poll() instead of retrying;
  // opened before the child is reaped, so the pid cannot have been reused.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ProcessResult result;
  std::optional<Error> failure;
  std::vector<char> buf(kChunk);
  size_t written = 0;
  if (spec.stdin_data.empty()) stdin_w.Close();

  while (!failure && (stdin_w.is_open() || stdout_r.is_open() || stderr_r.is_open())) {
    if (auto err = ctx.Err()) {
      failure = *err;
      break;
    }
    pollfd fds[3];
    Fd* owners[3];
    nfds_t n = 0;
    if (stdin_w.is_open()) {
      fds[n] = {stdin_w.get(), POLLOUT, 0};
      owners[n++] = &stdin_w;
    }
    if (stdout_r.is_open()) {
      fds[n] = {stdout_r.get(), POLLIN, 0};
      owners[n++] = &stdout_r;
    }
    if (stderr_r.is_open()) {
      fds[n] = {stderr_r.get(), POLLIN, 0};
      owners[n++] = &stderr_r;
    }
    const int ready = ::poll(fds, n, MillisUntilNextCheck(ctx));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = SystemError(fmt::format("waiting for {}", Quote(spec.program)), errno);
      break;
    }
    for (nfds_t i = 0; i < n && !failure; ++i) {
      if (fds[i].revents == 0) continue;
      Fd* fd = owners[i];
      if (fd == &stdin_w) {
        const size_t size = std::min(kChunk, spec.stdin_data.size() - written);
        const ssize_t w = WriteNoSigpipe(fd->get(), spec.stdin_data.data() + written, size);
        if (w < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
          // The child closed its input before reading it all: its choice,
          // and its exit status tells how it went.
          if (errno == EPIPE) {
            fd->Close();
            continue;
          }
          failure = SystemError(fmt::format("writing standard input of {}", Quote(spec.program)),
                                errno);
          break;
        }
        written += static_cast<size_t>(w);
        if (written == spec.stdin_data.size()) fd->Close();
      } else if (fd == &stdout_r) {
        Drain(*fd, result.stdout_data, spec.max_stdout_bytes, "standard output", spec.program,
              buf, failure);
      } else {
        Drain(*fd, result.stderr_data, spec.max_stderr_bytes, "standard error", spec.program,
              buf, failure);
      }
    }
  }
  stdin_w.Close();
  stdout_r.Close();
  stderr_r.Close();

  const bool killed = failure.has_value();
  if (killed) ::kill(pid, SIGKILL);
  int status = 0;
  if (auto st = Reap(ctx, pid, pidfd.get(), killed, status, failure); !st) return Fail(st.error());
  if (failure) return Fail(*failure);

  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace varnel
