// Registries for the registry client's tests, all on loopback:
//
// - LoopbackRegistry: a Debian docker-registry process on a free port with
//   its storage in a temporary folder, optionally behind basic auth (an
//   htpasswd file made by `htpasswd -B`), token auth (tokens checked by the
//   registry itself against a root certificate), and TLS (with client
//   certificates checked against `clientcas`). Starting fails, never skips,
//   when docker-registry is not installed.
// - RegistryTokenServer: the token server such a registry sends clients to,
//   issuing ES256 tokens carrying the signer's chain in `x5c`.
// - ReferrersStandIn: a small in-memory registry that speaks the referrers
//   API (the Debian docker-registry does not), with the artifactType filter.
//
// Test-only code: never link it into the tool.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/registry/registry.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"

namespace varnel {

struct LoopbackRegistryOptions {
  // Basic auth: these users (name, password), through `htpasswd -B`.
  std::vector<std::pair<std::string, std::string>> users;
  // Token auth: the token server's address, the service name, the issuer
  // and the PEM root its token-signing chains lead to.
  std::string token_realm;
  std::string token_service;
  std::string token_issuer;
  std::string token_root_pem;
  // TLS: the server's chain and key, and the CAs client certificates must
  // lead to (empty: none asked for).
  std::string tls_chain_pem;
  std::string tls_key_pem;
  std::string client_ca_pem;
  // Deletion of manifests refused (the registry answers 405).
  bool deletion_disabled = false;
};

class LoopbackRegistry {
 public:
  static Result<std::unique_ptr<LoopbackRegistry>> Start(
      const LoopbackRegistryOptions& options = {});
  ~LoopbackRegistry();
  LoopbackRegistry(const LoopbackRegistry&) = delete;
  LoopbackRegistry& operator=(const LoopbackRegistry&) = delete;

  // "127.0.0.1:PORT"
  const std::string& host_port() const { return host_port_; }
  // The registry's own log so far (for failure messages).
  std::string Log() const;

 private:
  LoopbackRegistry() = default;
  TempDir dir_;
  std::string host_port_;
  int pid_ = -1;
};

// A registry with TLS whose certificate names `server_name` only (so that
// reaching it at 127.0.0.1 needs that name given), issued by `pki`, which
// asks for client certificates leading to `pki`'s root; with a client
// certificate it accepts.
struct MutualTlsRegistry {
  std::unique_ptr<LoopbackRegistry> registry;
  TestCertificate server;  // the registry's own certificate and key
  TestCertificate client;  // for "clientAuth"; present it with pki.ChainPem
};
Result<MutualTlsRegistry> StartMutualTlsRegistry(const TestPki& pki,
                                                 const std::string& server_name);

// The token server of a registry with token auth. Users with the right
// password (basic auth) or the refresh token get every action they ask for;
// anonymous requests get "pull" only when `anonymous_pull` is set.
class RegistryTokenServer {
 public:
  struct User {
    std::string password;
  };
  // Issues with a fresh signing certificate from `pki`.
  static Result<std::unique_ptr<RegistryTokenServer>> Start(const TestPki& pki, std::string service,
                                                            std::string issuer);
  std::string realm() const { return server_.url() + "/token"; }
  void AddUser(const std::string& name, const std::string& password);
  void SetRefreshToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu_);
    refresh_token_ = token;
  }
  void SetAnonymousPull(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    anonymous_pull_ = on;
  }
  // The token requests answered so far.
  size_t token_requests() const;
  TestServer& server() { return server_; }

 private:
  RegistryTokenServer() = default;
  Result<std::string> Mint(const std::string& subject, const std::vector<std::string>& scopes,
                           bool push_allowed) const;
  TestServer server_;
  std::string service_, issuer_;
  std::string key_pem_;
  std::vector<std::string> chain_der_;  // leaf, then intermediate
  mutable std::mutex mu_;
  std::map<std::string, std::string> users_;
  std::string refresh_token_;
  bool anonymous_pull_ = false;
  size_t token_requests_ = 0;
};

// A docker-registry with token auth (service "varnel-registry", issuer
// "varnel-token-issuer") and its token server, which knows one user.
struct TokenAuthRegistry {
  std::unique_ptr<RegistryTokenServer> tokens;
  std::unique_ptr<LoopbackRegistry> registry;
};
Result<TokenAuthRegistry> StartTokenAuthRegistry(const TestPki& pki, const std::string& user,
                                                 const std::string& password);

// An in-memory registry with the referrers API: manifests by digest or tag,
// blobs (monolithic uploads, checked against their digest), and
// GET /v2/<name>/referrers/<digest> with the artifactType filter, and
// DELETE of manifests by digest (every tag of it goes too; a tag is refused
// with 400, as registries that delete by digest only do). A manifest with a
// subject is answered with the OCI-Subject header.
class ReferrersStandIn {
 public:
  ReferrersStandIn();
  Status Start() { return server_.Start(); }
  std::string host_port() const { return server_.host_port(); }
  TestServer& server() { return server_; }

 private:
  TestServer server_;
  std::mutex mu_;
  // repository -> identifier (digest or tag) -> (media type, bytes)
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> manifests_;
  // repository -> digest -> bytes
  std::map<std::string, std::map<std::string, std::string>> blobs_;
  int uploads_ = 0;
};

// Pushes a small OCI image (one gzip layer of `content`) to `repo` at `tag`
// through `client`, as a registry user would, and gives its digest
// reference.
Result<registry::Reference> PushTestImage(const registry::Client& client,
                                          const registry::Repository& repo,
                                          const std::string& tag, const std::string& content);

}  // namespace varnel
