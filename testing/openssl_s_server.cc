#include "testing/openssl_s_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "internal/io/file.h"
#include "internal/process/process.h"

extern char** environ;

namespace varnel {

Result<std::unique_ptr<OpensslSServer>> OpensslSServer::Start(
    const OpensslSServerOptions& options) {
  const auto program = LookPath("openssl");
  if (!program) return Fail(Error::New("openssl is not installed"));
  std::unique_ptr<OpensslSServer> s(new OpensslSServer());
  std::vector<std::string> args = {*program,      "s_server",
                                   "-accept",     "127.0.0.1:0",
                                   "-cert",       s->dir_.Write("tls.pem", options.cert_chain_pem),
                                   "-cert_chain", s->dir_.File("tls.pem"),
                                   "-key",        s->dir_.Write("tls.key", options.key_pem),
                                   "-www"};
  if (!options.protocol.empty()) args.push_back(options.protocol);
  if (!options.client_ca_pem.empty()) {
    args.insert(args.end(),
                {"-Verify", "1", "-CAfile", s->dir_.Write("clientcas.pem", options.client_ca_pem)});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string log_path = s->dir_.File("log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(Errorf("starting openssl s_server failed: error {}", rc));
  s->pid_ = pid;
  // openssl names the port it got in the line "ACCEPT 127.0.0.1:PORT".
  for (int i = 0; i < 200; ++i) {
    const std::string log = s->Log();
    if (auto at = log.find("ACCEPT 127.0.0.1:"); at != std::string::npos) {
      const size_t from = at + 17;
      const size_t end = log.find_first_not_of("0123456789", from);
      if (end != std::string::npos && end > from) {
        s->port_ = std::stoi(log.substr(from, end - from));
        return s;
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      s->pid_ = -1;
      return Fail(Errorf("openssl s_server exited at start: {}", log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return Fail(Errorf("openssl s_server did not start listening: {}", s->Log()));
}

OpensslSServer::~OpensslSServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string OpensslSServer::Log() const {
  auto text = ReadFile(dir_.File("log"));
  return text ? *text : std::string();
}

}  // namespace varnel
