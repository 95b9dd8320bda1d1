// A loopback HTTP server for fuzz targets whose parser sits behind an HTTP
// fetch: it answers every GET with the body set for its path, and records
// nothing, so millions of requests cost no memory. One per process, started
// on first use, never stopped.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "fuzz/check.h"
#include "testing/test_server.h"

namespace varnel::fuzz {

class LoopbackServer {
 public:
  static LoopbackServer& Get() {
    static LoopbackServer* server = new LoopbackServer();
    return *server;
  }

  // "http://127.0.0.1:PORT"
  std::string url() const { return server_.url(); }

  // The body GET `path` answers with (status 200); unknown paths get 404.
  void Set(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    bodies_[path] = std::move(body);
  }

 private:
  LoopbackServer() {
    server_.set_recording(false);
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = bodies_.find(req.path);
      if (it == bodies_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    Require(server_.Start().has_value(), "starting the loopback server");
  }

  TestServer server_;
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
};

}  // namespace varnel::fuzz
