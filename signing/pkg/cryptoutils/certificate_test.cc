/*
 * Checks how certificates travel between PEM text, DER bytes and Certificate values, and what odd
 * input does on the way. Test files pass through the unmarshal calls and back through the marshal
 * calls, which must give the same text again. The DER tests take the armour off with DecodePem
 * first and hand ParseDER the bare bytes. Error messages are compared as exact text, so rewording
 * one breaks a test.
 */
#include "signing/pkg/cryptoutils/certificate.h"

#include <gtest/gtest.h>

#include <sstream>

#include "signing/pkg/cryptoutils/pem.h"
#include "testing/test_files.h"

namespace varnel {
namespace {

using testfiles::ReadTestdata;

TEST(CertificatePemTest, RoundTripKeepsOrderAndBytes) {
  std::string a = ReadTestdata("san_all.pem");
  std::string b = ReadTestdata("san_dns_only.pem");
  // White space before, between and after the blocks must be passed over; other text after the
  // last block is an error, as the "trailing text" case below shows.
  auto certs = UnmarshalCertificatesFromPEM("\n  " + a + "\n" + b + "\n\t ");
  ASSERT_TRUE(certs) << certs.error().message();
  ASSERT_EQ(certs->size(), 2u);
  auto pem = MarshalCertificatesToPEM(*certs);
  ASSERT_TRUE(pem);
  EXPECT_EQ(*pem, a + b);  // openssl writes the same canonical armour
  auto single = MarshalCertificateToPEM((*certs)[1]);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, b);

  std::istringstream stream(a);
  auto loaded = LoadCertificatesFromPEM(stream);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)[0].Raw(), (*certs)[0].Raw());
}

TEST(CertificatePemTest, Failures) {
  std::string cert = ReadTestdata("san_all.pem");
  std::string key = ReadTestdata("ec_p256.pub.pem");
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: success with no certificates
  };
  // A block of another type is not skipped: a public key in sound armour fails with the message
  // for a malformed certificate.
  const Case cases[] = {
      {"empty", "", ""},
      {"white space only", " \n\t\r\n", ""},
      {"trailing text", cert + "not pem\n", "error during PEM decoding"},
      {"public key block", key, "x509: malformed certificate"},
      {"private key block", EncodePem("PRIVATE KEY", "\x30\x03\x02\x01\x00"),
       "x509: malformed certificate"},
  };
  for (const auto& c : cases) {
    auto certs = UnmarshalCertificatesFromPEM(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(certs) << c.name;
      EXPECT_TRUE(certs->empty()) << c.name;
    } else {
      ASSERT_FALSE(certs) << c.name;
      EXPECT_EQ(certs.error().message(), c.error) << c.name;
    }
  }
  EXPECT_EQ(MarshalCertificateToPEM(Certificate()).error().message(), "nil certificate provided");
  EXPECT_EQ(MarshalCertificatesToPEM({Certificate()}).error().message(),
            "nil certificate provided");
  // An empty list gives empty text, whereas an empty Certificate in the list is refused.
  auto none = MarshalCertificatesToPEM({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

// The limit is inclusive: with 2, two blocks pass and a third fails the whole call. With 0, blank
// text still succeeds.
TEST(CertificatePemTest, LimitedAcceptsExactlyTheMaximum) {
  std::string cert = ReadTestdata("san_dns_only.pem");
  EXPECT_TRUE(UnmarshalCertificatesFromPEMLimited(cert + cert, 2));
  auto three = UnmarshalCertificatesFromPEMLimited(cert + cert + cert, 2);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "too many certificates specified in PEM block");
  EXPECT_TRUE(UnmarshalCertificatesFromPEMLimited("  ", 0));
  EXPECT_FALSE(UnmarshalCertificatesFromPEMLimited(cert, 0));
}

TEST(CertificateTest, RefusesTrailingBytes) {
  auto block = DecodePem(ReadTestdata("san_all.pem"));
  ASSERT_TRUE(block);
  EXPECT_TRUE(Certificate::ParseDER(block->bytes));
  auto extra = Certificate::ParseDER(block->bytes + "x");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "x509: trailing data");
}

// 99991231235959Z-style ends mark certificates that never expire; they lie
// past the last instant the nanosecond clock holds and must not wrap into the
// past (which would make such a certificate look long expired).
TEST(CertificateTest, ValidityBoundsBeyondTheClockAreClamped) {
  auto block = DecodePem(ReadTestdata("no_end.pem"));
  ASSERT_TRUE(block);
  auto cert = Certificate::ParseDER(block->bytes);
  ASSERT_TRUE(cert);
  using Clock = std::chrono::system_clock;
  ASSERT_TRUE(cert->NotAfter());
  // A signed 64-bit count of nanoseconds from 1970 ends in 2262, so an end in the year 9999 must
  // come out as max().
  EXPECT_EQ(*cert->NotAfter(), Clock::time_point::max());
  ASSERT_TRUE(cert->NotBefore());
  // 1700000000 falls in November 2023, so this also shows that the start was not clamped to the
  // epoch.
  EXPECT_GT(Clock::to_time_t(*cert->NotBefore()), 1700000000);  // made in 2026

  EXPECT_FALSE(Certificate().NotBefore());
  EXPECT_FALSE(Certificate().NotAfter());
}

}  // namespace
}  // namespace varnel
