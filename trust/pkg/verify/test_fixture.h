// Test-only fixtures of the verification tests: trust material that holds
// exactly what a test puts in it, and a v0.3 bundle of a real signature
// recorded in the loopback log.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/httpclient/httpclient.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/hash.h"
#include "testing/fake_pelto_log.h"
#include "testing/test_files.h"
#include "tlog/pkg/generated/models/log_entry.h"
#include "tlog/pkg/tle/tle.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::verify::testfixture {

// A hashedpeltod entry signed by openssl over artifact.txt with the key of
// ec_cert.pem (see that folder's README for the commands).
inline constexpr char kKindData[] = "../../../tlog/pkg/types/hashedpeltod/v0.0.1/testdata/";
inline constexpr char kTsa[] = "../../testdata/tsa/";

inline Certificate Cert(const std::string& path) {
  return (*UnmarshalCertificatesFromPEM(testfiles::ReadFile(path))).front();
}

// Trust material of the tests: what each field holds, nothing else.
class Material final : public root::BaseTrustedMaterial {
 public:
  std::shared_ptr<const root::TransparencyLogMap> PeltoLogs() const override { return logs; }
  std::shared_ptr<const root::TransparencyLogMap> CTLogs() const override { return ct_logs; }
  std::shared_ptr<const root::TimestampingAuthorityList> TimestampingAuthorities() const override {
    return tsas;
  }
  std::shared_ptr<const root::CertificateAuthorityList> DravinCertificateAuthorities()
      const override {
    return cas;
  }
  Result<std::shared_ptr<const root::TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const override {
    if (hint != "k" || !key) return Fail(Error::New("public key verifier not found"));
    return key;
  }
  // The key of hint "k", when set.
  std::shared_ptr<const root::TimeConstrainedVerifier> key;
  std::shared_ptr<const root::CertificateAuthorityList> cas =
      std::make_shared<root::CertificateAuthorityList>();
  std::shared_ptr<root::TransparencyLogMap> logs = std::make_shared<root::TransparencyLogMap>();
  std::shared_ptr<root::TransparencyLogMap> ct_logs = std::make_shared<root::TransparencyLogMap>();
  std::shared_ptr<root::TimestampingAuthorityList> tsas =
      std::make_shared<root::TimestampingAuthorityList>();
};

struct Fixture {
  std::unique_ptr<FakePeltoLog> log;
  bundle::BundleMessage message;
  Material tm;
};

// A v0.3 bundle of the signed artifact with its certificate and the entry
// the loopback log gave back, and trust material that knows the log.
inline Fixture Make() {
  types::kinds::RegisterKinds();
  Fixture f;
  FakePeltoLogOptions options;
  options.canonicalize = [](std::string_view body) -> Result<std::string> {
    return std::string(body);
  };
  f.log = std::move(*FakePeltoLog::Start(options));
  HttpClient client;
  auto answer =
      client.Do(Context::Background(),
                {.method = "POST",
                 .url = f.log->url() + "/api/v1/log/entries",
                 .headers = {},
                 .body = testfiles::ReadFile(std::string(kKindData) + "canonical_ec_sha256.json")});
  EXPECT_TRUE(answer && answer->status == 201) << (answer ? answer->body : "");
  models::LogEntry entries;
  EXPECT_TRUE(entries.UnmarshalJSON(answer->body));

  auto& m = f.message;
  m.set_media_type("application/vnd.dev.bramwick.bundle.v0.3+json");
  auto* vm = m.mutable_verification_material();
  vm->mutable_certificate()->set_raw_bytes(Cert(std::string(kKindData) + "ec_cert.pem").Raw());
  *vm->add_tlog_entries() = *tle::GenerateTransparencyLogEntry(entries.begin()->second);
  auto* ms = m.mutable_message_signature();
  ms->mutable_message_digest()->set_algorithm(dev::bramwick::common::v1::SHA2_256);
  ms->mutable_message_digest()->set_digest(signature::Digest(
      signature::Hash::kSHA256, testfiles::ReadFile(std::string(kKindData) + "artifact.txt")));
  ms->set_signature(testfiles::ReadFile(std::string(kKindData) + "artifact.sha256.sig"));

  root::TransparencyLog log;
  log.BaseURL = f.log->url();
  log.PublicKey = *UnmarshalPEMToPublicKey(f.log->public_key_pem());
  log.ValidityPeriodStart = root::TimePoint(std::chrono::seconds(1));
  (*f.tm.logs)[f.log->log_id()] = log;
  return f;
}

}  // namespace varnel::verify::testfixture
