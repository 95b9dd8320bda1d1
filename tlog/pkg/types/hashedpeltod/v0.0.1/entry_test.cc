/*
 * Exercises the kind from creation to logged body. Most tests build properties from fixture files,
 * create a proposal through the registered kinds, read it back and compare bodies, keys or error
 * texts; others feed raw JSON to the reader or fill an entry by hand. Error cases compare the
 * start of the message where its tail comes from a lower layer. The fixtures belong together: the
 * signatures were made over artifact.txt's digests, so changing one file means remaking the
 * others.
 */
#include "tlog/pkg/types/hashedpeltod/v0.0.1/entry.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/ed25519ph.h"
#include "signing/pkg/signature/options.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/typestest.h"

namespace varnel::types::hashedpeltod::v001 {
namespace {

using typestest::Fixture;

class HashedpeltodTest : public ::testing::Test {
 protected:
  // Runs before each test, so registration has to bear being repeated within one process.
  void SetUp() override { kinds::RegisterKinds(); }

  // Passes signature and key as bytes and leaves the paths unset. A test of the path branches must
  // clear the bytes first, because bytes take precedence. The hash may carry an algorithm prefix
  // or be bare digits.
  static ArtifactProperties Props(std::string hash, std::string sig, std::string key) {
    ArtifactProperties p;
    p.PKIFormat = "x509";
    p.ArtifactHash = std::move(hash);
    p.SignatureBytes = std::move(sig);
    p.PublicKeyBytes = {std::move(key)};
    return p;
  }
  static std::string Sha256Artifact() { return pki::Sha256Hex(Fixture("artifact.txt")); }
};

TEST_F(HashedpeltodTest, OpensslSignatureRoundTripsToGoldenBodyAndKeys) {
  const std::string cert = Fixture("ec_cert.pem");
  // The empty version asks for the kind's default, which the APIVersion check below shows to be
  // 0.0.1.
  auto proposed =
      NewProposedEntry(Context::Background(), "hashedpeltod", "",
                       Props("sha256:" + Sha256Artifact(), Fixture("artifact.sha256.sig"), cert));
  ASSERT_TRUE(proposed) << proposed.error().message();
  EXPECT_EQ((*proposed)->Kind(), "hashedpeltod");

  auto entry = typestest::ReadBack(**proposed);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ((*entry)->APIVersion(), "0.0.1");
  EXPECT_TRUE((*entry)->Insertable());
  auto body = (*entry)->Canonicalize(Context::Background());
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, typestest::Golden("canonical_ec_sha256.json", *body));

  // The whole vector is compared, so order counts: key digest, the certificate's subjects, then
  // the artifact digest.
  const std::vector<std::string> want{pki::Sha256Hex(cert), "signer@example.com",
                                      "https://example.com/signer", "sha256:" + Sha256Artifact()};
  auto keys = (*entry)->IndexKeys();
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(*keys, want);

  // What the log keeps reads back, verifies again and gives the same keys.
  auto logged = typestest::ReadCanonical(*body);
  ASSERT_TRUE(logged) << logged.error().message();
  // The first key is a digest of the PEM text, so equality here also shows that the rewritten
  // certificate matches the fixture byte for byte.
  EXPECT_EQ(*(*logged)->IndexKeys(), want);
  EXPECT_EQ(*(*logged)->ArtifactHash(), "sha256:" + Sha256Artifact());
  // Canonicalizing an already canonical entry must change nothing, or a logged entry would not
  // reproduce its own body.
  EXPECT_EQ(*(*logged)->Canonicalize(Context::Background()), *body);
  auto verifiers = (*logged)->Verifiers();
  ASSERT_TRUE(verifiers);
  EXPECT_EQ(verifiers->size(), 1u);
}

TEST_F(HashedpeltodTest, DigestAlgorithmComesFromThePrefix) {
  const std::string sha512 =
      "ac9687eb75cd8771880a4daee5f089bd7beaa4c1dedfc6abe7a954724ee1f4f903101053336f11de0dfcab706706"
      "5f9888e26691b49a142e16a48330943eda93";
  // This signature was made over the SHA-512 digest, so it verifies just when the prefix selects
  // sha512.
  const std::string sig = Fixture("artifact.sha512.sig");
  const std::string key = Fixture("ec_cert.pem");
  auto made = NewProposedEntry(Context::Background(), "hashedpeltod", "0.0.1",
                               Props("sha512:" + sha512, sig, key));
  ASSERT_TRUE(made) << made.error().message();
  auto entry = typestest::ReadBack(**made);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*(*entry)->ArtifactHash(), "sha512:" + sha512);

