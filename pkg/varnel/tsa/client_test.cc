/*
 * Exercises the timestamp client against real local servers. The TsaClientTest cases run whole
 * requests through GetTimestampedSignature against an OpenSSL-backed authority that can be told to
 * misbehave. The TsaTransportTest cases look at GetHTTPTransport alone, first through the options
 * and errors it returns and then through live TLS handshakes. Certificates come from a PKI created
 * within the test, and files live in a temporary directory.
 */
#include "pkg/varnel/tsa/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/hash.h"
#include "testing/openssl_s_server.h"
#include "testing/openssl_tsa.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "trust/tsa/verification.h"

namespace varnel::tsa {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own authority. A fatal failure in SetUp keeps the test body from running, so
// the bodies may use tsa_ without checking it.
class TsaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    tsa_ = std::move(*tsa);
  }

  TimestampAuthorityClientImpl Client() const {
    TimestampAuthorityClientImpl c;
    c.URL = tsa_->url();
    c.Timeout = std::chrono::seconds(10);
    return c;
  }

  // Leaves TrustedMaterial null, which sends CheckTrust down the Roots path with the leaf supplied
  // and no intermediates.
  TimestampTrust Chain() const {
    auto roots = UnmarshalCertificatesFromPEM(tsa_->root_pem());
    auto leaf = UnmarshalCertificatesFromPEM(tsa_->leaf_pem());
    EXPECT_TRUE(roots && leaf);
    TimestampTrust trust;
    trust.Roots = *roots;
    trust.TSACertificate = leaf->front();
    return trust;
  }

  std::unique_ptr<OpensslTsa> tsa_;
};

TEST_F(TsaClientTest, AnswersThatDoNotFitTheQueryAreRefused) {
  // The wanted text tells which step refused: 202 and 500 stop at the HTTP status, a rejection at
  // parsing, and a wrong imprint or nonce at the comparisons in GetTimestampedSignature.
  struct Case {
    std::string name;
    OpensslTsaFaults faults;
    std::string want;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"200", {}, ""},
      {"201", {.success_status = 201}, ""},
      {"202",
       {.success_status = 202},
       "request to timestamp authority failed with status code 202"},
      {"500", {.script = {500}}, "request to timestamp authority failed with status code 500"},
      {"another imprint",
       {.answer_other_data = true},
       "timestamp authority answered for other data"},
      {"another nonce",
       {.answer_other_nonce = true},
       "timestamp authority answered with another nonce"},
      {"rejection", {.reject = true}, "response status 2 is not granted"},
  };
  const TimestampAuthorityClientImpl client = Client();
  for (const auto& c : cases) {
    // Server and client stay the same throughout; only the faults differ from case to case.
    tsa_->SetFaults(c.faults);
    auto r = GetTimestampedSignature("signature bytes", client, Chain());
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      auto stated = ParseTimestampResponse(*r);
      ASSERT_TRUE(stated) << c.name;
      // Success alone would not show what was stamped, so the imprint is compared with a digest
      // computed here.
      EXPECT_EQ(stated->HashedMessage,
                signature::Digest(signature::Hash::kSHA256, "signature bytes"));
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().message(), HasSubstr(c.want)) << c.name;
    }
  }
}

TEST_F(TsaClientTest, AnswerOfAnUntrustedAuthorityIsRefusedWhenTrustIsHeld) {
  // A separately created PKI gives a well-formed root that did not issue the authority's
  // certificate.
  auto other = TestPki::Create();
  ASSERT_TRUE(other);
  auto roots = UnmarshalCertificatesFromPEM(other->root().cert_pem);
  ASSERT_TRUE(roots);
  TimestampTrust untrusted;
  untrusted.Roots = *roots;
  auto r = GetTimestampedSignature("signature bytes", Client(), untrusted);
  ASSERT_FALSE(r);
  // The prefix is added only after CheckTrust fails, which proves that the answer had already
  // passed the status, imprint and nonce checks.
  EXPECT_THAT(r.error().message(), StartsWith("verifying the timestamp response: "));
  // Without trust the same answer is kept (whoever verifies it checks it).
  EXPECT_TRUE(GetTimestampedSignature("signature bytes", Client()));
}

TEST_F(TsaClientTest, ResponsePassesOpensslTsVerifyAndTheTimeIsPrinted) {
  ::testing::internal::CaptureStderr();
  auto r = GetTimestampedSignature("signature bytes", Client(), Chain());
  // Capture ends before the first assertion, since a fatal failure returns at once and would leave
  // standard error redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  // MatchesRegex must match the whole text, so a stray warning or a second time line would fail
  // too. The fraction is optional because TimeText omits it when it is zero.
  EXPECT_THAT(err,
              ::testing::MatchesRegex("Timestamp fetched with time:  [0-9]{4}-[0-9]{2}-[0-9]{2} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)? \\+0000 UTC\n"));
  TempDir dir;
  // OpenSSL hashes the data itself, which makes this a check independent of the code under test.
  ToolResult verified = RunTool(
      "openssl", {"ts", "-verify", "-data", dir.Write("data", "signature bytes"), "-in",
                  dir.Write("r.tsr", *r), "-CAfile", dir.Write("root.pem", tsa_->root_pem())});
  EXPECT_TRUE(verified.ok) << verified.out << verified.err;
  EXPECT_THAT(verified.out, HasSubstr("Verification: OK"));
  // certReq was set: the authority's certificate is in the answer, so the
  // root alone verifies it.
}

