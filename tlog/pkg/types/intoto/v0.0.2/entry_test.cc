/*
 * Exercises the form with one key per signature: round trips through proposal and canonical body,
 * index keys with their order, creation errors, and entries that lack parts. Tests that go through
 * Create and ReadBack have their signatures verified; ReadCanonical and hand-filled entries reach
 * states that verification would not let through. AttestationTest and IntotoV002CanonicalTest use
 * no fixture and test one function each on values built in place.
 */
#include "tlog/pkg/types/intoto/v0.0.2/entry.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"
#include "tlog/pkg/types/intoto/intoto.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/typestest.h"

namespace varnel::types::intoto::v002 {
namespace {

class IntotoV002Test : public typestest::EnvelopeKindTest {
 protected:
  IntotoV002Test() : EnvelopeKindTest("intoto", "0.0.2", kinds::RegisterKinds) {}
};

TEST_F(IntotoV002Test, TwoSignersRoundTripToGoldenBodyAndKeys) {
  const std::string envelope = Shared("intoto_two_keys.json");
  // The keys come in the opposite order to the signatures, so the expected order further down
  // shows that items follow the envelope.
  auto made = Create(Props(envelope, {"b_cert.pem", "a_pub.pem"}));
  ASSERT_TRUE(made) << made.error().message();
  const std::string proposed = *(*made)->MarshalJSON();
  // The payload text is base64-encoded once more; no payload digest yet.
  const auto env = *varnel::dsse::ParseEnvelope(envelope);
  EXPECT_NE(proposed.find(Base64Encode(env.Payload)), std::string::npos);
  EXPECT_EQ(proposed.find("payloadHash"), std::string::npos);
  EXPECT_NE(proposed.find(pki::Sha256Hex(envelope)), std::string::npos);

  auto entry = typestest::ReadBack(**made);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_TRUE((*entry)->Insertable());
  const std::string payload_key = "sha256:" + pki::Sha256Hex(Payload(envelope));
  EXPECT_EQ(*(*entry)->ArtifactHash(), payload_key);
  auto body = (*entry)->Canonicalize(Context::Background());
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, typestest::Golden("canonical_intoto_two_keys.json", *body));
  // The free-text key id is written with the HTML characters escaped.
  EXPECT_NE(body->find(R"("keyid":"key \u003ca\u003e \u0026 co")"), std::string::npos);

  // Keys per signature in envelope order (a, then b with its names).
  std::vector<std::string> logged{"sha256:" + pki::Sha256Hex(Shared("a_pub.pem")),
                                  "sha256:" + pki::Sha256Hex(Shared("b_cert.pem")),
                                  "dsse@example.com", "https://example.com/dsse", payload_key};
  std::unique_ptr<EntryImpl> read;
  ASSERT_NO_FATAL_FAILURE(CheckTwoKeyIndexKeysAndReadBack(**entry, *body, logged, &read));
  EXPECT_EQ(read->Verifiers()->size(), 2u);

