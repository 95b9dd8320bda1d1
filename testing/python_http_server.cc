/*
 * Runs python's HTTP server on a free port from a thread of its own and waits until a probe file
 * can be fetched. The thread stays in RunProcess until the process ends or ctx_ is cancelled, and
 * exited_ carries the news of an early end back to Ready.
 */
#include "testing/python_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "internal/httpclient/httpclient.h"
#include "internal/process/process.h"

namespace varnel {
namespace {

// Binding port 0 lets the system choose; the socket is closed again so that python can bind the
// port. 0 means failure.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

PythonHttpServer::PythonHttpServer(const std::string& dir, int port)
    : port_(port), ctx_(Context::Background().WithCancel()) {
  // dir is copied, since the thread outlives the constructor's argument.
  thread_ = std::thread([this, dir] {
    ProcessSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir,
                 std::to_string(port_)};
    (void)RunProcess(ctx_, spec);
    exited_ = true;
  });
}

PythonHttpServer::~PythonHttpServer() {
  // Cancel must come before join, which would otherwise wait for a server that does not stop by
  // itself.
  ctx_.Cancel();
  thread_.join();
}

bool PythonHttpServer::Ready(const std::string& probe) const {
  HttpClient client;
  // An early exit, say because the port was taken, ends the wait before the 100 rounds are up.
  for (int i = 0; i < 100 && !exited_; ++i) {
    auto res = client.Get(Context::Background(), url() + probe);
    if (res && res->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

Result<std::unique_ptr<PythonHttpServer>> PythonHttpServer::Start(const std::string& dir,
                                                                  const std::string& probe) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A failed attempt is destroyed at the end of its round, which stops its process before the
    // next port is tried.
    std::unique_ptr<PythonHttpServer> s(new PythonHttpServer(dir, FreePort()));
    if (s->Ready(probe)) return s;
  }
  return Fail(Error::New("python3 -m http.server did not come up on 127.0.0.1"));
}

}  // namespace varnel