  // The same 128 digits under a sha384 prefix fail on length, since 96 are expected; the signature
  // is never verified.
  auto wrong = NewProposedEntry(Context::Background(), "hashedpeltod", "",
                                Props("sha384:" + sha512, sig, key));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid value for hash");
  EXPECT_TRUE(IsInputValidationError(wrong.error()));

  // Without a prefix 40 digits mean SHA-1, written as sha256, and too short.
  auto sha1 = NewProposedEntry(Context::Background(), "hashedpeltod", "",
                               Props(std::string(40, 'a'), sig, key));
  ASSERT_FALSE(sha1);
  EXPECT_EQ(sha1.error().message(), "invalid value for hash");
}

TEST_F(HashedpeltodTest, PrehashedEd25519UsesTheSigningLibrary) {
  const std::string artifact = Fixture("artifact.txt");
  // The seed and public half of ed25519_key.pem (openssl pkey -outform DER).
  auto raw = HexDecode(
      "f1370791b5b535541409e0a670590b8e6da3a861da5407577cc370f85f1a36d9"
      "406b39ca9109ee50dd8e86b457a0747ff2ba5b688d5dc46fa10fb74df0016c9c");
  // The 64 bytes are the 32-byte seed followed by the 32-byte public key.
  signature::ED25519phSigner signer(signature::PrivateKey::Ed25519FromBytes(*raw));
  auto pem = MarshalPublicKeyToPEM(signer.Public());
  ASSERT_TRUE(pem) << pem.error().message();
  // Ties the key built from raw bytes to the fixture, so a mistyped byte shows up here and not as
  // a puzzling verification error later.
  EXPECT_EQ(*pem, Fixture("ed25519_pub.pem"));
  const std::string sha512 =
      "ac9687eb75cd8771880a4daee5f089bd7beaa4c1dedfc6abe7a954724ee1f4f903101053336f11de0dfcab706706"
      "5f9888e26691b49a142e16a48330943eda93";
  auto digest = HexDecode(sha512);
  // No message is passed, because the signer takes the ready digest from the option, just as the
  // entry does when it verifies.
  auto sig = signer.SignMessage(nullptr, {signature::WithDigest(*digest)});
  ASSERT_TRUE(sig) << sig.error().message();

  auto made = NewProposedEntry(Context::Background(), "hashedpeltod", "",
                               Props("sha512:" + sha512, *sig, *pem));
  ASSERT_TRUE(made) << made.error().message();
  auto entry = typestest::ReadBack(**made);
  ASSERT_TRUE(entry) << entry.error().message();
  auto body = (*entry)->Canonicalize(Context::Background());
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, typestest::Golden("canonical_ed25519ph.json", *body));

  // A signature over another digest does not verify.
  std::string other = *digest;
  // Flips the lowest bit of the first byte, 0xac to 0xad. The properties below keep the true
  // digest, so the signature is well formed and fails in verification itself.
  other[0] ^= 1;
  auto bad_sig = signer.SignMessage(nullptr, {signature::WithDigest(other)});
  auto bad = NewProposedEntry(Context::Background(), "hashedpeltod", "",
                              Props("sha512:" + sha512, *bad_sig, *pem));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("verifying signature: ")) << bad.error().message();
  EXPECT_TRUE(IsInputValidationError(bad.error()));
}

