/*
 * Checks the life of an entry that holds one key: making a proposal, reading it back,
 * canonicalizing and indexing it, and the errors on the way. Proposals are made through the shared
 * fixture and read with typestest::ReadBack, which is where signatures are checked; creation alone
 * accepts unverified text.
 */
#include "tlog/pkg/types/intoto/v0.0.1/entry.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/typestest.h"

namespace varnel::types::intoto::v001 {
namespace {

class IntotoV001Test : public typestest::EnvelopeKindTest {
 protected:
  IntotoV001Test() : EnvelopeKindTest("intoto", "0.0.1", kinds::RegisterKinds) {}
};

TEST_F(IntotoV001Test, OneVerifyingSignatureSufficesAndRoundTripsToGolden) {
  // Signed by a (with a key id) and by b; b's key alone is given.
  const std::string envelope = Shared("intoto_two_keys.json");
  auto made = Create(Props(envelope, {"b_cert.pem"}));
  ASSERT_TRUE(made) << made.error().message();
  auto entry = typestest::ReadBack(**made);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_TRUE((*entry)->Insertable());
  auto body = (*entry)->Canonicalize(Context::Background());
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, typestest::Golden("canonical_intoto_two_keys.json", *body));

  // IndexKeys order: envelope digest, key digest, the two names in b's certificate, and the
  // payload digest last. ArtifactHash is compared with that last element.
  const std::vector<std::string> logged{"sha256:" + pki::Sha256Hex(envelope),
                                        "sha256:" + pki::Sha256Hex(Shared("b_cert.pem")),
                                        "dsse@example.com", "https://example.com/dsse",
                                        "sha256:" + pki::Sha256Hex(Payload(envelope))};
  std::unique_ptr<EntryImpl> read;
  ASSERT_NO_FATAL_FAILURE(CheckTwoKeyIndexKeysAndReadBack(**entry, *body, logged, &read));
  EXPECT_EQ(*read->ArtifactHash(), logged.back());
}

// Creation succeeds in all three cases below, so each refusal or correction comes from Unmarshal.
TEST_F(IntotoV001Test, VerificationOnRead) {
  // The key verifies none of the signatures.
  auto unrelated = Create(Props(Shared("plain_one_key.json"), {"b_cert.pem"}));
  ASSERT_TRUE(unrelated);
  auto refused = typestest::ReadBack(**unrelated);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("accepted signatures do not match threshold"))
      << refused.error().message();

  // Not JSON: created unchecked, refused when read.
  auto junk = Create(Props("not json", {"a_pub.pem"}));
  ASSERT_TRUE(junk) << junk.error().message();
  EXPECT_FALSE(typestest::ReadBack(**junk));

  // A wrong envelope hash in a proposal is recomputed.
  auto made = Create(Props(Shared("plain_one_key.json"), {"a_pub.pem"}));
  ASSERT_TRUE(made);
  auto spec = *dynamic_cast<models::Intoto&>(**made).Spec.As<models::IntotoV001Schema>();
  // Sixty-four zeros have the length of a SHA-256 in hex, so the value is wrong but well shaped.
  // ValidateEntry overwrites it, and the body must then contain the digest of the envelope text.
  spec.Content->Hash->Value = std::string(64, '0');
  models::Intoto tampered;
  tampered.APIVersion = "0.0.1";
  tampered.Spec = models::SpecValue::Of(spec);
  auto fixed = typestest::ReadBack(tampered);
  ASSERT_TRUE(fixed) << fixed.error().message();
  auto body = (*fixed)->Canonicalize(Context::Background());
  EXPECT_NE(body->find(pki::Sha256Hex(Shared("plain_one_key.json"))), std::string::npos);
}

TEST_F(IntotoV001Test, CreationErrorsAndEmptyEntries) {
  // Two inline keys fail in the first branch of creation; with none, the code turns to the empty
  // path list and gives the longer message.
  auto two = Props("{}", {"a_pub.pem", "b_pub.pem"});
  EXPECT_EQ(Create(two).error().message(), "only one public key must be provided");
  EXPECT_EQ(Create(Props("{}", {})).error().message(),
            "only one public key must be provided to verify signature");
  auto url = Props("", {"a_pub.pem"});
  // The bytes are cleared so that the URL is the artifact source; the error comes before any key
  // is looked at.
  url.ArtifactBytes.reset();
  url.ArtifactPath = ParseArtifactURL("https://127.0.0.1/e.json");
  EXPECT_EQ(Create(url).error().message(), "intoto envelopes cannot be fetched over HTTP(S)");

  // A default entry has no content and no key. The methods that need them return an error, while
  // IndexKeys succeeds with an empty list.
  V001Entry e;
  EXPECT_EQ(e.Canonicalize(Context::Background()).error().message(),
            "cannot canonicalize empty key");
  EXPECT_EQ(e.ArtifactHash().error().message(), "intoto v0.0.1 entry not initialized");
  EXPECT_EQ(e.Verifiers().error().message(), "intoto v0.0.1 entry not initialized");
  EXPECT_EQ(e.Insertable().error().message(), "missing content property");
  auto keys = e.IndexKeys();
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());

  // The key parses and content is present but empty, so ValidateEntry takes its no-envelope branch
  // and stops at the absent digest.
  auto logged = typestest::ReadCanonical(
      R"({"apiVersion":"0.0.1","kind":"intoto","spec":{"content":{},"publicKey":")" +
      Base64Encode(Shared("a_pub.pem")) + R"("}})");
  ASSERT_FALSE(logged);
  EXPECT_EQ(logged.error().message(), "missing hash value for envelope");
}

}  // namespace
}  // namespace varnel::types::intoto::v001
