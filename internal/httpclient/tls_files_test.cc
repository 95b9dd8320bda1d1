/*
 * Runs the TLS file settings against a live OpenSSL server and, separately, against good and bad
 * files on disk. The fixture issues a server and a client certificate from one test PKI; Files
 * writes them out as options, Serve starts a server with them, and Get applies the options to a
 * new client and makes one request. The connection tests cover mutual TLS, the TLS 1.3 floor and
 * the server name, while the last test checks error texts without a network.
 */
#include "internal/httpclient/tls_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpclient/httpclient.h"
#include "testing/openssl_s_server.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;

class TlsFilesTest : public ::testing::Test {
 protected:
  // The ASSERT checks here are fatal, so a failed setup skips the test body instead of running it
  // with empty certificates.
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki) << pki.error().message();
    pki_ = std::move(*pki);
    CertificateTemplate server;
    server.common_name = "tsa.varnel.test";
    server.dns_names = {"tsa.varnel.test"};
    server.extended_key_usages = {"serverAuth"};
    auto leaf = pki_.IssueLeaf(server);
    ASSERT_TRUE(leaf);
    server_ = *leaf;
    CertificateTemplate client;
    client.common_name = "signer";
    client.extended_key_usages = {"clientAuth"};
    auto c = pki_.IssueLeaf(client);
    ASSERT_TRUE(c);
    client_ = *c;
  }

  // A client as a strictly configured timestamp authority is spoken to.
  TlsFileOptions Files(bool with_client_pair) const {
    TlsFileOptions tls;
    tls.ca_file = dir_.Write("ca.pem", pki_.root().cert_pem);
    tls.server_name = "tsa.varnel.test";
    if (with_client_pair) {
      tls.client_cert_file = dir_.Write("client.pem", pki_.ChainPem(client_));
      tls.client_key_file = dir_.Write("client.key", client_.key_pem);
    }
    return tls;
  }

  // Does not call CheckTlsFiles, so a failure seen here comes from the client or the connection.
  Result<HttpResponse> Get(const OpensslSServer& server, const TlsFileOptions& tls,
                           bool tls13_only = true) const {
    HttpClientOptions options;
    ApplyTlsFiles(tls, options);
    options.tls13_only = tls13_only;
    options.timeout = std::chrono::seconds(10);
    return HttpClient(options).Get(Context::Background(), server.url());
  }

  Result<std::unique_ptr<OpensslSServer>> Serve(std::string protocol, bool demand_client) const {
    OpensslSServerOptions o;
    o.cert_chain_pem = pki_.ChainPem(server_);
    o.key_pem = server_.key_pem;
    o.protocol = std::move(protocol);
    // Setting the client CA is what separates a mutual TLS server from a plain one in these tests.
    if (demand_client) o.client_ca_pem = pki_.root().cert_pem + pki_.intermediate().cert_pem;
    return OpensslSServer::Start(o);
  }

  TempDir dir_;
  TestPki pki_;
  TestCertificate server_;
  TestCertificate client_;
};

TEST_F(TlsFilesTest, SpeaksTls13AndMutualTlsToAStrictServer) {
  auto server = Serve("-tls1_3", /*demand_client=*/true);
  ASSERT_TRUE(server) << server.error().message();
  auto with_pair = Get(**server, Files(true));
  ASSERT_TRUE(with_pair) << with_pair.error().message() << "\n" << (*server)->Log();
  EXPECT_EQ(with_pair->status, 200);
  EXPECT_THAT(with_pair->body, HasSubstr("TLSv1.3"));

  // The server demands a client certificate: without one the handshake ends.
  auto without = Get(**server, Files(false));
  // In TLS 1.3 a client can finish its side of the handshake before the server rejects the missing
  // certificate, so the test accepts an error or a status other than 200.
  EXPECT_FALSE(without && without->status == 200);
}

