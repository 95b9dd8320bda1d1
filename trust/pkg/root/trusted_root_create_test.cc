// Trusted roots built from openssl-made pieces, written, read back and used.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "trust/pkg/root/test_util.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel::root {
namespace {

using testutil::Cert;
using testutil::CheckTheTestCA;
using testutil::Day;
using testutil::Key;

// Leaves HashFunc at its default and never sets SignatureHashFunc. `id` is the raw bytes of the
// log id, while the map key beside each call is the same id in hex.
TransparencyLog Log(const std::string& key, std::string id, OptionalTime start, OptionalTime end,
                    std::string url = "https://log.example.dev") {
  TransparencyLog l;
  l.BaseURL = std::move(url);
  l.ID = std::move(id);
  l.ValidityPeriodStart = start;
  l.ValidityPeriodEnd = end;
  l.PublicKey = Key(key);
  return l;
}

// The pieces a user hands to the trusted-root create command.
struct Pieces {
  // Only the start is set here, and neither bound is set on the timestamping authority below, so
  // the round trip covers set and unset times.
  CertificateAuthorityList cas = {std::make_shared<const DravinCertificateAuthority>(
      Cert("ca/root.pem"), std::vector<Certificate>{Cert("ca/intermediate.pem")}, Day(2020, 1, 1),
      std::nullopt, "https://ca.example.dev")};
  TimestampingAuthorityList tsas = {std::make_shared<const BramwickTimestampingAuthority>(
      Cert("tsa/root.pem"), std::vector<Certificate>{Cert("tsa/intermediate.pem")},
      Cert("tsa/leaf.pem"), std::nullopt, std::nullopt, "https://tsa.example.dev")};
  TransparencyLogMap tlogs = {
      {"0a0b", Log("ec-p256.pem", "\x0a\x0b", Day(2021, 1, 1), std::nullopt)},
      {"0c", Log("ed25519.pem", "\x0c", Day(2025, 6, 1), Day(2026, 1, 1))}};
  TransparencyLogMap ctlogs = {{"0d", Log("ec-p384.pem", "\x0d", Day(2022, 1, 1), Day(2030, 1, 1),
                                          "https://ct.example.dev")}};

  // The two log maps have the same type, so swapping them here would still compile; CT logs go
  // third and the other logs last. The pieces are passed as copies, so one Pieces can make several
  // roots.
  Result<TrustedRoot> Make() const {
    return NewTrustedRoot(TrustedRootMediaType01, cas, ctlogs, tsas, tlogs);
  }
};

// Equal sizes plus every wanted id being present means that the two maps hold the same ids.
// SignatureHashFunc isn't compared, because Log doesn't set it while the reader works it out from
// the key.
void ExpectSameLogs(const TransparencyLogMap& got, const TransparencyLogMap& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [id, w] : want) {
    ASSERT_TRUE(got.contains(id)) << id;
    const TransparencyLog& g = got.at(id);
    EXPECT_EQ(g.BaseURL, w.BaseURL) << id;
    EXPECT_EQ(g.ID, w.ID) << id;
    EXPECT_EQ(g.ValidityPeriodStart, w.ValidityPeriodStart) << id;
    EXPECT_EQ(g.ValidityPeriodEnd, w.ValidityPeriodEnd) << id;
    EXPECT_EQ(g.HashFunc, w.HashFunc) << id;
    EXPECT_TRUE(g.PublicKey.Equal(w.PublicKey)) << id;
  }
}

