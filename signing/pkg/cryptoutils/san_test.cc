/*
 * Checks the strict OtherName reader and the lenient name list side by side, first on certificates
 * from the test data and then on hand-written extension bytes. The same faulty certificate must
 * give an error from one function and its remaining names from the other.
 */
#include "signing/pkg/cryptoutils/san.h"

#include <gtest/gtest.h>

#include "testing/test_files.h"

namespace varnel {
namespace {

using testfiles::ReadTestdata;

// Expects exactly one certificate in the file; if none could be read, the test goes on with an
// empty one.
Certificate Load(const std::string& name) {
  auto certs = UnmarshalCertificatesFromPEM(ReadTestdata(name));
  EXPECT_TRUE(certs && certs->size() == 1) << name;
  return certs && !certs->empty() ? certs->front() : Certificate();
}

TEST(SanTest, ListsEveryKindInOrder) {
  Certificate cert = Load("san_all.pem");
  EXPECT_EQ(GetSubjectAlternateNames(cert),
            (std::vector<std::string>{"example.com", "www.example.com", "alice@example.com",
                                      "192.0.2.1", "2001:db8::1:0:0:1", "https://example.com/ci",
                                      "alice"}));
  auto other = UnmarshalOtherNameSAN(cert.Extensions());
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(*other, "alice");
  EXPECT_TRUE(GetSubjectAlternateNames(Certificate()).empty());
}

TEST(SanTest, OtherNameFailures) {
  struct Case {
    const char* file;
    std::string error;
    std::vector<std::string> sans;
  };
  const Case cases[] = {
      {"san_two_othernames.pem", "expected only one OtherName", {"example.com"}},
      {"san_wrong_oid.pem", "unexpected OID for OtherName, expected 1.3.6.1.4.1.57264.1.7, got 1.2.3.4",
       {"example.com"}},
      {"san_dns_only.pem", "no OtherName found", {"example.com"}},
  };
  for (const auto& c : cases) {
    Certificate cert = Load(c.file);
    auto other = UnmarshalOtherNameSAN(cert.Extensions());
    ASSERT_FALSE(other) << c.file;
    EXPECT_EQ(other.error().message(), c.error) << c.file;
    // The DNS name is still listed although the OtherName was refused.
    EXPECT_EQ(GetSubjectAlternateNames(cert), c.sans) << c.file;
  }
}

TEST(SanTest, MalformedExtensionValues) {
  // Wraps raw bytes as the value of a single non-critical SAN extension, which avoids needing a
  // certificate for each malformed form.
  auto ext = [](std::string value) {
    return std::vector<CertificateExtension>{{std::string(SANOID), false, std::move(value)}};
  };
  // A SEQUENCE holding [0] { OID 1.2.3, [0] { INTEGER 1 } }: not a UTF8String.
  std::string bad_value("\x30\x0c\xa0\x0a\x06\x02\x2a\x03\xa0\x04\x02\x02\x00\x01", 14);
  struct Case {
    const char* name;
    std::string value;
    std::string error;
  };
  // The explicit lengths keep the NUL bytes in the strings. "Trailing data" is an empty SEQUENCE
  // followed by a NULL element, "not a sequence" is a SET, and "truncated" announces 5 content
  // bytes but has 2.
  const Case cases[] = {
      {"trailing data", std::string("\x30\x00\x05\x00", 4), "trailing data after X.509 extension"},
      {"not a sequence", std::string("\x31\x00", 2), "asn1: structure error: bad SAN sequence"},
      {"truncated", std::string("\x30\x05\x82\x01", 4), "asn1: syntax error: data truncated"},
      {"bad other name", bad_value,
       "could not parse requested OtherName SAN: asn1: structure error: tags don't match: expected UTF8String"},
  };
  for (const auto& c : cases) {
    auto other = UnmarshalOtherNameSAN(ext(c.value));
    ASSERT_FALSE(other) << c.name;
    EXPECT_EQ(other.error().message(), c.error) << c.name;
  }
  // Extensions of other kinds are not looked at.
  auto none = UnmarshalOtherNameSAN({{"2.5.29.19", true, "garbage"}});
  // The value is not valid DER, so reading it would have produced a different error.
  EXPECT_EQ(none.error().message(), "no OtherName found");
}

}  // namespace
}  // namespace varnel
