// `python3 -m http.server` serving a folder on 127.0.0.1, for repositories
// that tools other than ours wrote (a TUF repository made by
// python3-securesystemslib). Stopped, and its process reaped, when the
// object goes. Test-only code.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel {

class PythonHttpServer {
 public:
  // Serves `dir` on a free loopback port and waits (at most ten seconds)
  // until `probe` (a path under the folder, "/timestamp.json") answers 200.
  // A port taken between the look-up and python's bind is retried.
  static Result<std::unique_ptr<PythonHttpServer>> Start(const std::string& dir,
                                                         const std::string& probe);
  ~PythonHttpServer();
  PythonHttpServer(const PythonHttpServer&) = delete;
  PythonHttpServer& operator=(const PythonHttpServer&) = delete;

  // "http://127.0.0.1:PORT", no final slash.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  PythonHttpServer(const std::string& dir, int port);
  bool Ready(const std::string& probe) const;

  int port_;
  Context ctx_;
  std::atomic<bool> exited_{false};
  std::thread thread_;
};

}  // namespace varnel
