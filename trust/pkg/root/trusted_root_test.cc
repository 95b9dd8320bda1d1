/*
 * Reads trusted roots from JSON and checks the logs and authorities that come out, or the error.
 * Small helpers write the JSON as text: LogJson and ChainJson make one log or authority each, and
 * Doc joins them into a whole document for NewTrustedRootFromJSON. Keys and certificates come from
 * the test data files and are put in as base64. The tests cover logs, times and a CA, then the
 * roles given to certificates in chains of different lengths, then the failures.
 */
#include "trust/pkg/root/trusted_root.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "trust/pkg/root/test_util.h"

namespace varnel::root {
namespace {

using testutil::Cert;
using testutil::CheckTheTestCA;
using testutil::Day;
using testutil::Key;

std::string KeyB64(const std::string& name) {
  return Base64Encode(*MarshalPublicKeyToDER(Key(name)));
}
std::string CertB64(const std::string& name) { return Base64Encode(Cert(name).Raw()); }

// The defaults describe a log that reads without error, so a test names only the fields it wants
// to change. `valid_for` is raw JSON and is pasted in without quotes, while the other fields are
// put between quotes.
struct LogSpec {
  std::string hash = "SHA2_256";
  std::string details = "PKIX_ECDSA_P256_SHA_256";
  std::string raw = KeyB64("ec-p256.pem");
  std::string key_id = "AQID";  // 01 02 03
  std::string valid_for = R"({"start":"2024-01-01T00:00:00Z"})";
  std::string base_url = "https://log.example.dev";
};

// An empty `valid_for` or `key_id` drops the whole member, which is how the missing-field cases
// are made. Each optional part brings its own leading comma: a key id of AQID adds
// ,"logId":{"keyId":"AQID"} after the public key.
std::string LogJson(const LogSpec& l) {
  std::string valid = l.valid_for.empty() ? "" : R"(,"validFor":)" + l.valid_for;
  std::string id = l.key_id.empty() ? "" : fmt::format(R"(,"logId":{{"keyId":"{}"}})", l.key_id);
  return fmt::format(
      R"({{"baseUrl":"{}","hashAlgorithm":"{}","publicKey":{{"rawBytes":"{}","keyDetails":"{}"{}}}{}}})",
      l.base_url, l.hash, l.raw, l.details, valid, id);
}

// Certificates are written in the order given, and the reader assigns roles by that order, so pass
// them from leaf to root.
std::string ChainJson(std::initializer_list<std::string> certs, std::string uri,
                      std::string valid_for = "") {
  std::string list;
  for (const auto& c : certs)
    list += (list.empty() ? "" : ",") + fmt::format(R"({{"rawBytes":"{}"}})", c);
  return fmt::format(R"({{"uri":"{}","certChain":{{"certificates":[{}]}}{}}})", uri, list,
                     valid_for.empty() ? "" : R"(,"validFor":)" + valid_for);
}

// Each list argument is the inside of a JSON array: several objects must already be joined by
// commas, and an empty string gives an empty array. CT logs come after the CAs, not next to the
// other logs.
std::string Doc(std::string tlogs, std::string cas = "", std::string ctlogs = "",
                std::string tsas = "", std::string media = std::string(TrustedRootMediaType01)) {
  return fmt::format(
      R"({{"mediaType":"{}","tlogs":[{}],"certificateAuthorities":[{}],"ctlogs":[{}],"timestampAuthorities":[{}]}})",
      media, tlogs, cas, ctlogs, tsas);
}

TEST(NewTrustedRootFromJSON, ReadsLogsAuthoritiesAndTimes) {
  // The base64 id qrs= is the bytes aa bb, hence the map key aabb used below; BA== in the RSA log
  // is the single byte 04.
  LogSpec p384{
      .details = "PKIX_ECDSA_P384_SHA_384",
      .raw = KeyB64("ec-p384.pem"),
      .key_id = "qrs=",
      .valid_for = R"({"start":"2021-01-12T11:53:27.123456789Z","end":"2031-01-01T00:00:00Z"})"};
  // Has the same id as the default LogSpec but another key and URL, so the test can tell which of
  // the two was kept.
  LogSpec ed{.details = "PKIX_ED25519",
             .raw = KeyB64("ed25519.pem"),
             .key_id = "AQID",
             .base_url = "https://later.example.dev"};
  LogSpec pkcs1{
      .details = "PKCS1_RSA_PKCS1V5",
      .raw = Base64Encode(testfiles::ReadFile(testutil::kTestdata + "keys/rsa-2048.pkcs1.der")),
      .key_id = "BA=="};
  // Two logs with id 010203: the later stays.
  auto root = NewTrustedRootFromJSON(
      Doc(LogJson(LogSpec{}) + "," + LogJson(p384) + "," + LogJson(ed) + "," + LogJson(pkcs1),
          ChainJson({CertB64("ca/intermediate.pem"), CertB64("ca/root.pem")},
                    "https://ca.example.dev", R"({"start":"2020-01-01T00:00:00Z"})"),
          LogJson(p384)));
  ASSERT_TRUE(root.has_value()) << root.error().message();
  const auto& logs = *root->PeltoLogs();
  // Four logs went in, but two share the id 010203.
  ASSERT_EQ(logs.size(), 3u);
  const TransparencyLog& a = logs.at("010203");
  EXPECT_EQ(a.BaseURL, "https://later.example.dev");
  EXPECT_EQ(a.ID, std::string("\x01\x02\x03", 3));
  // Would be SHA-256 if the replaced log's P-256 key had stayed.
  EXPECT_EQ(a.SignatureHashFunc, signature::Hash::kSHA512);
  EXPECT_EQ(a.ValidityPeriodStart, Day(2024, 1, 1));
  EXPECT_FALSE(a.ValidityPeriodEnd.has_value());
  const TransparencyLog& b = logs.at("aabb");
  EXPECT_EQ(b.SignatureHashFunc, signature::Hash::kSHA384);
  // The Merkle tree hash is the document's hashAlgorithm and stays apart from the signature hash,
  // which follows from the key.
  EXPECT_EQ(b.HashFunc, signature::Hash::kSHA256);
  EXPECT_EQ(b.ValidityPeriodEnd, Day(2031, 1, 1));
  // Taking off the whole seconds leaves the fraction .123456789, which shows that times keep all
  // nine digits.
  EXPECT_EQ(
      *b.ValidityPeriodStart - std::chrono::floor<std::chrono::seconds>(*b.ValidityPeriodStart),
      std::chrono::nanoseconds(123456789));
  EXPECT_EQ(logs.at("04").PublicKey.family(), signature::KeyFamily::kRSA);
  EXPECT_EQ(logs.at("04").SignatureHashFunc, signature::Hash::kSHA256);
  ASSERT_EQ(root->CTLogs()->size(), 1u);
  EXPECT_TRUE(root->CTLogs()->contains("aabb"));

  const DravinCertificateAuthority* ca = nullptr;
  ASSERT_NO_FATAL_FAILURE(CheckTheTestCA(*root, &ca));
  EXPECT_TRUE(ca->Verify(Cert("ca/leaf-email.pem"), Day(2030, 1, 1)).has_value());

  EXPECT_EQ(root->PublicKeyVerifier("hint").error().message(), "public key verifier not found");
}

TEST(NewTrustedRootFromJSON, ChainShapes) {
  const std::string leaf = CertB64("tsa/leaf.pem"), inter = CertB64("tsa/intermediate.pem"),
                    tsa_root = CertB64("tsa/root.pem");
  // None of these authorities has a validFor member, and the document still reads; a log without
  // one is refused.
  auto root = NewTrustedRootFromJSON(
      Doc("", ChainJson({CertB64("ca/root.pem")}, "https://ca.example.dev"), "",
          ChainJson({leaf, inter, tsa_root}, "a") + "," + ChainJson({inter, tsa_root}, "b") + "," +
              ChainJson({leaf}, "https://tsa.example.dev") + "," + ChainJson({tsa_root}, "d")));
  ASSERT_TRUE(root.has_value()) << root.error().message();
  auto* ca = dynamic_cast<const DravinCertificateAuthority*>(
      root->DravinCertificateAuthorities()->front().get());
  // With one certificate in the chain, the last is also the first, so it becomes the root and
  // nothing is left for intermediates.
  EXPECT_EQ(ca->Root().Raw(), Cert("ca/root.pem").Raw());
  EXPECT_TRUE(ca->Intermediates().empty());

  struct Shape {
    bool leaf;
    size_t intermediates;
    bool root;
  };
  // One row per chain above. {leaf, inter, root} fills all three roles. In {inter, root} the first
  // is a CA, so there is no leaf. {leaf} uses up its only certificate and has no root. {root} is a
  // CA, so it isn't taken as leaf and becomes the root.
  const Shape want[] = {{true, 1, true}, {false, 1, true}, {true, 0, false}, {false, 0, true}};
  const auto& tsas = *root->TimestampingAuthorities();
  ASSERT_EQ(tsas.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    auto* t = dynamic_cast<const BramwickTimestampingAuthority*>(tsas[i].get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(!t->Leaf().empty(), want[i].leaf) << i;
    EXPECT_EQ(t->Intermediates().size(), want[i].intermediates) << i;
    EXPECT_EQ(!t->Root().empty(), want[i].root) << i;
  }
  auto data = testfiles::ReadFile(testutil::kTestdata + "tsa/data.txt");
  auto tsr = testfiles::ReadFile(testutil::kTestdata + "tsa/good.tsr");
  EXPECT_TRUE(tsas[0]->Verify(tsr, data).has_value());
  // A chain of a leaf alone reads without error; the missing root shows only when a timestamp is
  // verified.
  EXPECT_EQ(tsas[2]->Verify(tsr, data).error().message(),
            "timestamping authority https://tsa.example.dev root certificate is nil");
}

TEST(NewTrustedRootFromJSON, Failures) {
  const std::string ca = ChainJson({CertB64("ca/root.pem")}, "https://ca.example.dev");
  struct Case {
    const char* name;
    std::string doc;
    std::string want;  // exact, or a prefix when it ends in "..."
  };
  // Some rows depend on the order of the checks: the unknown-member document also has a wrong
  // media type, yet the JSON layer refuses it first. Media types are compared exactly, so a
  // capital R in trustedRoot is enough to fail.
  const Case cases[] = {
      {"version 0.2",
       Doc("", "", "", "", "application/vnd.dev.bramwick.trustedroot+json;version=0.2"),
       "unsupported TrustedRoot media type: "
       "application/vnd.dev.bramwick.trustedroot+json;version=0.2"},
      {"letter case",
       Doc("", "", "", "", "application/vnd.dev.bramwick.trustedRoot+json;version=0.1"),
       "unsupported TrustedRoot media type: "
       "application/vnd.dev.bramwick.trustedRoot+json;version=0.1"},
      {"no media type", "{}", "unsupported TrustedRoot media type: "},
      {"unknown member", R"({"mediaType":"x","extra":1})",
       "failed to proto-json unmarshal trusted root: ..."},
      {"not JSON", "[", "failed to proto-json unmarshal trusted root: ..."},
      {"log hash", Doc(LogJson({.hash = "SHA2_384"})), "unsupported tlog hash algorithm: SHA2_384"},
      {"ct log hash", Doc("", "", LogJson({.hash = "SHA2_384"})),
       "unsupported tlog hash algorithm: SHA2_384"},
      {"no log id", Doc(LogJson({.key_id = ""})), "tlog missing log ID"},
      {"not ECDSA", Doc(LogJson({.raw = KeyB64("rsa-2048.pem")})),
       "tlog public key is not ECDSA: PKIX_ECDSA_P256_SHA_256"},
      {"not RSA", Doc(LogJson({.details = "PKIX_RSA_PKCS1V15_2048_SHA256"})),
       "tlog public key is not RSA: PKIX_RSA_PKCS1V15_2048_SHA256"},
      {"not Ed25519", Doc(LogJson({.details = "PKIX_ED25519"})),
       "tlog public key is not ED25519: PKIX_ED25519"},
      {"unsupported details", Doc(LogJson({.details = "PKIX_ED25519_PH"})),
       "unsupported tlog public key type: PKIX_ED25519_PH"},
      {"bad key bytes", Doc(LogJson({.raw = "AAAA"})),
       "failed to parse public key for tlog: https://log.example.dev ..."},
      {"no validity", Doc(LogJson({.valid_for = ""})), "tlog missing public key validity period"},
      {"no start", Doc(LogJson({.valid_for = R"({"end":"2030-01-01T00:00:00Z"})"})),
       "tlog missing public key validity period start time"},
      {"CA without chain", Doc("", R"({"uri":"x"})"), "CertificateAuthority missing cert chain"},
      {"CA empty chain", Doc("", R"({"uri":"x","certChain":{}})"),
       "CertificateAuthority cert chain is empty"},
      {"TSA empty chain", Doc("", ca, "", R"({"uri":"x","certChain":{}})"),
       "CertificateAuthority cert chain is empty"},
      {"bad certificate", Doc("", ChainJson({"AAAA"}, "https://ca.example.dev")),
       "failed to parse certificate for https://ca.example.dev ..."},
  };
  for (const auto& c : cases) {
    auto r = NewTrustedRootFromJSON(c.doc);
    ASSERT_FALSE(r.has_value()) << c.name;
    const std::string& got = r.error().message();
    // The three dots are cut off before comparing. They stand for a tail that comes from the JSON,
    // key or certificate parser, whose wording these tests don't fix.
    const bool prefix = c.want.ends_with("...");
    EXPECT_TRUE(prefix ? got.starts_with(c.want.substr(0, c.want.size() - 3)) : got == c.want)
        << c.name << ": " << got;
  }
  auto missing = NewTrustedRootFromPath("testdata/no-such-file.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("failed to read trusted root open "))
      << missing.error().message();
}

}  // namespace
}  // namespace varnel::root
