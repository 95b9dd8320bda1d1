#include "ca/legacy_client.h"

#include <gtest/gtest.h>
#include <openssl/ct.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <fstream>
#include <string>

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/ctutil/ctutil.h"
#include "testing/fake_dravin_ca.h"
#include "testing/fake_oidc_issuer.h"
#include "testing/scoped_env.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "testing/tool.h"

namespace varnel::ca {
namespace {

using testfiles::WriteFile;

constexpr char kIssuer[] = "https://oidc.example.test";
constexpr char kEmail[] = "signer@example.com";

// Runs the openssl CLI; its standard output, or the failure in the test.
std::string Openssl(const std::vector<std::string>& args, const std::string& input = "") {
  auto run = RunTool("openssl", args, input);
  EXPECT_TRUE(run.ok) << run.err;
  return run.out;
}

class LegacyClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto issuer = FakeOidcIssuer::Start();
    ASSERT_TRUE(issuer) << issuer.error().message();
    issuer_ = std::move(*issuer);
    auto ca = FakeDravinCa::Start("/ca");
    ASSERT_TRUE(ca) << ca.error().message();
    ca_ = std::move(*ca);
    auto issuer_key = issuer_->PublicKeyPem("ES256");
    ASSERT_TRUE(issuer_key);
    ca_->Configure([&](FakeDravinCaSettings& s) {
      s.oidc_issuer = kIssuer;
      s.oidc_public_key_pem = *issuer_key;
    });
    auto base = ParseAbsoluteUrl(ca_->url() + "/");
    ASSERT_TRUE(base);
    client_ = NewClient(*base, {WithUserAgent("varnel-test/1.0")});
  }

  // An identity token for `email` from the test's OIDC issuer.
  std::string Token(const std::string& email, const std::string& alg = "ES256") {
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     600;
    auto token = issuer_->Mint(
        fmt::format(R"({{"iss":"{}","aud":"bramwick","sub":"subject-1","exp":{},)"
                    R"("email":"{}","email_verified":true}})",
                    kIssuer, exp, email),
        alg);
    EXPECT_TRUE(token);
    return token ? *token : "";
  }

  // A request for `key` with the proof of possession over `signed_subject`,
  // signed by the openssl CLI.
  CertificateRequest ProofRequest(const TestKeyPair& key, TestKeyType type,
                                  const std::string& signed_subject) {
    WriteFile(dir_.File("key.pem"), key.private_pem);
    WriteFile(dir_.File("subject"), signed_subject);
    std::string sig =
        type == TestKeyType::kEd25519
            ? Openssl({"pkeyutl", "-sign", "-rawin", "-inkey", dir_.File("key.pem"), "-in",
                       dir_.File("subject")})
            : Openssl({"dgst", "-sha256", "-sign", dir_.File("key.pem"), dir_.File("subject")});
    CertificateRequest req;
    req.PublicKey.Content = key.public_pem;
    req.SignedEmailAddress = sig;
    return req;
  }

  // `openssl verify` accepts the answer's certificate under the test root.
  void ExpectOpensslVerifies(const CertificateResponse& resp) {
    WriteFile(dir_.File("root.pem"), ca_->pki().root().cert_pem);
    WriteFile(dir_.File("chain.pem"), resp.ChainPEM);
    WriteFile(dir_.File("leaf.pem"), resp.CertPEM);
    EXPECT_EQ(Openssl({"verify", "-CAfile", dir_.File("root.pem"), "-untrusted",
                       dir_.File("chain.pem"), dir_.File("leaf.pem")}),
              dir_.File("leaf.pem") + ": OK\n");
  }

  CertificateRequest GoodRequest() {
    auto key = GenerateTestKey(TestKeyType::kEcP256);
    EXPECT_TRUE(key);
    return ProofRequest(*key, TestKeyType::kEcP256, kEmail);
  }

  ScopedWorkDir dir_;
  std::unique_ptr<FakeOidcIssuer> issuer_;
  std::unique_ptr<FakeDravinCa> ca_;
  std::shared_ptr<const LegacyClient> client_;
};

