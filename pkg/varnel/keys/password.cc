#include "pkg/varnel/keys/password.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <openssl/crypto.h>

#include "internal/io/reader.h"
#include "pkg/varnel/env/env.h"

namespace varnel {
namespace {

Error SystemError(std::string_view what, int err) {
  return Error::New(fmt::format("{}: {}", what, std::strerror(err)));
}

Status WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("writing prompt", errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// One line from a terminal with echo off; the terminal's settings come back
// however the read ends.
Result<SecretBytes> ReadPasswordLine(int fd) {
  termios old_state{};
  if (::tcgetattr(fd, &old_state) != 0) return Fail(SystemError("reading password", errno));
  termios quiet = old_state;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return Fail(SystemError("reading password", errno));
  struct Restore {
    int fd;
    const termios& state;
    ~Restore() { ::tcsetattr(fd, TCSANOW, &state); }
  } restore{fd, old_state};

  SecretBytes line;
  while (true) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("reading password", errno));
    }
    if (n == 0) {
      if (line.empty()) return Fail(ErrEndOfInput());
      return line;
    }
    if (c == '\n') return line;
    if (c == '\r') continue;
    line.Append(std::string_view(&c, 1));
  }
}

Result<SecretBytes> ReadAllStdin() {
  SecretBytes all;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      OPENSSL_cleanse(buffer, sizeof buffer);
      return Fail(SystemError("reading standard input", err));
    }
    if (n == 0) break;
    all.Append(std::string_view(buffer, static_cast<size_t>(n)));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  return all;
}

}  // namespace

Result<SecretBytes> GetPassFromTerminal(int in, int out, bool confirm) {
  if (auto ok = WriteAll(out, "Enter password for private key: "); !ok) return Fail(ok.error());
  auto first = ReadPasswordLine(in);
  (void)WriteAll(out, "\n");
  if (!first) return Fail(first.error());
  if (!confirm) return first;

  if (auto ok = WriteAll(out, "Enter password for private key again: "); !ok) return Fail(ok.error());
  auto second = ReadPasswordLine(in);
  (void)WriteAll(out, "\n");
  if (!second) return Fail(second.error());
  if (!first->Equals(*second)) return Fail(Error::New("passwords do not match"));
  return first;
}

Result<SecretBytes> GetPassFromTerm(bool confirm) {
  return GetPassFromTerminal(STDIN_FILENO, STDERR_FILENO, confirm);
}

bool IsTerminal() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

PasswordReader readPasswordFn(bool confirm) {
  if (auto value = env::LookupEnv(env::Variable("VARNEL_PASSWORD"))) {
    auto password = std::make_shared<SecretBytes>(SecretBytes::Take(*value));
    return [password]() -> Result<SecretBytes> { return password->Clone(); };
  }
  if (IsTerminal()) {
    return [confirm]() { return GetPassFromTerm(confirm); };
  }
  return []() { return ReadAllStdin(); };
}

std::function<PasswordReader(bool confirm)>& Read() {
  static std::function<PasswordReader(bool)> factory = readPasswordFn;
  return factory;
}

Result<SecretBytes> GetPass(bool confirm) {
  PasswordReader reader = Read()(confirm);
  return reader();
}

}  // namespace varnel
