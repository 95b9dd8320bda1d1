#include "pkg/varnel/keys/password.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace varnel {
namespace {

// A pseudo-terminal: the test types on the master side, the code under test
// reads the slave side.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    t.c_lflag |= ECHO | ICANON;
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool EchoOn() const {
    termios t{};
    tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // Everything the terminal sent back (echoes), without waiting.
  std::string Drain() const {
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    fcntl(master, F_SETFL, flags);
    return out;
  }
};

// Reads prompt text from `fd` until it ends with `prompt`.
std::string AwaitPrompt(int fd, std::string& seen, const std::string& prompt) {
  char c;
  while (!seen.ends_with(prompt) && read(fd, &c, 1) == 1) seen.push_back(c);
  return seen;
}

void AwaitEchoOff(const Pty& pty) {
  for (int i = 0; i < 2000 && pty.EchoOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct TermResult {
  std::string prompts;
  std::optional<std::string> password;
  std::string error;
  std::string echoed;
  bool echo_restored = false;
};

TermResult TypeAt(bool confirm, const std::vector<std::string>& lines) {
  Pty pty;
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  Result<SecretBytes> got = Fail(Error::New("not run"));
  std::thread reader([&] { got = GetPassFromTerminal(pty.slave, out[1], confirm); });
  TermResult r;
  const char* prompts[] = {"Enter password for private key: ", "Enter password for private key again: "};
  for (size_t i = 0; i < lines.size(); ++i) {
    AwaitPrompt(out[0], r.prompts, prompts[i]);
    AwaitEchoOff(pty);
    std::string line = lines[i];
    EXPECT_EQ(write(pty.master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  reader.join();
  close(out[1]);
  char c;
  while (read(out[0], &c, 1) == 1) r.prompts.push_back(c);
  close(out[0]);
  if (got) r.password = std::string(got->view());
  else r.error = got.error().message();
  r.echoed = pty.Drain();
  r.echo_restored = pty.EchoOn();
  return r;
}

TEST(GetPassFromTerminalTest, ReadsWithoutEcho) {
  auto r = TypeAt(false, {"hunter2\n"});
  ASSERT_TRUE(r.password) << r.error;
  EXPECT_EQ(*r.password, "hunter2");
  EXPECT_EQ(r.prompts, "Enter password for private key: \n");
  EXPECT_EQ(r.echoed.find("hunter2"), std::string::npos) << r.echoed;
  EXPECT_TRUE(r.echo_restored);
}

TEST(GetPassFromTerminalTest, Confirmation) {
  auto same = TypeAt(true, {"pw one\n", "pw one\n"});
  ASSERT_TRUE(same.password) << same.error;
  EXPECT_EQ(*same.password, "pw one");
  EXPECT_EQ(same.prompts,
            "Enter password for private key: \nEnter password for private key again: \n");

  auto differ = TypeAt(true, {"pw one\n", "pw one \n"});
  EXPECT_FALSE(differ.password);
  EXPECT_EQ(differ.error, "passwords do not match");
  EXPECT_TRUE(differ.echo_restored);
}

// Runs `body` with file descriptor 0 replaced by `fd` (or closed for -1).
template <typename Fn>
void WithStdin(int fd, Fn body) {
  int saved = dup(STDIN_FILENO);
  if (fd >= 0) {
    dup2(fd, STDIN_FILENO);
  } else {
    close(STDIN_FILENO);
  }
  body();
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST(PasswordSourceTest, IsTerminal) {
  Pty pty;
  WithStdin(pty.slave, [] { EXPECT_TRUE(IsTerminal()); });
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  WithStdin(p[0], [] { EXPECT_FALSE(IsTerminal()); });
  WithStdin(-1, [] { EXPECT_FALSE(IsTerminal()); });
  close(p[0]);
  close(p[1]);
}

TEST(PasswordSourceTest, EnvironmentThenStdin) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "from stdin\n", 11), 11);
  close(p[1]);
  WithStdin(p[0], [] {
    // Set but empty counts as set: no prompt, no read of standard input.
    setenv("VARNEL_PASSWORD", "", 1);
    auto empty = readPasswordFn(true)();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->view(), "");
    unsetenv("VARNEL_PASSWORD");

    auto piped = readPasswordFn(true)();
    ASSERT_TRUE(piped);
    EXPECT_EQ(piped->view(), "from stdin\n");
  });
  close(p[0]);
}

TEST(PasswordSourceTest, GetPassGoesThroughTheFactory) {
  auto saved = Read();
  bool asked_confirm = false;
  Read() = [&](bool confirm) -> PasswordReader {
    asked_confirm = confirm;
    return [] { return Result<SecretBytes>(SecretBytes("chosen")); };
  };
  auto pw = GetPass(true);
  Read() = saved;
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->view(), "chosen");
  EXPECT_TRUE(asked_confirm);
}

}  // namespace
}  // namespace varnel
