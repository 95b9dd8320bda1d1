// A small certificate authority for tests, made in-process with OpenSSL:
// a root, an intermediate under it, and certificates issued on demand with
// the names, usages and extensions a test needs. Everything is PEM text so
// that servers, clients and verifiers under test can load it as they load
// real material. Keys are EC P-256 unless asked otherwise.
//
// Test-only code: never link it into the tool.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/signer.h"

namespace varnel {

enum class TestKeyType { kEcP256, kEcP384, kEd25519, kRsa2048 };

struct TestKeyPair {
  std::string private_pem;  // PKCS#8
  std::string public_pem;   // SubjectPublicKeyInfo
};

Result<TestKeyPair> GenerateTestKey(TestKeyType type = TestKeyType::kEcP256);

// A key made in memory, with the signer-verifier the signing library loads
// for it by default (SHA-256 for the EC and RSA keys, pure Ed25519).
struct TestSigner {
  signature::PrivateKey key;
  std::shared_ptr<signature::SignerVerifier> signer;
};
Result<TestSigner> GenerateTestSigner(TestKeyType type = TestKeyType::kEcP256);

// An X.509 extension given as raw DER of its value (the contents of the
// extnValue OCTET STRING).
struct TestExtension {
  std::string oid;  // dotted form, e.g. "1.3.6.1.4.1.57264.1.1"
  bool critical = false;
  std::string der;
};

// What to put into a certificate. Empty fields are left out.
struct CertificateTemplate {
  std::string common_name;
  std::string organization;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;  // "127.0.0.1", "::1"
  std::vector<std::string> emails;
  std::vector<std::string> uris;
  // Certificates with an empty subject need a critical SAN (RFC 5280).
  bool san_critical = false;
  bool is_ca = false;
  int max_path_len = -1;  // CA only; negative: no limit
  // OpenSSL names ("digitalSignature", "keyCertSign", ...). Empty: CAs get
  // keyCertSign and cRLSign, others digitalSignature.
  std::vector<std::string> key_usages;
  // Names ("serverAuth", "clientAuth", "codeSigning", ...) or dotted OIDs.
  std::vector<std::string> extended_key_usages;
  std::vector<TestExtension> extensions;
  // Unset: from one hour ago to one day ahead.
  std::optional<std::chrono::system_clock::time_point> not_before;
  std::optional<std::chrono::system_clock::time_point> not_after;
  // Certifies this public key (PEM) instead of generating a key pair.
  std::string public_key_pem;
  TestKeyType key_type = TestKeyType::kEcP256;
};

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;  // empty when the template supplied the public key
};

class TestPki {
 public:
  // A root "Varnel Test Root CA" and an intermediate
  // "Varnel Test Intermediate CA" signed by it.
  static Result<TestPki> Create(TestKeyType key_type = TestKeyType::kEcP256);

  // Issues a certificate signed by `issuer`, or self-signed when `issuer`
  // is null.
  static Result<TestCertificate> Issue(const CertificateTemplate& tmpl,
                                       const TestCertificate* issuer);

  // Issued by the intermediate.
  Result<TestCertificate> IssueLeaf(const CertificateTemplate& tmpl) const;
  // A TLS server certificate for 127.0.0.1, ::1 and "localhost".
  Result<TestCertificate> IssueLoopbackServer() const;

  const TestCertificate& root() const { return root_; }
  const TestCertificate& intermediate() const { return intermediate_; }
  // `leaf` followed by the intermediate: what a TLS server presents.
  std::string ChainPem(const TestCertificate& leaf) const {
    return leaf.cert_pem + intermediate_.cert_pem;
  }

 private:
  TestCertificate root_;
  TestCertificate intermediate_;
};

}  // namespace varnel
