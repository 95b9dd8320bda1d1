#include "ca/certificate_request.h"

#include <gtest/gtest.h>

namespace varnel::ca {
namespace {

TEST(CertificateRequestTest, MarshalsMembersInOrderWithBase64Bytes) {
  struct Case {
    const char* name;
    CertificateRequest request;
    const char* want;
  };
  const Case cases[] = {
      {"proof of possession",
       {{"PEM", ""}, std::string("sig"), std::nullopt},
       R"({"publicKey":{"content":"UEVN"},"signedEmailAddress":"c2ln","certificateSigningRequest":null})"},
      {"algorithm given",
       {{"PEM", "ecdsa"}, std::nullopt, std::nullopt},
       R"({"publicKey":{"content":"UEVN","algorithm":"ecdsa"},"signedEmailAddress":null,"certificateSigningRequest":null})"},
      {"signing request",
       {{"", ""}, std::nullopt, std::string("\x30\x82")},
       R"({"publicKey":{"content":""},"signedEmailAddress":null,"certificateSigningRequest":"MII="})"},
      {"html characters escaped",
       {{"k", "<&>"}, std::string(""), std::nullopt},
       R"({"publicKey":{"content":"aw==","algorithm":"\u003c\u0026\u003e"},"signedEmailAddress":"","certificateSigningRequest":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MarshalCertificateRequest(c.request), c.want);
  }
}

}  // namespace
}  // namespace varnel::ca
