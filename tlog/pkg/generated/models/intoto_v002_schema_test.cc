/*
 * Tests both in-toto spec versions side by side, since they share member names but differ in what
 * they demand. The table tests parse JSON, validate it and compare the messages in order, and they
 * expect ContextValidate to pass even for records that Validate refuses. Further checks build
 * records by hand, to show that a part validated alone keeps its full path and to fix the JSON
 * written.
 */
#include "tlog/pkg/generated/models/intoto_v002_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlog/pkg/generated/models/intoto_v001_schema.h"
#include "tlog/pkg/generated/models/test_messages.h"

namespace varnel::models {
namespace {

using testing::Messages;

TEST(IntotoV001SchemaTest, Cases) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> messages;
  };
  // Empty content passes, because its members are optional in this version. The sha512 case has an
  // empty hash value and an empty publicKey, and neither is reported: both are present, so the
  // algorithm is the one failure.
  const Case cases[] = {
      {"content and key", R"({"content":{},"publicKey":"a2V5"})", {}},
      {"nothing", "{}", {"content in body is required", "publicKey in body is required"}},
      {"empty hash", R"({"content":{"hash":{}},"publicKey":"a2V5"})",
       {"content.hash.algorithm in body is required", "content.hash.value in body is required"}},
      {"sha512 payload hash", R"({"content":{"payloadHash":{"algorithm":"sha512","value":""}},"publicKey":""})",
       {"content.payloadHash.algorithm in body should be one of [sha256]"}},
  };
  for (const auto& c : cases) {
    IntotoV001Schema spec;
    ASSERT_TRUE(spec.UnmarshalBinary(c.json)) << c.name;
    EXPECT_EQ(Messages(spec.Validate()), c.messages) << c.name;
    EXPECT_TRUE(spec.ContextValidate()) << c.name;
  }
  IntotoV001Schema spec;
  spec.Content.emplace();
  // The empty envelope and the unset hashes vanish from the content, while the missing required
  // key is written as null.
  EXPECT_EQ(spec.MarshalBinary().value(), R"({"content":{},"publicKey":null})");
  // Validated without its parents, the hash still reports "content.hash.value", because the prefix
  // comes from its own schema.
  IntotoV001SchemaContentHash hash;
  hash.Algorithm = "sha256";
  EXPECT_EQ(Messages(hash.Validate()),
            std::vector<std::string>{"content.hash.value in body is required"});
}

TEST(IntotoV002SchemaTest, Cases) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> messages;
  };
  // In the items case the null at index 0 is skipped, item 1 reports both of its missing members,
  // and item 2 is not reached because the list stops at the first failing item. In the hash case a
  // disallowed algorithm and a missing value are reported together.
  const Case cases[] = {
      {"minimal", R"({"content":{"envelope":{"payloadType":"t","signatures":[{"publicKey":"","sig":""}]}}})",
       {}},
      {"no content", "{}", {"content in body is required"}},
      {"no envelope", R"({"content":{}})", {"content.envelope in body is required"}},
      {"empty envelope", R"({"content":{"envelope":{}}})",
       {"content.envelope.payloadType in body is required",
        "content.envelope.signatures in body is required"}},
      {"no signatures", R"({"content":{"envelope":{"payloadType":"t","signatures":[]}}})",
       {"content.envelope.signatures in body should have at least 1 items"}},
      {"items", R"({"content":{"envelope":{"payloadType":"t","signatures":[null,{},{}]}}})",
       {"content.envelope.signatures.1.publicKey in body is required",
        "content.envelope.signatures.1.sig in body is required"}},
      {"hash", R"({"content":{"envelope":{"payloadType":"t","signatures":[{"publicKey":"","sig":""}]},"hash":{"algorithm":"sha512"}}})",
       {"content.hash.algorithm in body should be one of [sha256]",
        "content.hash.value in body is required"}},
  };
  for (const auto& c : cases) {
    IntotoV002Schema spec;
    ASSERT_TRUE(spec.UnmarshalBinary(c.json)) << c.name;
    EXPECT_EQ(Messages(spec.Validate()), c.messages) << c.name;
    EXPECT_TRUE(spec.ContextValidate()) << c.name;
  }
  // The content record is validated here without a spec around it. The first message belongs to
  // payloadType, which precedes signatures in the envelope's schema.
  IntotoV002SchemaContent content;
  content.Envelope.emplace();
  EXPECT_EQ(Messages(content.Validate()).front(),
            "content.envelope.payloadType in body is required");
}

TEST(IntotoV002SchemaTest, Golden) {
  IntotoV002SchemaContentEnvelopeSignaturesItems0 item;
  item.PublicKey = Bytes("k");
  item.Sig = Bytes("s");
  // The unset keyid is left out, and the two byte members appear as base64: "k" becomes "aw==" and
  // "s" becomes "cw==".
  EXPECT_EQ(item.MarshalBinary().value(), R"({"publicKey":"aw==","sig":"cw=="})");
  IntotoV002Schema spec;
  // Each emplace() returns the new value, so the chain creates the content and then its envelope;
  // the arrow accesses below rely on both existing.
  spec.Content.emplace().Envelope.emplace();
  spec.Content->Envelope->PayloadType = "application/vnd.in-toto+json";
  spec.Content->Envelope->Signatures.emplace().push_back(item);
  // Payload and keyid are empty and both hashes are unset, so none of them appears, and the record
  // is still valid.
  EXPECT_EQ(spec.MarshalBinary().value(),
            R"({"content":{"envelope":{"payloadType":"application/vnd.in-toto+json",)"
            R"("signatures":[{"publicKey":"aw==","sig":"cw=="}]}}})");
  EXPECT_TRUE(spec.Validate());
}

}  // namespace
}  // namespace varnel::models
