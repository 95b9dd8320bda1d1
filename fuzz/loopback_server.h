// A loopback HTTP server for fuzz targets whose parser sits behind an HTTP
// fetch: it answers every GET with the body set for its path. Unlike
// testing/TestServer it records nothing, so millions of requests cost no
// memory. One per process, started on first use, never stopped.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/check.h"

namespace varnel::fuzz {

class LoopbackServer {
 public:
  static LoopbackServer& Get() {
    static LoopbackServer* server = new LoopbackServer();
    return *server;
  }

  // "http://127.0.0.1:PORT"
  const std::string& url() const { return url_; }

  // The body GET `path` answers with (status 200); unknown paths get 404.
  void Set(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    bodies_[path] = std::move(body);
  }

 private:
  LoopbackServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = bodies_.find(req.path);
      if (it == bodies_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    int port = server_.bind_to_any_port("127.0.0.1");
    Require(port > 0, "binding the loopback server");
    url_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  httplib::Server server_;
  std::thread thread_;
  std::string url_;
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
};

}  // namespace varnel::fuzz
