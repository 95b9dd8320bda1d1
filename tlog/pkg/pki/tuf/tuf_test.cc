/*
 * Tests the TUF key and signature format on fixture files: which metadata a root accepts, which
 * metadata and roots are refused and with what message, and how canonical values and identities
 * come out. Most tests load 1.root.json as the key and then verify or inspect other files against
 * it. Refusals are matched on part of the message, so each case shows which check stopped it.
 */
#include "tlog/pkg/pki/tuf/tuf.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/json/json.h"
#include "tlog/pkg/pki/pkitypes/pkitest.h"

namespace varnel::pki::tuf {
namespace {

using pkitest::Fixture;
using pkitest::VerifyWith;

// Both helpers take the document's text, so a test can pass a fixture, a literal or a canonical
// value it has just produced.
constexpr auto Sig = &pkitest::Parse<NewSignature>;
constexpr auto Key = &pkitest::Parse<NewPublicKey>;

TEST(TufFormatTest, MetadataVerifiesAgainstTheRootWhateverTheMessage) {
  auto root = Key(Fixture("1.root.json"));
  ASSERT_TRUE(root) << root.error().message();
  // 2.root.json is used as a signature here: its type is "root", so it is measured by the root
  // role of root 1, not by its own keys.
  for (std::string file : {"targets.json", "snapshot.json", "timestamp.json", "2.root.json"}) {
    SCOPED_TRACE(file);
    auto sig = Sig(Fixture(file));
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_TRUE(VerifyWith(**sig, **root, ""));
    // The same result for an empty and a non-empty message shows that the message plays no part.
    EXPECT_TRUE(VerifyWith(**sig, **root, "any message"));
  }
  auto targets = Sig(Fixture("targets.json"));
  EXPECT_EQ((*targets)->Role(), "targets");
  EXPECT_EQ((*targets)->Version(), 1);
}

TEST(TufFormatTest, RefusedMetadata) {
  auto root = Key(Fixture("1.root.json"));
  ASSERT_TRUE(root);
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      // The targets role has threshold 2; only one of its keys signed.
      {"attack-targets-one-signature.json",
       "targets metadata: 1 valid signature(s) by distinct targets keys, threshold 2"},
      {"attack-timestamp-expired.json", "timestamp metadata version 3 expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto sig = Sig(Fixture(c.file));
    // These files parse without error; the refusal must come from Verify, not from loading.
    ASSERT_TRUE(sig) << sig.error().message();
    auto st = VerifyWith(**sig, **root, Fixture("targets.json"));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find(c.text), std::string::npos) << st.error().message();
  }
}

TEST(TufFormatTest, RefusedRoots) {
  struct Case {
    const char* file;
    const char* text;
  };
  // The cases stop at different stages: reading the JSON, parsing the body as a root, and the
  // expiry check that follows.
  const Case cases[] = {
      {"attack-root-threshold-zero.json", "\"threshold\" must be an integer of at least 1"},
      {"attack-root-expired.json", "root metadata version 2 expired"},
      // Root 2's root role is (r2, r3) at threshold 2: targets metadata
      // carries no signature of those keys.
      {"targets.json", "metadata of type \"targets\" where \"root\" was expected"},
      {"nothing", "reading metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // "nothing" is no fixture but a marker for the unfinished JSON text "{".
    auto key = Key(std::string(c.file) == "nothing" ? "{" : Fixture(c.file));
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().message().find(c.text), std::string::npos) << key.error().message();
  }
}

TEST(TufFormatTest, CanonicalValueIgnoresOrderAndWhiteSpace) {
  const std::string file = Fixture("targets.json");
  auto parsed = ParseJson(file);
  ASSERT_TRUE(parsed);
  // The same document compact and with every object's members sorted.
  const std::string compact = WriteJson(*parsed, JsonHtml::kKeepHtml, true);
  // If the two texts were equal, the comparison of canonical values below would prove nothing.
  ASSERT_NE(compact, file);
  auto a = Sig(file);
  auto b = Sig(compact);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*(*a)->CanonicalValue(), *(*b)->CanonicalValue());
  // RFC 8785 sorts members by name, and "signatures" comes before "signed" because they first
  // differ at the fifth letter, a before e.
  EXPECT_TRUE((*a)->CanonicalValue()->starts_with("{\"signatures\":[{\"keyid\":"));

  auto root = Key(Fixture("1.root.json"));
  ASSERT_TRUE(root);
  auto canonical = (*root)->CanonicalValue();
  ASSERT_TRUE(canonical);
  // The canonical form loads as the same key.
  auto again = Key(*canonical);
  // Loading checks the signatures again, so this also shows that rewriting the envelope in
  // canonical form leaves them valid.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*(*again)->CanonicalValue(), *canonical);
}

TEST(TufFormatTest, IdentitiesAreTheRootKeys) {
  auto root = Key(Fixture("1.root.json"));
  ASSERT_TRUE(root);
  auto ids = (*root)->Identities();
  ASSERT_TRUE(ids) << ids.error().message();
  // Two root keys, one timestamp, one snapshot, two targets keys.
  ASSERT_EQ(ids->size(), 6u);
  for (const auto& id : *ids) {
    EXPECT_EQ(id.Fingerprint, Sha256Hex(id.Raw));
    // 0x30 is the ASN.1 tag of a SEQUENCE, the outermost element of a PKIX key.
    EXPECT_EQ(id.Raw.substr(0, 1), "\x30");  // PKIX DER
  }
  EXPECT_TRUE((*root)->EmailAddresses().empty());
  EXPECT_TRUE((*root)->Subjects().empty());
}

TEST(TufFormatTest, EmptyValues) {
  // Default-constructed values hold no envelope, and their methods must answer with an error
  // instead of reading the empty optional.
  PublicKey empty_key;
  Signature empty_sig;
  EXPECT_EQ(empty_key.CanonicalValue().error().message(), "tuf root has not been initialized");
  EXPECT_EQ(empty_sig.CanonicalValue().error().message(), "tuf manifest has not been initialized");
  auto sig = Sig(Fixture("targets.json"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(VerifyWith(**sig, empty_key, "").error().message(),
            "tuf root has not been initialized");
}

}  // namespace
}  // namespace varnel::pki::tuf