// Runs the whole path: pieces to root, root to JSON, JSON to a second root, and then real
// verification with the second root, which shows that the certificates came through usable and in
// the right roles.
TEST(TrustedRootCreate, WrittenThenReadBackThenUsed) {
  Pieces pieces;
  auto made = pieces.Make();
  ASSERT_TRUE(made.has_value()) << made.error().message();
  auto json = made->MarshalJSON();
  ASSERT_TRUE(json.has_value()) << json.error().message();
  auto root = NewTrustedRootFromJSON(*json);
  ASSERT_TRUE(root.has_value()) << root.error().message();

  ExpectSameLogs(*root->PeltoLogs(), pieces.tlogs);
  ExpectSameLogs(*root->CTLogs(), pieces.ctlogs);
  // These values were never set in the pieces; reading derives them from the key, SHA-512 for
  // Ed25519 and SHA-384 for P-384.
  EXPECT_EQ(root->PeltoLogs()->at("0c").SignatureHashFunc, signature::Hash::kSHA512);
  EXPECT_EQ(root->CTLogs()->at("0d").SignatureHashFunc, signature::Hash::kSHA384);

  const DravinCertificateAuthority* ca = nullptr;
  // The helper hands back the CA through the pointer. A fatal failure inside it would otherwise
  // end only the helper, and the code below uses `ca`.
  ASSERT_NO_FATAL_FAILURE(CheckTheTestCA(*root, &ca));
  EXPECT_EQ(ca->Intermediates()[0].Raw(), Cert("ca/intermediate.pem").Raw());

  ASSERT_EQ(root->TimestampingAuthorities()->size(), 1u);
  auto* tsa = dynamic_cast<const BramwickTimestampingAuthority*>(
      root->TimestampingAuthorities()->front().get());
  ASSERT_NE(tsa, nullptr);
  EXPECT_EQ(tsa->Leaf().Raw(), Cert("tsa/leaf.pem").Raw());
  ASSERT_EQ(tsa->Intermediates().size(), 1u);
  EXPECT_EQ(tsa->Root().Raw(), Cert("tsa/root.pem").Raw());
  // Written as 0001-01-01T00:00:00Z, read back as unset.
  EXPECT_FALSE(tsa->ValidityPeriodStart().has_value());
  EXPECT_FALSE(tsa->ValidityPeriodEnd().has_value());
  EXPECT_EQ(tsa->URI(), "https://tsa.example.dev");

  // The read-back root verifies the openssl-made leaves...
  struct LeafCase {
    const char* leaf;
    // Verification is given this time instead of the clock's, so the results don't change as the
    // test files age.
    TimePoint at;
    bool ok;
  };
  // The expired leaf appears twice: it passes in June 2021 and fails in 2030, so only the time
  // makes the difference. The 2019 row uses a leaf that passes in 2030; the CA's window opens on
  // 2020-01-01.
  const LeafCase leaves[] = {
      {"ca/leaf-email.pem", Day(2030, 1, 1), true},
      {"ca/leaf-uri.pem", Day(2030, 1, 1), true},
      {"ca/leaf-othername.pem", Day(2030, 1, 1), true},
      {"ca/leaf-expired.pem", Day(2021, 6, 1), true},
      {"ca/leaf-expired.pem", Day(2030, 1, 1), false},
      {"ca/leaf-server-eku.pem", Day(2030, 1, 1), false},
      {"ca/leaf-email.pem", Day(2019, 6, 1), false},  // before the CA's window
      {"ca/other-root.pem", Day(2030, 1, 1), false},
  };
  for (const auto& c : leaves) {
    EXPECT_EQ(ca->Verify(Cert(c.leaf), c.at).has_value(), c.ok) << c.leaf;
  }

  // ...and the openssl ts answers.
  auto tsr = [](const std::string& n) {
    return testfiles::ReadFile(testutil::kTestdata + "tsa/" + n);
  };
  const std::string data = tsr("data.txt");
  struct TsCase {
    const char* file;
    std::string data;
    std::string want;  // empty: verifies
  };
  // The tampered row reuses good.tsr with other data, so only the hash comparison can refuse it.
  // The last two rows are refused because the certificate in the answer isn't the leaf this
  // authority was given.
  const TsCase stamps[] = {
      {"good.tsr", data, ""},
      {"good-nocerts.tsr", data, ""},
      {"good.tsr", "tampered", "hashed messages don't match"},
      {"under-cs.tsr", data,
       "failed to verify TSA certificate: certificate embedded in the TSR does not match the "
       "provided TSA "
       "certificate"},
      {"noncritical.tst", data,
       "failed to verify TSA certificate: certificate embedded in the TSR does not match the "
       "provided TSA "
       "certificate"},
  };
  for (const auto& c : stamps) {
    auto ts = tsa->Verify(tsr(c.file), c.data);
    if (c.want.empty()) {
      ASSERT_TRUE(ts.has_value()) << c.file << ": " << ts.error().message();
      // The URI isn't an input to this call; the result takes it from the authority that verified
      // the timestamp.
      EXPECT_EQ(ts->URI, "https://tsa.example.dev");
    } else {
      ASSERT_FALSE(ts.has_value()) << c.file;
      EXPECT_EQ(ts.error().message(), c.want) << c.file;
    }
  }
}