TEST_F(LegacyClientTest, IssuedChainVerifiesWithOpenssl) {
  // The header is base64 and the client hands on its decoded bytes.
  ca_->Configure([](FakeDravinCaSettings& s) { s.sct_header = "AQIDBA=="; });
  for (TestKeyType type : {TestKeyType::kEcP256, TestKeyType::kRsa2048, TestKeyType::kEd25519}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto key = GenerateTestKey(type);
    ASSERT_TRUE(key);
    auto resp =
        client_->SigningCert(Context::Background(), ProofRequest(*key, type, kEmail), Token(kEmail));
    ASSERT_TRUE(resp) << resp.error().message();

    EXPECT_EQ(resp->CertPEM, ca_->last_issued());
    EXPECT_EQ(resp->ChainPEM, ca_->pki().intermediate().cert_pem + ca_->pki().root().cert_pem);
    EXPECT_EQ(resp->SCT, std::string("\x01\x02\x03\x04"));

    ExpectOpensslVerifies(*resp);

    auto certs = UnmarshalCertificatesFromPEM(resp->CertPEM);
    ASSERT_TRUE(certs);
    ASSERT_EQ(certs->size(), 1u);
    const Certificate& leaf = certs->front();
    EXPECT_EQ(leaf.EmailAddresses(), std::vector<std::string>{kEmail});
    bool has_issuer = false;
    for (const auto& ext : leaf.Extensions()) {
      if (ext.oid == "1.3.6.1.4.1.57264.1.1") has_issuer = ext.value == kIssuer;
    }
    EXPECT_TRUE(has_issuer);
    auto cert_key = leaf.PublicKey();
    ASSERT_TRUE(cert_key);
    EXPECT_EQ(cert_key->family(), type == TestKeyType::kEd25519 ? signature::KeyFamily::kEd25519
                                  : type == TestKeyType::kRsa2048 ? signature::KeyFamily::kRSA
                                                                  : signature::KeyFamily::kECDSA);
  }
}

TEST_F(LegacyClientTest, SendsTokenBodyAndUserAgentToTheJoinedEndpoint) {
  const std::string token = Token(kEmail);
  ASSERT_TRUE(client_->SigningCert(Context::Background(), GoodRequest(), token));
  auto requests = ca_->server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/ca/api/v1/signingCert");
  EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer " + token);
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "varnel-test/1.0");
}

TEST_F(LegacyClientTest, AuthorityRefusalsBecomeReturnedErrors) {
  const std::string endpoint = ca_->url() + "/api/v1/signingCert";
  auto key = GenerateTestKey(TestKeyType::kEcP256);
  ASSERT_TRUE(key);
  struct Case {
    const char* name;
    CertificateRequest request;
    std::string token;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"proof over another subject", ProofRequest(*key, TestKeyType::kEcP256, "other@example.com"),
       Token(kEmail), "POST " + endpoint + " returned 400 Bad Request: \"{\\\"code\\\":400,"},
      {"token signed by another key", GoodRequest(), Token(kEmail, "RS256"),
       "POST " + endpoint + " returned 401 Unauthorized: \"{\\\"code\\\":401,"},
      {"no token", GoodRequest(), "", "POST " + endpoint + " returned 401 Unauthorized: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = client_->SigningCert(Context::Background(), c.request, c.token);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().message().starts_with(c.want_prefix)) << resp.error().message();
  }
}

TEST_F(LegacyClientTest, AnswerShapes) {
  const std::string endpoint = ca_->url() + "/api/v1/signingCert";
  struct Case {
    const char* name;
    FakeDravinCaSettings change;
    std::string want_error;  // the whole message, or its start
  };
  auto settings = [](auto f) {
    FakeDravinCaSettings s;
    f(s);
    return s;
  };
  const Case cases[] = {
      {"200 instead of 201", settings([](auto& s) { s.success_status = 200; }),
       "POST " + endpoint + " returned 200 OK: \"-----BEGIN CERTIFICATE-----\\n"},
      {"server error", settings([](auto& s) {
         s.forced_status = 500;
         s.forced_body = "boom\n";
       }),
       "POST " + endpoint + " returned 500 Internal Server Error: \"boom\\n\""},
      // The status line is the one received: the stand-in's server names
      // codes it does not know "Internal Server Error".
      {"reason phrase as sent", settings([](auto& s) {
         s.forced_status = 599;
         s.forced_body = "x";
       }),
       "POST " + endpoint + " returned 599 Internal Server Error: \"x\""},
      {"SCT not base64", settings([](auto& s) { s.sct_header = "not base64!"; }), "decode: "},
      {"body without PEM", settings([](auto& s) {
         s.forced_status = 201;
         s.forced_body = "no certificate here";
       }),
       "did not find a cert from Dravin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ca_->Configure([&](FakeDravinCaSettings& s) {
      s.success_status = c.change.success_status;
      s.forced_status = c.change.forced_status;
      s.forced_body = c.change.forced_body;
      s.sct_header = c.change.sct_header;
    });
    auto resp = client_->SigningCert(Context::Background(), GoodRequest(), Token(kEmail));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().message().starts_with(c.want_error)) << resp.error().message();
  }
}

