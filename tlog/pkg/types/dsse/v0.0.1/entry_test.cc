/*
 * Checks the entry from proposal to logged body, using envelope and key files as fixtures. The
 * first tests go through the registered kind: a proposal is created, read back and canonicalized,
 * and the body is read again as a logged entry, or a spec is read from literal JSON. The last two
 * work on V001Entry directly and fill DSSEObj by hand. Expected hashes are recomputed from the
 * fixtures, so a change in what is hashed shows up as a mismatch.
 */
#include "tlog/pkg/types/dsse/v0.0.1/entry.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/typestest.h"

namespace varnel::types::dsse::v001 {
namespace {

using typestest::Fixture;

class DSSETest : public ::testing::Test {
 protected:
  // NewProposedEntry finds the kind by name, so registration has to come first. This runs before
  // each test, so registration has to bear being repeated in one process.
  void SetUp() override { kinds::RegisterKinds(); }

  static ArtifactProperties Props(const std::string& envelope, std::vector<std::string> keys) {
    ArtifactProperties p;
    p.ArtifactBytes = Fixture(envelope);
    for (const auto& k : keys) p.PublicKeyBytes.push_back(Fixture(k));
    return p;
  }
  static Result<models::ProposedEntryPtr> Create(const ArtifactProperties& p) {
    return NewProposedEntry(Context::Background(), "dsse", "", p);
  }
  // Takes the payload straight from the fixture's JSON, not through the envelope parser, to give
  // the hash checks a separate source.
  static std::string PayloadOf(const std::string& envelope) {
    auto doc = ParseJson(Fixture(envelope));
    return *Base64Decode(doc->Find("payload")->text());
  }
};

TEST_F(DSSETest, TwoSignersRoundTripToGoldenBodyAndKeys) {
  // The keys in either order give the same entry.
  auto one = Create(Props("intoto_two_keys.json", {"a_pub.pem", "b_cert.pem"}));
  ASSERT_TRUE(one) << one.error().message();
  // Pairs are held by signature text, so swapping the keys must not change the proposal at all.
  auto other = Create(Props("intoto_two_keys.json", {"b_cert.pem", "a_pub.pem"}));
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(*(*one)->MarshalJSON(), *(*other)->MarshalJSON());
  const std::string proposed = *(*one)->MarshalJSON();
  EXPECT_NE(proposed.find(R"("signatures":null)"), std::string::npos) << proposed;

  auto entry = typestest::ReadBack(**one);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_TRUE((*entry)->Insertable());
  auto body = (*entry)->Canonicalize(Context::Background());
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, typestest::Golden("canonical_intoto_two_keys.json", *body));
  EXPECT_EQ(body->find("proposedContent"), std::string::npos);

  // Signatures sorted by their text, each with its signer's PEM.
  auto doc = ParseJson(*body);
  const auto& sigs = doc->Find("spec")->Find("signatures")->items();
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_LT(sigs[0].Find("signature")->text(), sigs[1].Find("signature")->text());

  const std::string payload_hash = "sha256:" + pki::Sha256Hex(PayloadOf("intoto_two_keys.json"));
  const std::string envelope_hash = "sha256:" + pki::Sha256Hex(Fixture("intoto_two_keys.json"));
  std::vector<std::string> want;
  // The expected keys follow the body's signature order, because which signer comes first depends
  // on the signature texts and not on the key order above.
  for (const auto& s : sigs) {
    const std::string pem = *Base64Decode(s.Find("verifier")->text());
    want.push_back("sha256:" + pki::Sha256Hex(pem));
    // The certificate adds its e-mail address and URI after its own hash; the bare public key has
    // no subjects to add.
    if (pem == Fixture("b_cert.pem")) {
      want.push_back("dsse@example.com");
      want.push_back("https://example.com/dsse");
    } else {
      EXPECT_EQ(pem, Fixture("a_pub.pem"));
    }
  }
  const std::vector<std::string> logged_keys = [&] {
    auto w = want;
    w.push_back(payload_hash);
    w.push_back(envelope_hash);
    return w;
  }();
  // Statement digests come last, and only for the entry read from the proposal. The digit counts
  // are 64, 128 and 40 because SHA-256, SHA-512 and SHA-1 give 32, 64 and 20 bytes.
  want = logged_keys;
  want.push_back("sha256:" + std::string(64, 'a'));
  want.push_back("sha512:" + std::string(128, 'b'));
  want.push_back("sha1:" + std::string(40, 'c'));
  EXPECT_EQ(*(*entry)->IndexKeys(), want);
  EXPECT_EQ(*(*entry)->ArtifactHash(), payload_hash);

