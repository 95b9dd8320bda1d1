/*
 * Parses small JSON messages and runs Validate on each, comparing the exact error text or
 * expecting success.
 */
#include "tlog2/pkg/types/verifier/verifier.h"

#include <gtest/gtest.h>

#include "trust/protos/protojson.h"

namespace varnel::tlog2::verifier {
namespace {

TEST(VerifierTest, Validate) {
  // An empty publicKey object still marks the field as present, which is how a case reaches the
  // empty-bytes error. AQ== decodes to the single byte 1, enough to pass because the content is
  // not parsed. A null error means success.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({})", "missing signature public key or X.509 certificate"},
      {R"({"keyDetails":"PKIX_ED25519"})", "missing signature public key or X.509 certificate"},
      {R"({"publicKey":{}})", "missing public key raw bytes"},
      {R"({"x509Certificate":{}})", "missing X.509 certificate raw bytes"},
      {R"({"publicKey":{"rawBytes":"AQ=="},"keyDetails":"PKIX_RSA_PKCS1V15_2048_SHA256"})",
       nullptr},
      {R"({"x509Certificate":{"rawBytes":"AQ=="}})", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto v = ParseProtoJson<dev::bramwick::pelto::v2::Verifier>(tc.json);
    ASSERT_TRUE(v) << v.error().message();
    auto st = Validate(*v);
    if (tc.error == nullptr) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), tc.error);
    }
  }
}

}  // namespace
}  // namespace varnel::tlog2::verifier