// The authority's SCTs, checked by OpenSSL's own CT code with the CT key
// the authority exposes: a detached one over the certificate, and one
// embedded in the final certificate over its precertificate.
TEST_F(LegacyClientTest, SctsValidateWithOpensslsCtCode) {
  auto ct_key = UnmarshalPEMToPublicKey(ca_->ct_public_key_pem());
  ASSERT_TRUE(ct_key);
  auto ct_der = MarshalPublicKeyToDER(*ct_key);
  ASSERT_TRUE(ct_der);
  WriteFile(dir_.File("ct_logs.cnf"), "enabled_logs = test\n[test]\ndescription = loopback\nkey = " +
                                          Base64Encode(*ct_der) + "\n");
  std::unique_ptr<CTLOG_STORE, decltype(&CTLOG_STORE_free)> store(CTLOG_STORE_new(),
                                                                  CTLOG_STORE_free);
  ASSERT_EQ(CTLOG_STORE_load_file(store.get(), dir_.File("ct_logs.cnf").c_str()), 1);

  auto x509 = [](const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    return std::unique_ptr<X509, decltype(&X509_free)>(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  };
  auto issuer = x509(ca_->pki().intermediate().cert_pem);
  ASSERT_TRUE(issuer);
  // An SCT from the future is not valid; a minute of slack covers the clock.
  const uint64_t now_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          (std::chrono::system_clock::now() + std::chrono::minutes(1)).time_since_epoch())
          .count());

  for (FakeSctMode mode : {FakeSctMode::kDetached, FakeSctMode::kEmbedded}) {
    const bool embedded = mode == FakeSctMode::kEmbedded;
    SCOPED_TRACE(embedded ? "embedded" : "detached");
    ca_->Configure([&](FakeDravinCaSettings& s) { s.sct = mode; });
    auto resp = client_->SigningCert(Context::Background(), GoodRequest(), Token(kEmail));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->SCT.empty(), embedded);
    auto leaf = x509(resp->CertPEM);
    ASSERT_TRUE(leaf);
    // The final certificate carries the list in place of the poison, and
    // its re-made signature still verifies.
    EXPECT_EQ(X509_get_ext_by_NID(leaf.get(), NID_ct_precert_poison, -1), -1);
    EXPECT_EQ(X509_get_ext_by_NID(leaf.get(), NID_ct_precert_scts, -1) >= 0, embedded);
    ExpectOpensslVerifies(*resp);

    std::unique_ptr<CT_POLICY_EVAL_CTX, decltype(&CT_POLICY_EVAL_CTX_free)> ctx(
        CT_POLICY_EVAL_CTX_new(), CT_POLICY_EVAL_CTX_free);
    ASSERT_EQ(CT_POLICY_EVAL_CTX_set1_cert(ctx.get(), leaf.get()), 1);
    ASSERT_EQ(CT_POLICY_EVAL_CTX_set1_issuer(ctx.get(), issuer.get()), 1);
    CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(ctx.get(), store.get());
    CT_POLICY_EVAL_CTX_set_time(ctx.get(), now_ms);

    std::unique_ptr<STACK_OF(SCT), decltype(&SCT_LIST_free)> scts(nullptr, SCT_LIST_free);
    if (embedded) {
      scts.reset(static_cast<STACK_OF(SCT)*>(
          X509_get_ext_d2i(leaf.get(), NID_ct_precert_scts, nullptr, nullptr)));
      ASSERT_TRUE(scts);
    } else {
      auto answer = ctutil::UnmarshalAddChainResponse(resp->SCT);
      ASSERT_TRUE(answer) << answer.error().message();
      auto sct = ctutil::ToSignedCertificateTimestamp(*answer);
      ASSERT_TRUE(sct) << sct.error().message();
      auto wire = ctutil::MarshalSCT(*sct);
      ASSERT_TRUE(wire);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(wire->data());
      SCT* one = o2i_SCT(nullptr, &p, wire->size());
      ASSERT_NE(one, nullptr);
      scts.reset(sk_SCT_new_null());
      sk_SCT_push(scts.get(), one);
    }
    ASSERT_EQ(sk_SCT_num(scts.get()), 1);
    SCT* sct = sk_SCT_value(scts.get(), 0);
    ASSERT_EQ(SCT_set_source(sct, embedded ? SCT_SOURCE_X509V3_EXTENSION : SCT_SOURCE_TLS_EXTENSION),
              1);
    EXPECT_EQ(SCT_validate(sct, ctx.get()), 1);
    EXPECT_EQ(SCT_get_validation_status(sct), SCT_VALIDATION_STATUS_VALID);
  }
}