  // Swapping the signatures swaps them in the body.
  auto swapped_env = env;
  // Marshalling again gives a new envelope text. DSSE signatures cover payload and type, not their
  // own order, so both still verify.
  std::swap(swapped_env.Signatures[0], swapped_env.Signatures[1]);
  auto swapped =
      Create(Props(varnel::dsse::MarshalEnvelope(swapped_env), {"a_pub.pem", "b_cert.pem"}));
  ASSERT_TRUE(swapped) << swapped.error().message();
  auto swapped_body = (*typestest::ReadBack(**swapped))->Canonicalize(Context::Background());
  ASSERT_TRUE(swapped_body);
  EXPECT_LT(swapped_body->find(Base64Encode(swapped_env.Signatures[0].Sig)),
            swapped_body->find(Base64Encode(swapped_env.Signatures[1].Sig)));
}

TEST_F(IntotoV002Test, CreationErrors) {
  auto url = Props(Shared("plain_one_key.json"), {"a_pub.pem"});
  url.ArtifactBytes.reset();
  url.ArtifactPath = ParseArtifactURL("http://127.0.0.1/e.json");
  auto none = Props("", {});
  none.ArtifactBytes.reset();
  struct Case {
    const char* name;
    ArtifactProperties props;
    std::string want;
  };
  // want is compared as a prefix, so texts ending in a colon and a space match a wrapped error
  // whose detail may vary. The first case gets through VerifyEnvelope and fails in the lookup per
  // signature; the last one fails before that lookup.
  const std::vector<Case> cases{
      {"same key twice", Props(Shared("intoto_same_key_twice.json"), {"a_pub.pem", "a_pub.pem"}),
       "all signatures must have a key that verifies it"},
      {"url", url, "intoto envelopes cannot be fetched over HTTP(S)"},
      {"no artifact", none, "path to artifact file must be specified"},
      {"not an envelope", Props("[]", {}), "payload must be a valid dsse envelope: "},
      {"wrong key", Props(Shared("plain_one_key.json"), {"b_pub.pem"}),
       "could not verify envelope: "},
  };
  for (const auto& c : cases) {
    auto got = Create(c.props);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.want))
        << c.name << ": " << got.error().message();
  }
}

TEST_F(IntotoV002Test, MissingDigestsAndSignaturesAreErrorsNotCrashes) {
  // "c2ln" is base64 for "sig", the form an envelope uses; the spec needs it encoded once more.
  const std::string sig = Base64Encode("c2ln");
  const std::string key = Base64Encode(Shared("a_pub.pem"));
  // Builds a canonical body with no payload member, so reading skips verification and the made-up
  // signature is accepted. hashes is pasted in after the envelope and brings its own leading
  // comma.
  auto spec = [&](const std::string& hashes) {
    return R"({"apiVersion":"0.0.2","kind":"intoto","spec":{"content":{"envelope":{"payloadType":"text/plain","signatures":[{"publicKey":")" +
           key + R"(","sig":")" + sig + R"("}]})" + hashes + "}}}";
  };
  const std::string hash = R"(,"hash":{"algorithm":"sha256","value":"00"})";
  // Reading accepts the absent digest; the error appears in each method that needs it. The hash
  // value "00" passes validation, or Canonicalize would stop there before reaching the payload
  // digest.
  auto no_payload_hash = typestest::ReadCanonical(spec(hash));
  ASSERT_TRUE(no_payload_hash) << no_payload_hash.error().message();
  EXPECT_EQ((*no_payload_hash)->Canonicalize(Context::Background()).error().message(),
            "missing payload digest");
  EXPECT_EQ((*no_payload_hash)->IndexKeys().error().message(), "missing payload digest");
  EXPECT_EQ((*no_payload_hash)->ArtifactHash().error().message(),
            "intoto v0.0.2 entry not initialized");

  auto no_hash =
      typestest::ReadCanonical(spec(R"(,"payloadHash":{"algorithm":"sha256","value":"00"})"));
  ASSERT_TRUE(no_hash);
  EXPECT_EQ((*no_hash)->Canonicalize(Context::Background()).error().message(),
            "missing envelope digest");

  V002Entry empty;
  EXPECT_TRUE(empty.IndexKeys());
  EXPECT_EQ(empty.Verifiers().error().message(), "intoto v0.0.2 entry not initialized");
  EXPECT_EQ(empty.Insertable().error().message(), "missing content property");
  EXPECT_EQ(empty.AttestationKey(), "");
  // sigs refers into the entry, so the push and the later clear change what the methods see. A
  // cleared list is present but empty, which gives another error than a malformed item.
  auto& sigs = empty.IntotoObj.Content.emplace().Envelope.emplace().Signatures.emplace();
  sigs.push_back(models::IntotoV002SchemaContentEnvelopeSignaturesItems0{});
  EXPECT_EQ(empty.IndexKeys().error().message(), "malformed or missing signature");
  EXPECT_EQ(empty.Verifiers().error().message(), "malformed or missing signature");
  sigs.clear();
  EXPECT_EQ(empty.Verifiers().error().message(), "no signatures found on intoto entry");

  // A percent sign is outside the base64 alphabet, so DecodeEntry stops at the payload before the
  // schema is validated.
  auto bad = typestest::ReadCanonical(
      R"({"apiVersion":"0.0.2","kind":"intoto","spec":{"content":{"envelope":{"payload":"%"}}}})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed parsing base64 data for payload: "));
}

