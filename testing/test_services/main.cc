// varnel-test-services --dir DIR: starts the loopback services of
// test_services.h, writes their files into DIR and serves until SIGINT or
// SIGTERM, or until standard input, when it is a pipe, reaches its end (the
// process that started us has gone). Exit status 0 after a clean stop, 1
// when the services cannot start, 2 on a usage error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "testing/test_services/test_services.h"

namespace {

constexpr std::string_view kUsage =
    "usage: varnel-test-services --dir DIR\n"
    "Starts loopback test services (OIDC issuer, certificate authority, transparency log,\n"
    "timestamp authority, TUF repository), writes their addresses, an identity token, a\n"
    "trusted root and a signing configuration into DIR, and serves until SIGINT or SIGTERM.\n";

// Standard input as a pipe from a parent: its end means the parent has gone,
// and the services go with it. A terminal or /dev/null (a shell's background
// job) is not watched.
void StopWhenStdinCloses() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  std::thread([] {
    char buf[256];
    for (;;) {
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    kill(getpid(), SIGTERM);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg.starts_with("--dir=")) {
      dir = std::string(arg.substr(6));
    } else {
      std::fprintf(stderr, "varnel-test-services: unknown argument %s\n%s", argv[i], kUsage.data());
      return 2;
    }
  }
  if (dir.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  // Blocked before any server thread starts, so that every thread inherits
  // the mask and only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto services = varnel::TestServices::Start();
  if (!services) {
    std::fprintf(stderr, "varnel-test-services: %s\n", services.error().message().c_str());
    return 1;
  }
  if (auto st = (*services)->WriteFiles(dir); !st) {
    std::fprintf(stderr, "varnel-test-services: %s\n", st.error().message().c_str());
    return 1;
  }
  std::fprintf(stderr, "varnel-test-services: serving; addresses in %s/%s\n", dir.c_str(),
               varnel::kServicesEnvFile.data());
  StopWhenStdinCloses();

  int sig = 0;
  sigwait(&stop, &sig);
  services->reset();
  return 0;
}