// Each case starts from valid properties and spoils one thing, so the expected error can be traced
// to that change.
TEST_F(HashedpeltodTest, CreationErrors) {
  const std::string sig = Fixture("artifact.sha256.sig");
  const std::string key = Fixture("ec_cert.pem");
  const std::string hash = Sha256Artifact();
  struct Case {
    const char* name;
    ArtifactProperties props;
    std::string want;
  };
  std::vector<Case> cases;
  {
    auto p = Props(hash, sig, key);
    p.PKIFormat = "pgp";
    p.SignatureBytes.reset();
    // The path does not exist on purpose: if files were read before the format check, a read error
    // would appear in place of the PKI one.
    p.SignaturePath = ParseArtifactURL("/does/not/exist");
    cases.push_back({"pgp fails before reading", p,
                     "hashedpeltod entries can only be created for artifacts signed with "
                     "x509-based PKI"});
  }
  {
    auto p = Props(hash, sig, key);
    // Props sets no signature path, so now neither source is present.
    p.SignatureBytes.reset();
    cases.push_back({"no signature", p, "a detached signature must be provided"});
  }
  {
    auto p = Props(hash, sig, key);
    p.PublicKeyBytes.push_back(key);
    cases.push_back({"two keys", p, "only one public key must be provided"});
  }
  {
    auto p = Props(hash, sig, key);
    // With neither bytes nor paths the path branch runs and finds zero paths where it wants one.
    p.PublicKeyBytes.clear();
    cases.push_back(
        {"no key", p, "only one public key must be provided to verify detached signature"});
  }
  {
    auto p = Props(hash, sig, key);
    p.SignatureBytes.reset();
    p.SignaturePath = ParseArtifactURL("testdata/missing.sig");
    cases.push_back({"unreadable signature", p, "error reading signature file: "});
  }
  {
    auto p = Props(hash, sig, key);
    // An empty string still sets the optional, so creation goes on to verification and does not
    // report a missing signature.
    p.SignatureBytes = "";
    cases.push_back({"empty signature is taken and fails", p, "verifying signature: "});
  }
  for (const auto& c : cases) {
    auto got = NewProposedEntry(Context::Background(), "hashedpeltod", "", c.props);
    ASSERT_FALSE(got) << c.name;
    // A prefix is compared because read and verification errors end in text from lower layers.
    EXPECT_TRUE(got.error().message().starts_with(c.want))
        << c.name << ": " << got.error().message();
  }

  // Files are read from their cleaned paths.
  auto p = Props(hash, sig, key);
  p.SignatureBytes.reset();
  // Cleaning turns this into testdata/artifact.sha256.sig: x drops out together with the ".."
  // after it, so no such directory is needed. The key's doubled slash collapses in the same way.
  p.SignaturePath = ParseArtifactURL("testdata/./x/../artifact.sha256.sig");
  p.PublicKeyBytes.clear();
  p.PublicKeyPaths = {ParseArtifactURL("file:testdata//ec_cert.pem")};
  EXPECT_TRUE(NewProposedEntry(Context::Background(), "hashedpeltod", "", p));
}

TEST_F(HashedpeltodTest, UpperCaseDigestsVerifyAndAreLowerCasedOnlyInKeys) {
  std::string upper = Sha256Artifact();
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digits have no prefix; 64 of them are taken as SHA-256. Hex decoding accepts both cases,
  // so the signature still verifies.
  auto made =
      NewProposedEntry(Context::Background(), "hashedpeltod", "",
                       Props(upper, Fixture("artifact.sha256.sig"), Fixture("ec_cert.pem")));
  ASSERT_TRUE(made) << made.error().message();
  auto entry = typestest::ReadBack(**made);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*(*entry)->ArtifactHash(), "sha256:" + Sha256Artifact());
  EXPECT_EQ((*entry)->IndexKeys()->back(), "sha256:" + Sha256Artifact());
  auto body = (*entry)->Canonicalize(Context::Background());
  ASSERT_TRUE(body);
  // The body must hold the upper-case digits as given, while the two keys checked above are
  // lower-cased.
  EXPECT_NE(body->find(upper), std::string::npos);
}

