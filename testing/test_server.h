// A loopback HTTP(S) server for tests, on cpp-httplib: it binds 127.0.0.1 on
// a port the system picks, serves from a background thread once started,
// and stops (waiting for its handlers) when destroyed. Stand-ins for the
// services the tool talks to are built on it by registering handlers on
// routes() before Start().
//
// Every request is recorded (method, path, headers, client certificate)
// before its handler runs, so tests can check what reached the wire, or
// that nothing did; a server that takes millions of requests (a fuzz
// target's) turns that off.
//
// Test-only code: never link it into the tool.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/error.h"

namespace varnel {

struct TestServerTls {
  // The server's certificate first, then any intermediates.
  std::string cert_chain_pem;
  std::string key_pem;
  // When set, client certificates are verified against these CAs.
  std::string client_ca_pem;
  // Refuse the handshake without a valid client certificate.
  bool require_client_cert = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  httplib::Headers headers;
  std::string client_cert_pem;  // empty without a client certificate
};

class TestServer {
 public:
  // Plain HTTP.
  TestServer();
  // HTTPS with the given certificate and key.
  explicit TestServer(const TestServerTls& tls);
  ~TestServer();

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Register handlers here before Start(); not while serving.
  httplib::Server& routes() { return *server_; }

  // Binds and starts serving. Fails when the TLS material does not load or
  // no port can be bound.
  Status Start();
  // Stops serving and waits for handlers to return. Idempotent.
  void Stop();

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string host_port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
  std::string url() const;

  // Recording is on unless switched off before Start().
  void set_recording(bool on) { recording_ = on; }
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;

  // For handlers that stall on purpose: waits `d`, returning false early
  // once the server is stopping, so that Stop() is never held up.
  bool Pause(std::chrono::milliseconds d) const;

 private:
  void Record(const httplib::Request& req);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::string tls_error_;
  int port_ = 0;
  std::thread thread_;
  bool started_ = false;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  bool recording_ = true;
  std::vector<RecordedRequest> requests_;
};

// The PEM of the certificate the client presented on this request's
// connection, or "" (plain HTTP or no certificate).
std::string PeerCertificatePem(const httplib::Request& req);

// Answers with `status` and the JSON text `body` as `content_type`.
void SendJson(httplib::Response& res, int status, const std::string& body,
              const std::string& content_type = "application/json");

}  // namespace varnel
