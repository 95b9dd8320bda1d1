// An RFC 3161 timestamp authority for tests, on loopback: every query POSTed
// to it (any path, "Content-Type: application/timestamp-query") is answered
// by the real `openssl ts -reply` with a key and certificate made by the
// openssl command line when the authority starts:
//
//   openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out root.key
//   openssl req -x509 -new -key root.key -subj /CN=varnel-test-tsa-root -days 2
//       -addext basicConstraints=critical,CA:true
//       -addext keyUsage=critical,keyCertSign,cRLSign -out root.pem
//   openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out tsa.key
//   openssl req -new -key tsa.key -subj /CN=varnel-test-tsa -out tsa.csr
//   openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -set_serial 2
//       -days 2 -extfile ext.cnf -extensions tsa_leaf -out tsa.pem
//
// with the leaf's extended key usage critical and time stamping alone, as
// authorities issue it. The answer is "application/timestamp-reply".
//
// Scripted statuses make the next answers fail on purpose; every answer can
// be slowed.
//
// Test-only code: never link it into the tool.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/error.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

namespace varnel {

struct OpensslTsaFaults {
  // Each request takes the front status (answered with a short text body)
  // until the list is empty; then openssl answers.
  std::deque<int> script;
  // Status of an answer openssl made (200 or 201).
  int success_status = 200;
  std::chrono::milliseconds delay{0};
  // Answers a query of its own over other data instead of the one sent.
  bool answer_other_data = false;
  // Answers a query of its own over the same digest but with another nonce.
  bool answer_other_nonce = false;
  // Answers a TimeStampResp whose status is rejection (2), with no token.
  bool reject = false;
};

class OpensslTsa {
 public:
  static Result<std::unique_ptr<OpensslTsa>> Start();
  ~OpensslTsa();
  OpensslTsa(const OpensslTsa&) = delete;
  OpensslTsa& operator=(const OpensslTsa&) = delete;

  // "http://127.0.0.1:PORT/api/v1/timestamp".
  std::string url() const { return server_.url() + "/api/v1/timestamp"; }
  TestServer& server() { return server_; }
  // The authority's signing certificate and the root above it (PEM).
  const std::string& leaf_pem() const { return leaf_pem_; }
  const std::string& root_pem() const { return root_pem_; }
  // Queries that reached openssl.
  int answered() const;

  void SetFaults(OpensslTsaFaults faults);

 private:
  OpensslTsa() = default;
  void Handle(const httplib::Request& req, httplib::Response& res);

  TempDir dir_;
  TestServer server_;
  std::string leaf_pem_;
  std::string root_pem_;
  mutable std::mutex mu_;
  OpensslTsaFaults faults_;
  int answered_ = 0;
};

}  // namespace varnel