  // The body the log keeps reads back as a logged entry.
  auto logged = typestest::ReadCanonical(*body);
  ASSERT_TRUE(logged) << logged.error().message();
  EXPECT_EQ(*(*logged)->IndexKeys(), logged_keys);
  // Canonicalizing a body that is already canonical must reproduce it byte for byte, or the leaf
  // hash would differ.
  EXPECT_EQ(*(*logged)->Canonicalize(Context::Background()), *body);
  EXPECT_EQ((*logged)->Verifiers()->size(), 2u);
  EXPECT_EQ((*logged)->Insertable().error().message(), "missing proposed content");
}

TEST_F(DSSETest, PairingOfSignaturesAndKeys) {
  struct Case {
    const char* name;
    ArtifactProperties props;
    std::string want;  // prefix of the error; empty for success
  };
  // The good key covers the only signature, so the loop in VerifyEnvelope stops before "not a key"
  // is parsed.
  auto with_bad_key_after = Props("plain_one_key.json", {"a_pub.pem"});
  with_bad_key_after.PublicKeyBytes.push_back("not a key");
  // The certificate did not sign this envelope, and a key that verifies nothing ends the call
  // before the right one is tried.
  auto with_unused_key_first = Props("plain_one_key.json", {"b_cert.pem", "a_pub.pem"});
  auto url_envelope = Props("plain_one_key.json", {"a_pub.pem"});
  url_envelope.ArtifactBytes.reset();
  url_envelope.ArtifactPath = ParseArtifactURL("https://127.0.0.1/envelope.json");
  auto url_key = Props("plain_one_key.json", {});
  url_key.PublicKeyPaths = {ParseArtifactURL("http://127.0.0.1/key.pem")};
  auto file_key = Props("plain_one_key.json", {});
  // A path without a scheme is taken as a local file, and this file is then the only key.
  file_key.PublicKeyPaths = {ParseArtifactURL("testdata/a_pub.pem")};
  auto no_artifact = Props("plain_one_key.json", {});
  no_artifact.ArtifactBytes.reset();
  // An empty text still counts as an artifact, so the failure comes from parsing it; with the
  // optional reset, as above, it is reported as missing.
  auto empty_artifact = Props("plain_one_key.json", {});
  empty_artifact.ArtifactBytes = "";
  // In the first case the second copy of the key accepts the same signature again, which leaves
  // the other one unverified.
  const std::vector<Case> cases{
      {"same key twice", Props("intoto_same_key_twice.json", {"a_pub.pem", "a_pub.pem"}),
       "all signatures must have a key that verifies it"},
      {"extra key after is never read", with_bad_key_after, ""},
      {"unused key first", with_unused_key_first, "could not verify envelope: "},
      {"missing key", Props("intoto_two_keys.json", {"a_pub.pem"}),
       "all signatures must have a key that verifies it"},
      {"unparsable key", Props("plain_one_key.json", {"a_key.pem"}),
       "could not parse public key as x509: "},
      {"envelope URL", url_envelope, "dsse envelopes cannot be fetched over HTTP(S)"},
      {"key URL", url_key, "dsse public keys cannot be fetched over HTTP(S)"},
      {"key file", file_key, ""},
      {"no artifact", no_artifact, "path to artifact file must be specified"},
      {"empty artifact", empty_artifact, "payload must be a valid DSSE envelope: "},
  };
  for (const auto& c : cases) {
    auto got = Create(c.props);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.want))
        << c.name << ": " << got.error().message();
    EXPECT_FALSE(IsInputValidationError(got.error())) << c.name;
  }
}

TEST_F(DSSETest, OtherPayloadsGiveNoDigestKeys) {
  // One payload is of another type, the other claims to be in-toto but cannot be read as a
  // statement. Both must be accepted, with just the digest keys missing.
  for (const char* name : {"plain_one_key.json", "intoto_not_json.json"}) {
    auto made = Create(Props(name, {"a_pub.pem"}));
    ASSERT_TRUE(made) << name << ": " << made.error().message();
    auto entry = typestest::ReadBack(**made);
    ASSERT_TRUE(entry) << name << ": " << entry.error().message();
    auto keys = (*entry)->IndexKeys();
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 3u) << name;
    EXPECT_EQ((*keys)[0], "sha256:" + pki::Sha256Hex(Fixture("a_pub.pem")));
    EXPECT_EQ((*keys)[1], "sha256:" + pki::Sha256Hex(PayloadOf(name)));
    EXPECT_EQ((*keys)[2], "sha256:" + pki::Sha256Hex(Fixture(name)));
  }
  auto made = Create(Props("plain_one_key.json", {"a_pub.pem"}));
  auto body = (*typestest::ReadBack(**made))->Canonicalize(Context::Background());
  EXPECT_EQ(*body, typestest::Golden("canonical_plain_one_key.json", *body));
}

