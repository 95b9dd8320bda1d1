/*
 * Checks the request builder by giving its DER to the `openssl ts -query` command and looking for
 * the expected fields in the printed text, so encoder and reader are separate code paths. The
 * nonce's decimal form is compared directly.
 */
#include "trust/tsa/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signing/pkg/signature/hash.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::tsa {
namespace {

using ::testing::HasSubstr;

// What `openssl ts -query -text` reads in a request.
std::string OpensslText(const std::string& der) {
  TempDir dir;
  ToolResult r = RunTool("openssl", {"ts", "-query", "-in", dir.Write("q.tsq", der), "-text"});
  EXPECT_TRUE(r.ok) << r.err;
  return r.out;
}

TEST(CreateRequestTest, CarriesImprintNonceAndCertificateRequestAsOpensslReadsThem) {
  const std::string digest = signature::Digest(signature::Hash::kSHA256, "signature bytes");
  // The explicit length keeps the zero byte: a plain literal would end after \x01 and encode 1
  // instead of 256 (0x0100).
  auto der = CreateRequest(digest, {.Nonce = std::string("\x01\x00", 2), .CertReq = true});
  ASSERT_TRUE(der) << der.error().message();
  const std::string text = OpensslText(*der);
  EXPECT_THAT(text, HasSubstr("Hash Algorithm: sha256"));
  EXPECT_THAT(text, HasSubstr("Nonce: 0x0100"));
  EXPECT_THAT(text, HasSubstr("Certificate required: yes"));
  EXPECT_THAT(text, HasSubstr("Policy OID: unspecified"));

  // Default options must leave the nonce out entirely, which OpenSSL prints as unspecified, not as
  // zero.
  auto plain = CreateRequest(digest, {});
  ASSERT_TRUE(plain);
  const std::string plain_text = OpensslText(*plain);
  EXPECT_THAT(plain_text, HasSubstr("Nonce: unspecified"));
  EXPECT_THAT(plain_text, HasSubstr("Certificate required: no"));
}

TEST(NonceTextTest, IsTheDecimalOfTheUnsignedBytes) {
  EXPECT_EQ(NonceText(std::string("\x01\x00", 2)), "256");
  EXPECT_EQ(NonceText(std::string("\xff", 1)), "255");
  EXPECT_EQ(NonceText(""), "0");
}

}  // namespace
}  // namespace varnel::tsa
