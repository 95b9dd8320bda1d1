// A loopback certificate authority for tests, speaking the first-version
// REST API: POST <base>/api/v1/signingCert and GET <base>/api/v1/rootCert,
// and the second version's POST <base>/api/v2/signingCert (the key as PEM
// text and its proof in a JSON request; the chain as PEM texts in a JSON
// answer of status 200).
//
// It does what the real authority must do before issuing: it verifies the
// identity token's signature (ES256 or RS256, with the OIDC issuer's public
// key that the test gives it), its issuer, audience and expiry, takes the
// subject from the token (the verified e-mail address, else "sub"), and
// checks the proof of possession (the subject signed with the private key
// of the public key in the request). Then it issues a real leaf from a test
// root and intermediate, with the subject as a critical SAN, code signing
// as extended key usage and the OIDC issuer in the authority's extensions
// (1.3.6.1.4.1.57264.1.1 raw, .1.8 as a DER UTF8String). The answer body is
// leaf, intermediate and root.
//
// It also plays the certificate-transparency log the authority submits to:
// a test CT log key (ECDSA P-256) signs real RFC 6962 SCTs, either over the
// issued certificate (sent detached, as the base64 of the log's add-chain
// JSON answer in the "SCT" header) or over a precertificate carrying the
// poison extension, whose SCT the final certificate then embeds in its SCT
// list extension. The first-version API follows `sct`; the second version
// embeds unless `v2_embedded_sct` is off.
//
// Test-only code: never link it into the tool.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "internal/base/error.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"

namespace varnel {

enum class FakeSctMode {
  kDetached,  // in the "SCT" header
  kEmbedded,  // in the certificate's SCT list extension; no header
  kNone,      // neither
};

struct FakeDravinCaSettings {
  // Expected "iss" of tokens; also written into the issued certificate.
  std::string oidc_issuer = "https://oidc.example.test";
  // Verifies the token's signature (an EC P-256 key for ES256, RSA for RS256).
  std::string oidc_public_key_pem;
  // Expected "aud" (a string or a list holding it); empty: not checked.
  std::string audience = "bramwick";
  // Answers every request with this status and body instead of serving it.
  int forced_status = 0;
  std::string forced_body;
  // Each request takes the front status (body "scripted answer <status>")
  // until the list is empty.
  std::deque<int> script;
  // Stalls every answer this long (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Where the first version's answer carries the SCT.
  FakeSctMode sct = FakeSctMode::kDetached;
  // Sent as the "SCT" header in place of the real one (a malformed header).
  std::optional<std::string> sct_header;
  // Issues the certificate for a freshly made key instead of the requester's
  // (after the proof of possession has been checked), as a faulty or
  // hostile authority might.
  bool issue_for_other_key = false;
  // Status of a successful first-version signing-certificate answer.
  int success_status = 201;
  // The second version answers with the chain under
  // "signedCertificateEmbeddedSct", else "signedCertificateDetachedSct".
  bool v2_embedded_sct = true;
};

class FakeDravinCa {
 public:
  // Serves under `base_path` ("" or "/ca", without a trailing slash).
  static Result<std::unique_ptr<FakeDravinCa>> Start(std::string base_path = "");
  ~FakeDravinCa();

  // The base URL to give the client: "http://127.0.0.1:PORT" + base path.
  std::string url() const { return server_.url() + base_path_; }
  TestServer& server() { return server_; }
  const TestPki& pki() const { return pki_; }
  // The CT log key that signs the SCTs (SubjectPublicKeyInfo PEM), and its
  // log ID (SHA-256 of the key's DER, raw bytes).
  const std::string& ct_public_key_pem() const { return ct_public_pem_; }
  const std::string& ct_log_id() const { return ct_log_id_; }

  void Configure(const std::function<void(FakeDravinCaSettings&)>& change);

  // The PEM of the last certificate issued, "" before the first.
  std::string last_issued() const;
  // The subject of the last certificate issued.
  std::string last_subject() const;

 private:
  FakeDravinCa(TestPki pki, std::string base_path, TestKeyPair ct_key);
  void Routes();
  void HandleSigningCert(const httplib::Request& req, httplib::Response& res);
  void HandleSigningCertV2(const httplib::Request& req, httplib::Response& res);
  void HandleRootCert(const httplib::Request& req, httplib::Response& res);
  struct Issued {
    std::string cert_pem;
    std::string detached_sct;  // the add-chain JSON answer; empty when embedded
  };
  // Issues the leaf for `subject` and `key` with an SCT, detached or
  // embedded.
  Result<Issued> Issue(const std::string& subject, EVP_PKEY* key, const FakeDravinCaSettings& s,
                       bool embed_sct);
  // Copies the settings into `s`, waits the configured delay and answers a
  // forced status (its body as `forced_type`). False when the request is
  // answered (or the server stops) and the handler must return.
  bool Begin(httplib::Response& res, std::string_view forced_type, FakeDravinCaSettings& s);

  TestServer server_;
  TestPki pki_;
  std::string base_path_;
  std::string ct_private_pem_;
  std::string ct_public_pem_;
  std::string ct_log_id_;
  mutable std::mutex mu_;
  FakeDravinCaSettings settings_;
  std::string last_issued_;
  std::string last_subject_;
};

}  // namespace varnel
