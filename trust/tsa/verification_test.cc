/*
 * Runs the verifier and the parser over stored answers and checks both what they return and the
 * exact error texts. Good() gives options that pass for the good answers; most failures change a
 * single thing from there, so the message shows which check stopped the response. Because the
 * checks run in a fixed order, some cases also drop or add certificates to get past an earlier
 * check. Paths are relative, so the tests depend on their working directory.
 */
#include "trust/tsa/verification.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "testing/test_files.h"

namespace varnel::tsa {
namespace {

// Fixtures from ../testdata/make.sh: a root, an intermediate allowing time
// stamping, and answers of `openssl ts -reply` over tsa/data.txt.
const std::string kDir = "../testdata/tsa/";

// Takes the first certificate of a PEM file. A failed load is recorded with EXPECT and yields an
// empty certificate, so the test goes on and may report follow-up failures too.
Certificate Cert(const std::string& name) {
  auto certs = UnmarshalCertificatesFromPEM(testfiles::ReadFile(kDir + name));
  EXPECT_TRUE(certs.has_value()) << name;
  return certs && !certs->empty() ? certs->front() : Certificate();
}

std::string Data() { return testfiles::ReadFile(kDir + "data.txt"); }

// Brings a nonce stored as hex into the decimal form that Timestamp::Nonce has. Line endings from
// the file are cut first; "0100" becomes "256".
std::string HexToDecimal(std::string hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, hex.c_str());
  char* dec = BN_bn2dec(bn);
  std::string out = dec;
  OPENSSL_free(dec);
  BN_free(bn);
  return out;
}

// Sets certificates only. Nonce, policy and common name stay unset and are therefore not checked
// unless a test adds them.
TimestampResponseOptions Good() {
  TimestampResponseOptions o;
  o.TSACertificate = Cert("leaf.pem");
  o.Intermediates = {Cert("intermediate.pem")};
  o.Roots = {Cert("root.pem")};
  return o;
}

// The data defaults to the bytes the fixtures were stamped over, so a test passes its own only to
// provoke a digest mismatch.
Result<Timestamp> Verify(const std::string& file, const TimestampResponseOptions& o,
                         const std::string& data = Data()) {
  StringReader r(data);
  return VerifyTimestampResponse(testfiles::ReadFile(kDir + file), r, o);
}

TEST(VerifyTimestampResponse, OpensslAnswerWithCertificates) {
  auto ts = Verify("good.tsr", Good());
  ASSERT_TRUE(ts.has_value()) << ts.error().message();
  EXPECT_EQ(ts->HashAlgorithm, signature::Hash::kSHA256);
  EXPECT_EQ(ts->Policy, (std::vector<int>{1, 3, 6, 1, 4, 1, 57264, 2, 1}));
  ASSERT_EQ(ts->Certificates.size(), 2u);  // the leaf and the -chain intermediate
  EXPECT_EQ(ts->Certificates[0].Raw(), Cert("leaf.pem").Raw());
  EXPECT_EQ(ts->Nonce, HexToDecimal(testfiles::ReadFile(kDir + "good.nonce")));
  // A rough lower bound: it catches a time left at the epoch, not a small error.
  EXPECT_GT(ts->Time, std::chrono::system_clock::from_time_t(1700000000));
  EXPECT_FALSE(ts->RawToken.empty());

  // The leaf need not be given when the answer embeds it.
  auto o = Good();
  // With no given leaf to compare against, the embedded one is used alone and still has to pass
  // the usage checks.
  o.TSACertificate = Certificate();
  EXPECT_TRUE(Verify("good.tsr", o).has_value());
}

// Nothing is embedded here, so the verifier must add the given leaf to the CMS structure before
// the signature check. The empty Certificates list shows that this addition is not reported as
// something the response carried.
TEST(VerifyTimestampResponse, AnswerWithoutCertificatesUsesTheGivenLeaf) {
  auto ts = Verify("good-nocerts.tsr", Good());
  ASSERT_TRUE(ts.has_value()) << ts.error().message();
  EXPECT_EQ(ts->HashAlgorithm, signature::Hash::kSHA384);
  EXPECT_TRUE(ts->Certificates.empty());
  EXPECT_FALSE(ts->Nonce.has_value());

  auto o = Good();
  o.TSACertificate = Certificate();
  auto err = Verify("good-nocerts.tsr", o);
  ASSERT_FALSE(err.has_value());
  // Without any certificate the CMS signer cannot be found.
  EXPECT_TRUE(err.error().message().starts_with("error while verifying with chain: "))
      << err.error().message();
}

TEST(VerifyTimestampResponse, ExpectationsOfNoncePolicyAndCommonName) {
  auto o = Good();
  o.Nonce = HexToDecimal(testfiles::ReadFile(kDir + "good.nonce"));
  o.PolicyOID = std::vector<int>{1, 3, 6, 1, 4, 1, 57264, 2, 1};
  o.CommonName = "varnel-test-tsa";
  // The full set of expectations must pass first; otherwise the cases below could fail for a
  // reason other than the one field they change.
  auto ok = Verify("good.tsr", o);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();

  struct Case {
    const char* name;
    void (*change)(TimestampResponseOptions&);
    std::string want;
  };
  // The message quotes the answer's own nonce, so the expected text is built from the fixture
  // instead of being fixed.
  const std::string nonce = *o.Nonce;
  std::vector<Case> cases = {
      {"nonce", [](TimestampResponseOptions& x) { x.Nonce = "12345"; },
       "incoming nonce " + nonce + " does not match TSR nonce 12345"},
      {"policy length",
       [](TimestampResponseOptions& x) {
         x.PolicyOID = std::vector<int>{1, 3, 6};
       },
       "OID lengths do not match"},
      {"policy content",
       [](TimestampResponseOptions& x) {
         // Same number of arcs, last one different, so the length check passes and the content
         // check has to catch it.
         x.PolicyOID = std::vector<int>{1, 3, 6, 1, 4, 1, 57264, 2, 2};
       },
       "OID content does not match"},
      {"common name", [](TimestampResponseOptions& x) { x.CommonName = "someone-else"; },
       "failed to verify TSA certificate: the certificate's subject Common Name varnel-test-tsa "
       "does not match the provided Common Name someone-else"},
  };
  for (const auto& c : cases) {
    // Works on a copy, so one case's change does not leak into the next.
    auto x = o;
    c.change(x);
    auto r = Verify("good.tsr", x);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
}

TEST(VerifyTimestampResponse, Failures) {
  struct Case {
    const char* name;
    std::string file;
    TimestampResponseOptions opts;
    std::string data;
    std::string want;  // exact text, or a prefix when it ends in "..."
  };
  // Builds a case's options from a fresh Good() with one change applied. The parameter is `auto`
  // so that each lambda can be passed directly.
  auto with = [](auto change) {
    auto o = Good();
    change(o);
    return o;
  };
  // Cases with an embedded odd leaf clear TSACertificate, because the comparison with the given
  // leaf comes before the usage checks and would fail first. With nothing embedded, a wrong given
  // leaf already fails at the signature, since it is not the signer's certificate.
  std::vector<Case> cases = {
      {"other data", "good.tsr", Good(), "other data\n", "hashed messages don't match"},
      {"wrong TSA certificate", "good.tsr",
       with([](auto& o) { o.TSACertificate = Cert("leaf-two-eku.pem"); }), Data(),
       "failed to verify TSA certificate: certificate embedded in the TSR does not match the "
       "provided TSA certificate"},
      {"wrong TSA certificate, none embedded", "good-nocerts.tsr",
       with([](auto& o) { o.TSACertificate = Cert("leaf-two-eku.pem"); }), Data(),
       "error while verifying with chain: ..."},
      {"non-critical EKU", "noncritical.tst",
       with([](auto& o) { o.TSACertificate = Certificate(); }), Data(),
       "failed to verify TSA certificate: certificate must set EKU to critical"},
      {"two EKUs", "two-eku.tst", with([](auto& o) { o.TSACertificate = Certificate(); }), Data(),
       "failed to verify EKU on leaf certificate: failed to verify EKU on leaf certificate: "
       "certificate has 2 extended key usages, expected only one"},
      {"intermediate without time stamping", "under-cs.tsr", with([](auto& o) {
         // The given leaf is the one this answer needs and passes its own usage check, so the
         // error comes from the intermediate.
         o.TSACertificate = Cert("leaf-under-cs.pem");
         o.Intermediates = {Cert("intermediate-cs.pem")};
       }),
       Data(),
       "failed to verify EKU on leaf certificate: failed to verify EKU on intermediate "
       "certificate: intermediate certificate does not allow Timestamping usage"},
      {"only a CA embedded", "ca-only.tst", with([](auto& o) {
         o.TSACertificate = Certificate();
         // The leaf is offered as an intermediate so that the signature and path checks succeed;
         // only then does the search for an embedded non-CA certificate come up empty.
         o.Intermediates = {Cert("intermediate.pem"), Cert("leaf.pem")};
       }),
       Data(), "no leaf certificate found in chain"},
      {"no roots", "good.tsr", with([](auto& o) { o.Roots.clear(); }), Data(),
       "no root certificates provided for verifying the certificate chain"},
      {"only absent roots", "good.tsr", with([](auto& o) { o.Roots = {Certificate()}; }), Data(),
       "no valid root certificates provided for verifying the certificate chain"},
      {"missing root", "good.tsr", with([](auto& o) { o.Roots = {Cert("../ca/root.pem")}; }),
       Data(), "error while verifying with chain: ..."},
      {"garbage", "data.txt", Good(), Data(), "timestamp response is not valid: ..."},
      {"hash it cannot compute", "sha3.tsr", Good(), Data(),
       "unsupported hash algorithm in timestamp response"},
      {"expected nonce, none sent", "good-nocerts.tsr", with([](auto& o) { o.Nonce = "7"; }),
       Data(), "incoming nonce <none> does not match TSR nonce 7"},
  };
  for (const auto& c : cases) {
    auto r = Verify(c.file, c.opts, c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    const std::string& got = r.error().message();
    // The three dots are a marker and not part of the message, so they are cut off before the
    // prefix comparison. Cases use it where the rest of the text comes from OpenSSL.
    const bool prefix = c.want.ends_with("...");
    EXPECT_TRUE(prefix ? got.starts_with(c.want.substr(0, c.want.size() - 3)) : got == c.want)
        << c.name << ": " << got;
  }
}

TEST(VerifyTimestampResponse, NoCertificateAnywhere) {
  auto o = Good();
  o.TSACertificate = Certificate();
  // Listing the leaf here is what separates this from the earlier test on the same file, which
  // stops at the signature because no signer is found.
  o.Intermediates = {Cert("intermediate.pem"), Cert("leaf.pem")};
  // The chain check finds the signer among the intermediates; the leaf
  // check then has nothing to look at.
  auto r = Verify("good-nocerts.tsr", o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "leaf certificate must be present the in TSR or as a verify option");
}

}  // namespace
}  // namespace varnel::tsa

namespace varnel::tsa {
namespace {

TEST(ParseTimestampResponse, StatesWithoutCheckingTheSignature) {
  auto ts = ParseTimestampResponse(testfiles::ReadFile(kDir + "good-nocerts.tsr"));
  ASSERT_TRUE(ts.has_value()) << ts.error().message();
  EXPECT_EQ(ts->HashAlgorithm, signature::Hash::kSHA384);
  // 48 bytes is the length of a SHA-384 digest, held raw and not as hex.
  EXPECT_EQ(ts->HashedMessage.size(), 48u);
  EXPECT_FALSE(ts->RawToken.empty());

  // A bare token, garbage and a refused answer are not granted responses.
  auto token = ParseTimestampResponse(testfiles::ReadFile(kDir + "two-eku.tst"));
  // The token itself parses; it is refused because it fills the whole input and so has no status
  // around it.
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message(),
            "timestamp response is not valid: a bare token is not a timestamp response");
  EXPECT_FALSE(ParseTimestampResponse(Data()).has_value());
  // TimeStampResp { status { rejection(2) } }
  const std::string rejected("\x30\x05\x30\x03\x02\x01\x02", 7);
  // The outer SEQUENCE holds 5 bytes, the inner one 3, and the last three are the INTEGER 2. There
  // is no token either, but the status is checked first, so the error names the status.
  auto refused = ParseTimestampResponse(rejected);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "error parsing response into Timestamp: response status 2 is not granted");
}

}  // namespace
}  // namespace varnel::tsa
