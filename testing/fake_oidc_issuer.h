// A loopback OpenID Connect issuer for tests: discovery, a JWK set, the
// authorization endpoint (answers with a redirect to the client's callback),
// the token endpoint (authorization code with PKCE, device code, client
// credentials) and the device-authorization endpoint. Tokens are signed for
// real with a key per algorithm family (RSA 2048 for RS*/PS*, P-256, P-384,
// P-521, Ed25519), all published in the JWK set.
//
// Test-only code: never link it into the tool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "testing/test_server.h"

namespace varnel {

struct FakeOidcSettings {
  std::string alg = "RS256";  // algorithm of the ID tokens it issues
  std::string client_id = "bramwick";
  std::string client_secret = "client-secret";  // checked by client credentials
  std::string email = "user@example.com";
  bool email_verified = true;
  std::string subject = "subject-1234";
  std::string token_issuer;          // "iss" of issued tokens; empty: the issuer
  std::string audience;              // "aud" of issued tokens; empty: client_id
  std::string discovery_issuer;      // "issuer" of discovery; empty: the issuer
  bool override_nonce = false;       // put `nonce` instead of the one sent
  std::string nonce;
  int64_t lifetime_seconds = 3600;   // negative: already expired
  std::vector<std::string> challenge_methods = {"S256"};
  bool override_callback_state = false;  // redirect with `callback_state`
  std::string callback_state;
  // Device flow: answers "slow_down" first when set, then "authorization_pending"
  // `pending_polls` times, then the token (or `device_error` when set).
  bool slow_down_first = false;
  int pending_polls = 0;
  int64_t interval = 0;  // 0: "interval" left out
  std::string device_error;
  bool verification_uri_complete = true;
};

class FakeOidcIssuer {
 public:
  static Result<std::unique_ptr<FakeOidcIssuer>> Start();
  ~FakeOidcIssuer();

  // "http://127.0.0.1:PORT"
  std::string issuer() const { return server_.url(); }
  TestServer& server() { return server_; }

  void Configure(const std::function<void(FakeOidcSettings&)>& change);
  FakeOidcSettings settings() const;

  // Signs `claims_json` as a compact JWS with `alg` (the ten asymmetric JOSE
  // algorithms, plus HS256/384/512 with a fixed test secret).
  Result<std::string> Mint(std::string_view claims_json, std::string_view alg) const;
  // A token as the issuer would issue now, with the current settings.
  Result<std::string> MintIDToken(const std::string& nonce = "",
                                  const std::string& access_token = "") const;

  // The JWK set document it publishes.
  std::string Jwks() const;

  // The PEM public key a given algorithm signs with (for cross-checks).
  Result<std::string> PublicKeyPem(std::string_view alg) const;

 private:
  struct Keys;
  FakeOidcIssuer();
  void Routes();

  TestServer server_;
  std::unique_ptr<Keys> keys_;
  mutable std::mutex mu_;
  FakeOidcSettings settings_;
  struct Grant {
    std::string code, challenge, redirect_uri, nonce;
  };
  std::vector<Grant> grants_;
  struct Device {
    std::string device_code, challenge;
    int polls = 0;
  };
  std::vector<Device> devices_;
};

}  // namespace varnel