TEST(TsaTransportTest, FilesAreCheckedBeforeAnyRequest) {
  TempDir dir;
  // The file can be read but holds no certificate, so the failure is about its content and not a
  // missing path.
  const std::string empty = dir.Write("empty.pem", "nothing\n");
  auto r = GetHTTPTransport(empty, "", "", "", std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no valid CA certs found in " + empty);

  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  const std::string ca = dir.Write("ca.pem", pki->root().cert_pem);
  // The certificate option names a file without a certificate: refused.
  auto no_cert = GetHTTPTransport(ca, empty, dir.Write("k.pem", pki->root().key_pem), "",
                                  std::chrono::seconds(0));
  ASSERT_FALSE(no_cert);
  EXPECT_THAT(no_cert.error().message(), StartsWith("unable to read CA certs from cert " + empty));

  auto ok = GetHTTPTransport(ca, "", "", "tsa.example", std::chrono::seconds(0));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->tls13_only);
  EXPECT_EQ(ok->tls_server_name, "tsa.example");
  // A timeout of 0 was passed, so the 10 seconds come from the default dialling limit.
  EXPECT_EQ(ok->connect_timeout, std::chrono::seconds(10));
}

TEST(TsaTransportTest, HalfAClientPairWarnsAndIsNotUsed) {
  TempDir dir;
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  const std::string ca = dir.Write("ca.pem", pki->root().cert_pem);
  // Any readable certificate will do, since without a key it is never presented.
  const std::string cert = dir.Write("c.pem", pki->root().cert_pem);
  ::testing::internal::CaptureStderr();
  auto r = GetHTTPTransport(ca, cert, "", "", std::chrono::seconds(0));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  // The call succeeds, yet the certificate path must not reach the options.
  EXPECT_TRUE(r->client_cert_file.empty());
  EXPECT_THAT(err, HasSubstr("WARNING: timestamp authority client certificate " + cert));
}

// The transport of a timestamp authority against real strict servers:
// TLS 1.3 with a client certificate demanded, and a TLS 1.2-only one.
TEST(TsaTransportTest, SpeaksTls13WithClientCertificatesAndRefusesTls12) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  CertificateTemplate server_tmpl;
  // This must equal the server name that the get lambda passes, as the client checks the
  // certificate against that name.
  server_tmpl.dns_names = {"tsa.varnel.test"};
  server_tmpl.extended_key_usages = {"serverAuth"};
  auto server_cert = pki->IssueLeaf(server_tmpl);
  CertificateTemplate client_tmpl;
  client_tmpl.common_name = "signer";
  client_tmpl.extended_key_usages = {"clientAuth"};
  auto client_cert = pki->IssueLeaf(client_tmpl);
  ASSERT_TRUE(server_cert && client_cert);
  TempDir dir;
  // The client trusts the root alone, so the server has to send the rest of its chain.
  const std::string ca = dir.Write("ca.pem", pki->root().cert_pem);
  const std::string cert = dir.Write("client.pem", pki->ChainPem(*client_cert));
  const std::string key = dir.Write("client.key", client_cert->key_pem);

  // Both servers differ only in protocol, so a different outcome can only come from the TLS
  // version.
  auto serve = [&](std::string protocol) {
    return OpensslSServer::Start(
        {.cert_chain_pem = pki->ChainPem(*server_cert),
         .key_pem = server_cert->key_pem,
         .protocol = std::move(protocol),
         .client_ca_pem = pki->root().cert_pem + pki->intermediate().cert_pem});
  };
  auto get = [&](const OpensslSServer& server) {
    auto options = GetHTTPTransport(ca, cert, key, "tsa.varnel.test", std::chrono::seconds(10));
    EXPECT_TRUE(options) << options.error().message();
    return HttpClient(*options).Get(Context::Background(), server.url());
  };

  auto strict = serve("-tls1_3");
  ASSERT_TRUE(strict) << strict.error().message();
  auto ok = get(**strict);
  ASSERT_TRUE(ok) << ok.error().message() << "\n" << (*strict)->Log();
  EXPECT_EQ(ok->status, 200);
  // Status 200 does not tell which version was negotiated, so the protocol name is looked for in
  // the page.
  EXPECT_THAT(ok->body, HasSubstr("TLSv1.3"));

  auto old = serve("-tls1_2");
  ASSERT_TRUE(old) << old.error().message();
  auto refused = get(**old);
  ASSERT_FALSE(refused);
  const auto* why = refused.error().As<HttpTransportError>();
  ASSERT_NE(why, nullptr) << refused.error().message();
  // The kind separates a failed handshake from, say, a server that could not be reached.
  EXPECT_EQ(why->kind, HttpTransportError::Kind::kTls);
}

}  // namespace
}  // namespace varnel::tsa