TEST_F(TlsFilesTest, Tls13OnlyRefusesATls12Server) {
  auto server = Serve("-tls1_2", /*demand_client=*/false);
  ASSERT_TRUE(server) << server.error().message();
  auto refused = Get(**server, Files(false));
  ASSERT_FALSE(refused);
  const auto* why = refused.error().As<HttpTransportError>();
  ASSERT_NE(why, nullptr) << refused.error().message();
  // The kind matters: kTls marks a failed handshake, as opposed to the kUntrustedCertificate
  // expected for a wrong name below.
  EXPECT_EQ(why->kind, HttpTransportError::Kind::kTls) << refused.error().message();

  // The same server is fine for a client that allows TLS 1.2.
  auto allowed = Get(**server, Files(false), /*tls13_only=*/false);
  // Success here shows that the certificate, CA and name were fine, so the refusal above came from
  // the protocol version alone.
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_EQ(allowed->status, 200);
}

TEST_F(TlsFilesTest, ServerNameOverrideIsChecked) {
  auto server = Serve("-tls1_3", /*demand_client=*/false);
  ASSERT_TRUE(server) << server.error().message();
  // The CA file stays valid, which leaves the name as the one reason to distrust the server.
  TlsFileOptions wrong = Files(false);
  wrong.server_name = "other.varnel.test";
  auto r = Get(**server, wrong);
  ASSERT_FALSE(r);
  const auto* why = r.error().As<HttpTransportError>();
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->kind, HttpTransportError::Kind::kUntrustedCertificate);
  // Without an override the URL's host, 127.0.0.1, is not in the certificate.
  TlsFileOptions none = Files(false);
  none.server_name.clear();
  EXPECT_FALSE(Get(**server, none));
}

TEST_F(TlsFilesTest, CheckTlsFilesNamesTheBadFile) {
  struct Case {
    std::string name;
    TlsFileOptions tls;
    std::string pair_what;
    std::string want;
  };
  // The file is readable but holds no PEM block, so it gets past the read and fails at parsing.
  const std::string empty = dir_.Write("empty.pem", "no certificates here\n");
  const std::string cert = dir_.Write("c.pem", client_.cert_pem);
  const std::string key = dir_.Write("c.key", client_.key_pem);
  const std::string other_key = dir_.Write("s.key", server_.key_pem);
  // Where a cause follows, the expected text stops at the colon, because the cause's wording is
  // not pinned. The third case passes "CA certs" as pair_what to show that the label comes from
  // the caller; its ca_file is empty, so the message cannot come from the CA branch. In the
  // fourth, both files parse and only the match between key and certificate fails.
  const std::vector<Case> cases = {
      {"ca file without certificates",
       {.ca_file = empty},
       "client certs",
       "no valid CA certs found in " + empty},
      {"missing ca file",
       {.ca_file = dir_.File("missing.pem")},
       "client certs",
       "unable to read CA certs from " + dir_.File("missing.pem") + ": "},
      {"certificate file without a certificate",
       {.client_cert_file = empty, .client_key_file = key},
       "CA certs",
       "unable to read CA certs from cert " + empty + ", key " + key + ": "},
      {"key of another certificate",
       {.client_cert_file = cert, .client_key_file = other_key},
       "client certs",
       "unable to read client certs from cert " + cert + ", key " + other_key + ": "},
  };
  for (const auto& c : cases) {
    auto st = CheckTlsFiles(c.tls, c.pair_what);
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().message(), HasSubstr(c.want)) << c.name;
  }
  // One of the pair alone is not read (and not used).
  TlsFileOptions half{.client_cert_file = empty};
  EXPECT_TRUE(half.HalfClientPair());
  EXPECT_TRUE(CheckTlsFiles(half));
  HttpClientOptions options;
  ApplyTlsFiles(half, options);
  EXPECT_TRUE(options.client_cert_file.empty());
  // A matching pair passes, which shows the failures above are due to the files and not to the
  // pair check itself.
  EXPECT_TRUE(CheckTlsFiles({.client_cert_file = cert, .client_key_file = key}));
}

}  // namespace
}  // namespace varnel