TEST_F(HashedpeltodTest, ReadingChecksSchemaThenSignature) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  const std::string sig = Base64Encode(Fixture("artifact.sha256.sig"));
  const std::string key = Base64Encode(Fixture("ec_cert.pem"));
  // A valid signature member without a trailing comma, so each case sets its own separators around
  // it.
  const std::string sigpart =
      R"("signature":{"content":")" + sig + R"(","publicKey":{"content":")" + key + R"("}})";
  // The cases stop at different stages. Sixty-four zeros have the right length and are hex, so
  // that case gets as far as verification; sixty-four times "g" passes the length check and stops
  // at hex decoding. Bad base64 fails while decoding, before the schema check could report the
  // missing data. The version cases fail before an entry decodes its spec.
  const std::vector<Case> cases{
      {"no data", R"({"apiVersion":"0.0.1","kind":"hashedpeltod","spec":{)" + sigpart + "}}",
       "validation failure list:\ndata in body is required"},
      {"bad algorithm",
       R"({"apiVersion":"0.0.1","kind":"hashedpeltod","spec":{"data":{"hash":{"algorithm":"md5","value":"00"}},)" +
           sigpart + "}}",
       "validation failure list:"},
      {"wrong digest",
       R"({"apiVersion":"0.0.1","kind":"hashedpeltod","spec":{"data":{"hash":{"algorithm":"sha256","value":")" +
           std::string(64, '0') + R"("}},)" + sigpart + "}}",
       "verifying signature: "},
      {"not hex",
       R"({"apiVersion":"0.0.1","kind":"hashedpeltod","spec":{"data":{"hash":{"algorithm":"sha256","value":")" +
           std::string(64, 'g') + R"("}},)" + sigpart + "}}",
       "invalid hex byte"},
      {"bad base64",
       R"({"apiVersion":"0.0.1","kind":"hashedpeltod","spec":{"signature":{"content":"%%"}}})",
       "failed parsing base64 data for signature content: "},
      {"no apiVersion", R"({"kind":"hashedpeltod","spec":{}})", "proposed entry has no apiVersion"},
      {"unknown version", R"({"apiVersion":"0.0.2","kind":"hashedpeltod","spec":{}})",
       "hashedpeltod implementation for version '0.0.2' not found: unable to locate entry for "
       "version 0.0.2"},
      {"spec not an object", R"({"apiVersion":"0.0.1","kind":"hashedpeltod","spec":"x"})",
       "unsupported input type string for DecodeEntry"},
  };
  for (const auto& c : cases) {
    auto got = typestest::ReadCanonical(c.json);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.want))
        << c.name << ": " << got.error().message();
  }
  // The shared heading does not tell which rule failed, so the full message is searched. The index
  // relies on the bad algorithm case staying second in the list.
  auto bad = typestest::ReadCanonical(cases[1].json);
  EXPECT_NE(bad.error().message().find(
                "data.hash.algorithm in body should be one of [sha256 sha384 sha512]"),
            std::string::npos);
}

TEST_F(HashedpeltodTest, InsertableAndEmptyEntries) {
  V001Entry e;
  EXPECT_EQ(e.Insertable().error().message(), "missing signature property");
  EXPECT_EQ(e.ArtifactHash().error().message(), "hashedpeltod v0.0.1 entry not initialized");
  EXPECT_EQ(e.Verifiers().error().message(), "hashedpeltod v0.0.1 entry not initialized");
  // An empty entry yields empty key content, which the key parser refuses, so no partial list of
  // keys comes back.
  EXPECT_FALSE(e.IndexKeys());
  EXPECT_FALSE(e.Canonicalize(Context::Background()));
  // From here the record is filled step by step, and Insertable must name the next gap each time.
  // One-letter contents are enough, since it parses neither signature nor key.
  e.HashedPeltodObj.Signature.emplace().Content = "s";
  EXPECT_EQ(e.Insertable().error().message(), "missing publicKey property");
  e.HashedPeltodObj.Signature->PublicKey.emplace().Content = "k";
  // Sets Data, Hash and the algorithm in one go, which leaves the value as the sole gap.
  e.HashedPeltodObj.Data.emplace().Hash.emplace().Algorithm = "sha256";
  EXPECT_EQ(e.Insertable().error().message(), "missing hash value");
  // A null output is reported as an error, even with an empty input.
  EXPECT_EQ(DecodeEntry(models::SpecValue(), nullptr).error().message(),
            "nil output *models.HashedpeltodV001Schema");
}

}  // namespace
}  // namespace varnel::types::hashedpeltod::v001
