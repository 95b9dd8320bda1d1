/*
 * Checks that a signer built by NewSigner adds an RFC 3161 timestamp to what an inner key signer
 * produces, with the openssl command line as the independent judge. The fixture starts a local
 * timestamp authority, then makes the key signer and a client aimed at that authority; both tests
 * join the two in a new link and sign a short payload. One test settles which bytes the timestamp
 * covers, the other that an authority error fails the whole signing.
 */
#include "pkg/varnel/tsa/signer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "pkg/varnel/test_util.h"
#include "testing/openssl_tsa.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/tool.h"

namespace varnel::tsa {
namespace {

using ::testing::HasSubstr;

class TimestampingLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tsa = OpensslTsa::Start();
    ASSERT_TRUE(tsa) << tsa.error().message();
    tsa_ = std::move(*tsa);
    auto key = GenerateTestSigner();
    ASSERT_TRUE(key);
    inner_ = std::make_shared<KeySigner>(std::move(*key));
    auto client = std::make_shared<TimestampAuthorityClientImpl>();
    // The address comes from the running authority, so Start has to succeed before the client is
    // set up.
    client->URL = tsa_->url();
    client->Timeout = std::chrono::seconds(10);
    client_ = client;
  }

  std::unique_ptr<OpensslTsa> tsa_;
  std::shared_ptr<const Signer> inner_;
  std::shared_ptr<const TimestampAuthorityClient> client_;
};

TEST_F(TimestampingLinkTest, StampsTheSignatureBytesAsOpensslVerifies) {
  auto link = NewSigner(inner_, client_);
  StringReader payload("the payload");
  auto out = link->Sign(Context::Background(), payload);
  ASSERT_TRUE(out) << out.error().message();
  auto ts = out->signature->RFC3161Timestamp();
  // Reading may fail and a signature may carry no timestamp; the dereference below needs both
  // ruled out.
  ASSERT_TRUE(ts && ts->has_value());
  auto raw = out->signature->SignatureBytes();
  ASSERT_TRUE(raw);
  auto payload_back = out->signature->Payload();
  ASSERT_TRUE(payload_back);
  EXPECT_EQ(*payload_back, "the payload");

  TempDir dir;
  const std::string response = dir.Write("r.tsr", std::string((*ts)->SignedRFC3161Timestamp));
  const std::string ca = dir.Write("root.pem", tsa_->root_pem());
  ToolResult verified = RunTool("openssl", {"ts", "-verify", "-data", dir.Write("sig", *raw), "-in",
                                            response, "-CAfile", ca});
  EXPECT_TRUE(verified.ok) << verified.out << verified.err;
  // Over the signature, not over the payload.
  ToolResult over_payload =
      RunTool("openssl", {"ts", "-verify", "-data", dir.Write("payload", "the payload"), "-in",
                          response, "-CAfile", ca});
  EXPECT_FALSE(over_payload.ok);
}

TEST_F(TimestampingLinkTest, AFailedTimestampFailsTheSigning) {
  tsa_->SetFaults({.script = {500}});
  auto link = NewSigner(inner_, client_);
  StringReader payload("the payload");
  auto out = link->Sign(Context::Background(), payload);
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().message(),
              HasSubstr("request to timestamp authority failed with status code 500"));
}

}  // namespace
}  // namespace varnel::tsa
