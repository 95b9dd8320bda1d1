// A loopback stand-in for the GitHub Actions secrets REST API, served as a
// GitHub Enterprise server does (under "/api/v3/"): it hands out a real
// Curve25519 public key for repositories and organisations, accepts sealed
// secrets, and opens them with its private key so tests can compare what
// arrived with what was generated. Requests need "Authorization: Bearer
// <token>"; answers follow the service's documentation (201 created, 204
// updated, 401 bad credentials, 422 invalid request).
//
// Test-only code: never link it into the tool.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "testing/test_server.h"

namespace varnel {

class GitHubStandIn {
 public:
  struct Options {
    std::string token = "test-github-token";
    // Organisation secrets must name their visibility, as the service
    // documents; off, a missing visibility is accepted.
    bool require_org_visibility = true;
    // Bytes of public key handed out (the service's keys are 32).
    size_t public_key_size = 32;
  };

  struct StoredSecret {
    std::string scope;  // "repos/<owner>/<repo>" or "orgs/<owner>"
    std::string name;
    std::string key_id;
    std::string encrypted_value;  // standard base64, as received
    std::string body;             // the request body as received
  };

  static Result<std::unique_ptr<GitHubStandIn>> Start(Options options);
  static Result<std::unique_ptr<GitHubStandIn>> Start() { return Start(Options{}); }

  // The value for GITHUB_HOST.
  std::string url() const { return server_.url(); }
  const std::string& key_id() const { return key_id_; }
  TestServer& server() { return server_; }

  // PUTs of this secret name are answered with `status` and `body`.
  void FailSecret(std::string name, int status, std::string body);

  // Stored secrets in the order they were last written.
  std::vector<StoredSecret> secrets() const;
  // Opens a stored value with the stand-in's private key.
  Result<std::string> Open(const StoredSecret& secret) const;

 private:
  GitHubStandIn() = default;
  void Routes();
  bool Authorized(const httplib::Request& req, httplib::Response& res) const;

  Options options_;
  TestServer server_;
  std::string key_id_ = "568250167242549743";
  std::string public_key_;
  std::string private_key_;

  mutable std::mutex mu_;
  std::vector<StoredSecret> secrets_;
  std::map<std::string, std::pair<int, std::string>> failures_;
};

}  // namespace varnel
