/*
 * Exercises the log link against a fake transparency log on loopback. The fixture starts a fresh
 * log and generates a fresh key for each test; a test then builds a chain around that key, signs a
 * small fixed payload, and checks both the returned signature and what the log recorded. Covered
 * are an upload with a public key, one with a certificate, a failing log, and a chain that also
 * timestamps.
 */
#include "pkg/varnel/pelto/signer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "pkg/varnel/test_util.h"
#include "pkg/varnel/tsa/signer.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/fake_pelto_log.h"
#include "testing/openssl_tsa.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel::pelto {
namespace {

using ::testing::HasSubstr;

class LogLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    types::kinds::RegisterKinds();
    FakePeltoLogOptions options;
    options.canonicalize = KindsCanonicalBody;
    auto started = StartLoopbackLog(std::move(options));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the log,
    // client and key without checking them again.
    ASSERT_TRUE(started) << started.error().message();
    log_ = std::move(started->log);
    pelto_ = started->pelto;
    keys_ = std::move(started->keys);
    auto key = GenerateTestSigner();
    ASSERT_TRUE(key);
    key_ = std::move(*key);
  }

  Result<SignResult> Sign(const Signer& link) {
    StringReader payload("{\"critical\":{}}");
    return link.Sign(Context::Background(), payload);
  }

  std::unique_ptr<FakePeltoLog> log_;
  std::shared_ptr<client::Pelto> pelto_;
  // Links hold a pointer to this member through TLogTrust. It outlives them because they are
  // locals of the test bodies.
  TrustedTransparencyLogPubKeys keys_;
  TestSigner key_;
};

TEST_F(LogLinkTest, UploadsWithTheKeyAndAttachesTheLogsPromise) {
  auto pub = key_.signer->PublicKey();
  ASSERT_TRUE(pub);
  auto pem = MarshalPublicKeyToPEM(*pub);
  ASSERT_TRUE(pem);
  auto link = NewSigner(std::make_shared<KeySigner>(key_), pelto_, {.keys = &keys_});
  ::testing::internal::CaptureStderr();
  auto out = Sign(*link);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error().message();
  // The log is new for this test, so its first entry gets index 0.
  EXPECT_EQ(err, "tlog entry created with index: 0\n");
  auto bundle = out->signature->Bundle();
  ASSERT_TRUE(bundle && bundle->has_value());
  EXPECT_EQ((*bundle)->Payload.LogIndex, 0);
  EXPECT_FALSE((*bundle)->SignedEntryTimestamp.empty());
  ASSERT_EQ(log_->size(), 1u);
  // The canonical body carries the PEM text base64-encoded once more, hence the search for the
  // encoded form.
  EXPECT_THAT(log_->canonical_body(0), HasSubstr(Base64Encode(*pem)));
}

TEST_F(LogLinkTest, ASignatureWithACertificateIsUploadedWithTheCertificate) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  auto pub = key_.signer->PublicKey();
  ASSERT_TRUE(pub);
  auto pem = MarshalPublicKeyToPEM(*pub);
  ASSERT_TRUE(pem);
  // Certifies the signing key, as the certificate authority does.
  auto leaf = pki->IssueLeaf({.common_name = "signer", .public_key_pem = *pem});
  ASSERT_TRUE(leaf);
  auto link =
      NewSigner(std::make_shared<KeySigner>(key_, leaf->cert_pem), pelto_, {.keys = &keys_});
  auto out = Sign(*link);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(log_->size(), 1u);
  EXPECT_THAT(log_->canonical_body(0), HasSubstr(Base64Encode(leaf->cert_pem)));
}

TEST_F(LogLinkTest, AFailedUploadFailsTheSigning) {
  // Asks for ten failures instead of one, so that a client that retries a few times would still
  // not get through.
  log_->SetFaults({.fail_next = 10, .fail_status = 500});
  auto link = NewSigner(std::make_shared<KeySigner>(key_), pelto_, {.keys = &keys_});
  auto out = Sign(*link);
  EXPECT_FALSE(out);
  EXPECT_EQ(log_->size(), 0u);
}

// The whole older-format chain: payload signer, timestamping link, log link
// outermost. The stored signature carries both, and the timestamp is over
// the signature bytes as openssl checks it.
TEST_F(LogLinkTest, ChainOfTimestampAndLogLinks) {
  auto tsa = OpensslTsa::Start();
  ASSERT_TRUE(tsa) << tsa.error().message();
  auto client = std::make_shared<tsa::TimestampAuthorityClientImpl>();
  client->URL = (*tsa)->url();
  client->Timeout = std::chrono::seconds(10);
  // The timestamping link sits inside the log link, so the log link's rewrite has to keep the
  // timestamp while adding the bundle; the checks below look for both on the final signature.
  auto stamped = tsa::NewSigner(std::make_shared<KeySigner>(key_), client);
  auto link = NewSigner(stamped, pelto_, {.keys = &keys_});
  auto out = Sign(*link);
  ASSERT_TRUE(out) << out.error().message();
  auto bundle = out->signature->Bundle();
  ASSERT_TRUE(bundle && bundle->has_value());
  auto ts = out->signature->RFC3161Timestamp();
  ASSERT_TRUE(ts && ts->has_value());
  auto raw = out->signature->SignatureBytes();
  ASSERT_TRUE(raw);
  TempDir dir;
  // The data file holds the decoded signature bytes, not their base64 text, and the authority's
  // own root is given as the trust anchor.
  ToolResult verified =
      RunTool("openssl", {"ts", "-verify", "-data", dir.Write("sig", *raw), "-in",
                          dir.Write("r.tsr", std::string((*ts)->SignedRFC3161Timestamp)), "-CAfile",
                          dir.Write("root.pem", (*tsa)->root_pem())});
  EXPECT_TRUE(verified.ok) << verified.out << verified.err;
}

}  // namespace
}  // namespace varnel::pelto