TEST_F(DSSETest, ReadingSpecs) {
  const std::string hashes =
      R"("envelopeHash":{"algorithm":"sha256","value":"AB"},"payloadHash":{"algorithm":"sha256","value":"CD"})";
  const std::string sig =
      R"({"signature":"c2ln","verifier":")" + Base64Encode(Fixture("a_pub.pem")) + R"("})";
  struct Case {
    const char* name;
    std::string spec;
    std::string want;
  };
  // A spec with both forms is refused before its envelope is parsed. The list [1,""] loses both
  // items, so Validate finds no verifiers. The envelope without signatures is refused before its
  // verifier is parsed as a key. In the logged entry the item "text" is skipped, leaving one
  // signature.
  const std::vector<Case> cases{
      {"both forms", "{" + hashes + R"(,"proposedContent":{"envelope":"{}","verifiers":["eA=="]}})",
       "either proposedContent or envelopeHash, payloadHash, and signatures must be present but "
       "not both"},
      {"hashes without signatures", "{" + hashes + R"(,"signatures":[]})",
       "either proposedContent or envelopeHash, payloadHash, and signatures must be present"},
      {"verifiers with a number and an empty text",
       R"({"proposedContent":{"envelope":"{}","verifiers":[1,""]}})", "validation failure list:"},
      {"bad verifier base64", R"({"proposedContent":{"envelope":"{}","verifiers":["%"]}})",
       "failed parsing base64 data for verifier: "},
      {"bad signature verifier", R"({"signatures":[{"signature":"c2ln","verifier":"%"}]})",
       "failed parsing base64 data for signature verifier: "},
      {"envelope without signatures",
       R"({"proposedContent":{"envelope":"{\"payloadType\":\"x\",\"payload\":\"\",\"signatures\":[]}","verifiers":["eA=="]}})",
       "DSSE envelope must contain 1 or more signatures"},
      {"logged entry", "{" + hashes + R"(,"signatures":["text",)" + sig + "]}", ""},
  };
  for (const auto& c : cases) {
    auto got =
        typestest::ReadCanonical(R"({"apiVersion":"0.0.1","kind":"dsse","spec":)" + c.spec + "}");
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      // Capital hex is lower-cased in the artifact hash, not in the body.
      EXPECT_EQ(*(*got)->ArtifactHash(), "sha256:cd");
      auto body = (*got)->Canonicalize(Context::Background());
      EXPECT_NE(body->find(R"("value":"CD")"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.want))
        << c.name << ": " << got.error().message();
  }
}

TEST_F(DSSETest, EmptyAndBrokenEntriesFailCleanly) {
  V001Entry e;
  EXPECT_EQ(e.Insertable().error().message(), "missing proposed content");
  EXPECT_EQ(e.ArtifactHash().error().message(), "dsse v0.0.1 entry not initialized");
  EXPECT_EQ(e.Verifiers().error().message(), "dsse v0.0.1 entry not initialized");
  // With no signatures, hashes or envelope there is nothing to fail on, so the result is a
  // successful empty list.
  EXPECT_TRUE(e.IndexKeys());
  EXPECT_EQ(*e.Canonicalize(Context::Background()),
            R"({"apiVersion":"0.0.1","spec":{"signatures":null},"kind":"dsse"})");
  // The list holds optional items; an empty one must be caught before it is dereferenced, in
  // Canonicalize before the sort.
  e.DSSEObj.Signatures.emplace().push_back(std::nullopt);
  EXPECT_EQ(e.IndexKeys().error().message(), "missing or malformed public key");
  EXPECT_EQ(e.Verifiers().error().message(), "missing or malformed public key");
  EXPECT_EQ(e.Canonicalize(Context::Background()).error().message(),
            "canonical entry missing required signature");
}

TEST_F(DSSETest, EqualSignatureTextsKeepTheirOrder) {
  V001Entry e;
  auto& sigs = e.DSSEObj.Signatures.emplace();
  // The verifiers are plain words, not keys, which works because Canonicalize copies them without
  // parsing; they mark the order of the equal texts.
  for (const char* v : {"first", "second", "third"}) {
    models::DSSEV001SchemaSignaturesItems0 item;
    item.Signature = "same";
    item.Verifier = v;
    sigs.push_back(item);
  }
  models::DSSEV001SchemaSignaturesItems0 early;
  // "earlier" is added last but sorts first, so the test also shows that sorting took place.
  early.Signature = "earlier";
  early.Verifier = "zero";
  sigs.push_back(early);
  auto body = e.Canonicalize(Context::Background());
  ASSERT_TRUE(body);
  const std::string want = R"({"signature":"earlier","verifier":")" + Base64Encode("zero") +
                           R"("},{"signature":"same","verifier":")" + Base64Encode("first") +
                           R"("},{"signature":"same","verifier":")" + Base64Encode("second") +
                           R"("},{"signature":"same","verifier":")" + Base64Encode("third") +
                           R"("})";
  EXPECT_NE(body->find(want), std::string::npos) << *body;
}

}  // namespace
}  // namespace varnel::types::dsse::v001
