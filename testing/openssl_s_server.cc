/*
 * Runs the openssl command as a child process and learns from its log file which port it got.
 * Start writes the PEM files into the object's own temporary folder, spawns the command with a log
 * there, and polls that log until the port appears, the child ends or time runs out. The
 * destructor stops the child before the folder goes.
 */
#include "testing/openssl_s_server.h"

#include <chrono>
#include <thread>
#include <vector>

#include "internal/io/file.h"
#include "internal/process/process.h"
#include "testing/child_server.h"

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
    // Capital -Verify makes the client certificate compulsory; -verify would only ask for one.
    args.insert(args.end(),
                {"-Verify", "1", "-CAfile", s->dir_.Write("clientcas.pem", options.client_ca_pem)});
  }
  auto pid = SpawnLogged(args, s->dir_.File("log"));
  if (!pid) return Fail(pid.error());
  s->pid_ = *pid;
  // openssl names the port it got in the line "ACCEPT 127.0.0.1:PORT".
  for (int i = 0; i < 200; ++i) {
    // 200 rounds of 25 ms give the command about five seconds.
    const std::string log = s->Log();
    if (auto at = log.find("ACCEPT 127.0.0.1:"); at != std::string::npos) {
      const size_t from = at + 17;
      const size_t end = log.find_first_not_of("0123456789", from);
      if (end != std::string::npos && end > from) {
        s->port_ = std::stoi(log.substr(from, end - from));
        return s;
      }
    }
    if (ChildExited(s->pid_)) {
      // Keeps the destructor from being given the number of a process that has ended.
      s->pid_ = -1;
      return Fail(Errorf("openssl s_server exited at start: {}", log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return Fail(Errorf("openssl s_server did not start listening: {}", s->Log()));
}

OpensslSServer::~OpensslSServer() { StopChild(pid_); }

std::string OpensslSServer::Log() const {
  auto text = ReadFile(dir_.File("log"));
  return text ? *text : std::string();
}

}  // namespace varnel