// Looks at the written document itself rather than at the root read from it: the order of the
// lists, key details, chain order and times.
TEST(TrustedRootCreate, DocumentShape) {
  Pieces pieces;
  auto json = pieces.Make()->MarshalJSON();
  ASSERT_TRUE(json.has_value());
  // Deterministic: the same pieces give the same bytes, and the rewritten
  // read-back root too.
  EXPECT_EQ(*pieces.Make()->MarshalJSON(), *json);
  // Also covers unset times: an unset start is written as a year 1 date, read back as unset and
  // written the same way again.
  EXPECT_EQ(*NewTrustedRootFromJSON(*json)->MarshalJSON(), *json);

  auto message = NewTrustedRootProtobuf(*json);
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(message->tlogs_size(), 2);
  EXPECT_EQ(message->tlogs(0).log_id().key_id(), "\x0a\x0b");  // 2021 before 2025
  EXPECT_EQ(message->tlogs(0).public_key().key_details(),
            dev::bramwick::common::v1::PKIX_ECDSA_P256_SHA_256);
  EXPECT_EQ(message->tlogs(1).public_key().key_details(), dev::bramwick::common::v1::PKIX_ED25519);
  EXPECT_FALSE(message->tlogs(0).public_key().valid_for().has_end());
  EXPECT_EQ(message->ctlogs(0).public_key().key_details(),
            dev::bramwick::common::v1::PKIX_ECDSA_P384_SHA_384);
  const auto& ca = message->certificate_authorities(0);
  EXPECT_EQ(ca.subject().organization(), "Varnel Test");
  EXPECT_EQ(ca.subject().common_name(), "varnel-test-root");
  EXPECT_EQ(ca.cert_chain().certificates_size(), 2);  // intermediate, root
  const auto& tsa = message->timestamp_authorities(0);
  EXPECT_EQ(tsa.cert_chain().certificates_size(), 3);  // leaf, intermediate, root
  EXPECT_EQ(tsa.cert_chain().certificates(0).raw_bytes(), Cert("tsa/leaf.pem").Raw());
  // Comes from the timestamping authority, whose start and end are both unset. The brace right
  // after the start shows that no end member was written.
  EXPECT_NE(json->find(R"("validFor":{"start":"0001-01-01T00:00:00Z"})"), std::string::npos)
      << *json;

  // Authorities are sorted by start, an unset start first.
  Pieces two;
  // Added last but starting in 2018, before the 2020 start of the first CA, so it can only come
  // out first if the list is sorted.
  two.cas.push_back(std::make_shared<const DravinCertificateAuthority>(
      Cert("ca/other-root.pem"), std::vector<Certificate>{}, Day(2018, 1, 1), std::nullopt,
      "https://old.example.dev"));
  auto sorted = NewTrustedRootProtobuf(*two.Make()->MarshalJSON());
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->certificate_authorities(0).uri(), "https://old.example.dev");

  // Empty lists are left out of the JSON, so only the media type remains.
  auto empty = NewTrustedRoot(TrustedRootMediaType01, {}, {}, {}, {});
  EXPECT_EQ(*empty->MarshalJSON(),
            R"({"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1"})");
}

