// A loopback stand-in for the Kubernetes API server, as far as secrets go:
// HTTPS with a certificate from the test PKI, clients authenticated by
// bearer token, by basic authentication (when a user is set) or by a client
// certificate of that PKI, "/version" with a
// configurable version text, and the core v1 secret calls (get, create,
// update) with the server's rules: 404 NotFound, 409 AlreadyExists, 422
// Invalid when an immutable secret's data or immutability would change.
// Errors are Status objects as the server writes them.
//
// Test-only code: never link it into the tool.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"

namespace varnel {

class KubernetesStandIn {
 public:
  struct Options {
    std::string token = "test-kube-token";
    // Basic authentication is accepted only when a user is set.
    std::string basic_user;
    std::string basic_password;
    std::string git_version = "v1.21.0";
  };

  struct StoredSecret {
    std::string namespace_;
    std::string name;
    std::map<std::string, std::string> data;  // decoded bytes
    bool immutable = false;
    std::string type = "Opaque";
    std::map<std::string, std::string> labels;
    int resource_version = 1;
  };

  struct WriteRequest {
    std::string method;
    std::string path;
    std::string body;
  };

  static Result<std::unique_ptr<KubernetesStandIn>> Start(Options options);
  static Result<std::unique_ptr<KubernetesStandIn>> Start() { return Start(Options{}); }

  std::string url() const { return server_->url(); }
  TestServer& server() { return *server_; }
  // The CA that signed the server's certificate (what a kubeconfig trusts).
  const std::string& ca_pem() const { return pki_.root().cert_pem; }
  // A client certificate the server accepts.
  Result<TestCertificate> IssueClientCert(const std::string& user) const;

  void set_git_version(std::string v);
  // Replaces the accepted bearer token (a revoked credential).
  void set_token(std::string token);
  void PutSecret(StoredSecret s);
  std::optional<StoredSecret> secret(const std::string& ns, const std::string& name) const;
  // Create and update requests, in order.
  std::vector<WriteRequest> writes() const;

 private:
  KubernetesStandIn() = default;
  void Routes();

  Options options_;
  TestPki pki_;
  std::unique_ptr<TestServer> server_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, StoredSecret> secrets_;
  std::vector<WriteRequest> writes_;
  int next_version_ = 100;
};

}  // namespace varnel