// Making and reading succeed because a signature can cover bytes of any content; the statement is
// first parsed in IndexKeys.
TEST_F(IntotoV002Test, PayloadThatIsNotAStatement) {
  const std::string envelope = Shared("intoto_not_json.json");
  auto made = Create(Props(envelope, {"a_pub.pem"}));
  ASSERT_TRUE(made) << made.error().message();
  auto entry = typestest::ReadBack(**made);
  ASSERT_TRUE(entry) << entry.error().message();
  auto keys = (*entry)->IndexKeys();
  ASSERT_FALSE(keys);
  // The keys gathered before the statement failed come with the error.
  const auto* partial = keys.error().As<PartialIndexKeys>();
  // What was gathered is one key digest and the payload digest: this bare public key adds no
  // names, and the statement failed before its subjects could be added.
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->keys,
            (std::vector<std::string>{"sha256:" + pki::Sha256Hex(Shared("a_pub.pem")),
                                      "sha256:" + pki::Sha256Hex(Payload(envelope))}));
}

TEST(AttestationTest, SizeLimitAndDecoding) {
  varnel::dsse::Envelope env;
  // 34133 groups of four characters: 102399 bytes, the largest size allowed.
  env.Payload = std::string(34133 * 4, 'A');
  auto [key, value] = AttestationKeyValue("sha256:x", env);
  EXPECT_EQ(key, "sha256:x");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 102399u);
  // One more group decodes to 34134 * 3 = 102402 bytes, past the limit; the result then has an
  // empty key as well as no value.
  env.Payload += "AAAA";
  auto [skipped_key, skipped] = AttestationKeyValue("sha256:x", env);
  EXPECT_EQ(skipped_key, "");
  EXPECT_FALSE(skipped);
  env.Payload = "%%%%";
  EXPECT_FALSE(AttestationKeyValue("sha256:x", env).second);
}

}  // namespace
}  // namespace varnel::types::intoto::v002

namespace varnel::types::intoto::v002 {
namespace {

// Canonicalize reads IntotoObj alone, so a hand-filled entry works without Unmarshal, and "pem"
// need not parse as a key.
TEST(IntotoV002CanonicalTest, FreeTextIsWrittenByTheOneJsonWriter) {
  V002Entry e;
  auto& content = e.IntotoObj.Content.emplace();
  auto& envelope = content.Envelope.emplace();
  envelope.PayloadType = "text/plain";
  models::IntotoV002SchemaContentEnvelopeSignaturesItems0 item;
  item.Keyid = "k\xff<&>\n";
  item.PublicKey = "pem";
  item.Sig = "sig";
  envelope.Signatures.emplace().push_back(item);
  auto& h = content.Hash.emplace();
  h.Algorithm = "sha256";
  h.Value = "00";
  auto& ph = content.PayloadHash.emplace();
  ph.Algorithm = "sha256";
  ph.Value = "11";
  auto body = e.Canonicalize(Context::Background());
  ASSERT_TRUE(body) << body.error().message();
  // keyid is written as escaped text, while publicKey and sig are base64: "pem" becomes "cGVt" and
  // "sig" becomes "c2ln". No payload member appears.
  EXPECT_EQ(
      *body,
      R"({"apiVersion":"0.0.2","spec":{"content":{"envelope":{"payloadType":"text/plain",)"
      R"("signatures":[{"keyid":"k\ufffd\u003c\u0026\u003e\n","publicKey":"cGVt","sig":"c2ln"}]},)"
      R"("hash":{"algorithm":"sha256","value":"00"},"payloadHash":{"algorithm":"sha256","value":"11"}}},)"
      R"("kind":"intoto"})");
}

}  // namespace
}  // namespace varnel::types::intoto::v002