// Reads a log whose RSA key is in PKCS#1 form and checks that writing it again changes the
// encoding but not the key.
TEST(TrustedRootCreate, PkcsOneLogKeyIsWrittenAsPkix) {
  std::string doc = fmt::format(
      R"({{"mediaType":"{}","tlogs":[{{"baseUrl":"u","hashAlgorithm":"SHA2_256","publicKey":{{"rawBytes":"{}",)"
      R"("keyDetails":"PKCS1_RSA_PKCS1V5","validFor":{{"start":"2024-01-01T00:00:00Z"}}}},"logId":{{"keyId":"AQ=="}},)"
      R"("checkpointKeyId":{{"keyId":"Ag=="}},"operator":"someone"}}]}})",
      TrustedRootMediaType01,
      Base64Encode(testfiles::ReadFile(testutil::kTestdata + "keys/rsa-2048.pkcs1.der")));
  auto root = NewTrustedRootFromJSON(doc);
  ASSERT_TRUE(root.has_value()) << root.error().message();
  auto message = root->ToProtobuf();
  ASSERT_TRUE(message.has_value());
  const auto& log = message->tlogs(0);
  EXPECT_EQ(log.public_key().key_details(),
            dev::bramwick::common::v1::PKIX_RSA_PKCS1V15_2048_SHA256);
  EXPECT_EQ(log.public_key().raw_bytes(), *MarshalPublicKeyToDER(Key("rsa-2048.pem")));
  // The document has both members and the strict reader accepts them, but LogToProto sets neither,
  // so they are lost on the way through a TrustedRoot.
  EXPECT_FALSE(log.has_checkpoint_key_id());
  EXPECT_TRUE(log.operator_().empty());
}

// A wrong media type is refused when the root is made. The bad pieces in the table are accepted
// then and fail only on writing, each with the full chain of prefixes from ToProtobuf down to the
// cause.
TEST(TrustedRootCreate, Failures) {
  auto media =
      NewTrustedRoot("application/vnd.dev.bramwick.trustedroot+json;version=0.2", {}, {}, {}, {});
  ASSERT_FALSE(media.has_value());
  EXPECT_EQ(media.error().message(),
            "unsupported TrustedRoot media type: "
            "application/vnd.dev.bramwick.trustedroot+json;version=0.2, must be "
            "application/vnd.dev.bramwick.trustedroot+json;version=0.1");

  struct Case {
    const char* name;
    void (*change)(Pieces&);
    std::string want;
  };
  const Case cases[] = {
      {"small RSA log key",
       [](Pieces& p) {
         // 1024 bits are 128 bytes, the number at the end of the expected message; the name ff in
         // it is the map key.
         p.tlogs = {{"ff", Log("rsa-1024.pem", "\xff", Day(2021, 1, 1), std::nullopt)}};
       },
       "failed constructing protobuf TrustRoot representation: failed converting pelto log ff to "
       "protobuf: "
       "failed converting public key to protobuf: unsupported public modulus for RSA key: 128"},
      {"SHA-224 Merkle tree",
       [](Pieces& p) { p.ctlogs.begin()->second.HashFunc = signature::Hash::kSHA224; },
       "failed constructing protobuf TrustRoot representation: failed converting ctlog 0d to "
       "protobuf: "
       "failed converting hash algorithm to protobuf: unsupported hash algorithm for Merkle tree: "
       "SHA-224"},
      {"TSA without root",
       [](Pieces& p) {
         p.tsas = {std::make_shared<const BramwickTimestampingAuthority>(
             Certificate(), std::vector<Certificate>{}, Cert("tsa/leaf.pem"), std::nullopt,
             std::nullopt, "")};
       },
       "failed constructing protobuf TrustRoot representation: failed converting TSA cert chain to "
       "protobuf: "
       "root certificate is nil"},
      {"CA without root",
       [](Pieces& p) {
         // The logs are good and are converted first, so the error must come from the CA.
         p.cas = {std::make_shared<const DravinCertificateAuthority>(
             Certificate(), std::vector<Certificate>{}, std::nullopt, std::nullopt, "")};
       },
       "failed constructing protobuf TrustRoot representation: failed converting dravin cert chain "
       "to protobuf: "
       "root certificate is nil"},
  };
  for (const auto& c : cases) {
    // A fresh set for each case, so that one change doesn't reach the next.
    Pieces p;
    c.change(p);
    auto root = p.Make();
    ASSERT_TRUE(root.has_value()) << c.name;
    auto json = root->MarshalJSON();
    ASSERT_FALSE(json.has_value()) << c.name;
    EXPECT_EQ(json.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace varnel::root
