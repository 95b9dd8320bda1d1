// A TLS peer for tests on loopback: the real `openssl s_server` with -www
// (a GET of "/" is answered 200 with a status page), on a port of its
// choosing, stopped with the object. Protocol and client-certificate demands
// are the command's own switches, so a client is tested against what a
// strict server really does:
//
//   openssl s_server -accept 127.0.0.1:0 -cert tls.pem -cert_chain tls.pem
//       -key tls.key -www
//       [-tls1_3 | -tls1_2] [-Verify 1 -CAfile clientcas.pem]
//
// Test-only code: never link it into the tool.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "testing/temp_dir.h"

namespace varnel {

struct OpensslSServerOptions {
  std::string cert_chain_pem;  // leaf first
  std::string key_pem;
  // "-tls1_3", "-tls1_2" or empty (whatever openssl allows).
  std::string protocol = "-tls1_3";
  // Not empty: a client certificate issued under these CAs is required.
  std::string client_ca_pem;
};

class OpensslSServer {
 public:
  static Result<std::unique_ptr<OpensslSServer>> Start(const OpensslSServerOptions& options);
  ~OpensslSServer();
  OpensslSServer(const OpensslSServer&) = delete;
  OpensslSServer& operator=(const OpensslSServer&) = delete;

  // "https://127.0.0.1:PORT/".
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // What openssl wrote so far (for failure messages).
  std::string Log() const;

 private:
  OpensslSServer() = default;
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace varnel