TEST_F(LegacyClientTest, PasswordInBaseURLStaysOutOfMessages) {
  ca_->Configure([](FakeDravinCaSettings& s) {
    s.forced_status = 500;
    s.forced_body = "down";
  });
  auto base = ParseAbsoluteUrl("http://user:hunter2@" + ca_->server().host_port() + "/ca");
  ASSERT_TRUE(base);
  auto resp = NewClient(*base)->SigningCert(Context::Background(), GoodRequest(), Token(kEmail));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "POST http://user:xxxxx@" + ca_->server().host_port() +
                                        "/ca/api/v1/signingCert returned 500 Internal Server "
                                        "Error: \"down\"");
}

TEST_F(LegacyClientTest, MissingSctHeaderGivesEmptySct) {
  ca_->Configure([](FakeDravinCaSettings& s) { s.sct = FakeSctMode::kNone; });
  auto resp = client_->SigningCert(Context::Background(), GoodRequest(), Token(kEmail));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->SCT, "");
  EXPECT_FALSE(resp->CertPEM.empty());
}

TEST_F(LegacyClientTest, CertificateIsFirstBlockAndChainTheRestUnchanged) {
  const std::string a = ca_->pki().root().cert_pem;
  const std::string b = ca_->pki().intermediate().cert_pem;
  const std::string rest = "\n# comment kept\n" + b + "\r\n" + a + "trailing";
  ca_->Configure([&](FakeDravinCaSettings& s) {
    s.forced_status = 201;
    s.forced_body = "preamble\n" + a + rest;
  });
  auto resp = client_->SigningCert(Context::Background(), GoodRequest(), Token(kEmail));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->CertPEM, a);
  EXPECT_EQ(resp->ChainPEM, rest);
}

TEST_F(LegacyClientTest, SlowAuthorityIsCutByTheDeadline) {
  ca_->Configure([](FakeDravinCaSettings& s) { s.delay = std::chrono::seconds(20); });
  const Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto resp = client_->SigningCert(ctx, GoodRequest(), Token(kEmail));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message().starts_with("client: ")) << resp.error().message();
  EXPECT_TRUE(resp.error().Is(ErrDeadlineExceeded())) << resp.error().message();

  auto root = client_->RootCert(Context::Background().WithTimeout(std::chrono::milliseconds(300)));
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().Is(ErrDeadlineExceeded())) << root.error().message();
}

TEST_F(LegacyClientTest, UnreachableAuthorityIsAClientError) {
  const std::string url = ca_->url();
  ca_->server().Stop();
  auto base = ParseAbsoluteUrl(url);
  ASSERT_TRUE(base);
  auto resp = NewClient(*base)->SigningCert(Context::Background(), GoodRequest(), Token(kEmail));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message().starts_with("client: ")) << resp.error().message();
}

TEST_F(LegacyClientTest, RootCert) {
  auto root = client_->RootCert(Context::Background());
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->ChainPEM, ca_->pki().intermediate().cert_pem + ca_->pki().root().cert_pem);
  EXPECT_EQ(ca_->server().requests().back().path, "/ca/api/v1/rootCert");

  for (int status : {404, 503}) {
    ca_->Configure([&](FakeDravinCaSettings& s) {
      s.forced_status = status;
      s.forced_body = "authority says no";
    });
    auto failed = client_->RootCert(Context::Background());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "authority says no");
  }
}

}  // namespace
}  // namespace varnel::ca
