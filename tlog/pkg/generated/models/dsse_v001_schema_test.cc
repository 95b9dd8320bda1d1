/*
 * Exercises the DSSE spec records through their public calls: JSON is parsed into a record, the
 * record is validated, and the flattened messages are compared in exact text and order. Separate
 * tests cover the base64 pattern for signatures, the read-only rule that applies in a request
 * context, and the exact JSON written. Changing a field's position, path or rule in the schema
 * therefore shows up here as a changed message list or golden string.
 */
#include "tlog/pkg/generated/models/dsse_v001_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlog/pkg/generated/models/test_messages.h"

namespace varnel::models {
namespace {

using testing::Messages;

TEST(DSSEV001SchemaTest, Cases) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> messages;
  };
  // Two list rules are pinned here. A null item is skipped but still counts for the index, so
  // [null,{}] reports signatures.1. Checking stops at the first failing item, so with a bad item 0
  // the empty item 1 adds no messages, though all faults within one item are listed. The last case
  // shows that top-level members do not stop one another: failures from all four appear together,
  // in schema order.
  const Case cases[] = {
      {"nothing", "{}", {}},
      {"signatures null", R"({"signatures":null})", {}},
      {"signatures empty", R"({"signatures":[]})",
       {"signatures in body should have at least 1 items"}},
      {"null item skipped, then empty item", R"({"signatures":[null,{}]})",
       {"signatures.1.signature in body is required", "signatures.1.verifier in body is required"}},
      {"second failing item not reported",
       R"({"signatures":[{"signature":"-","verifier":"YQ=="},{}]})",
       {"signatures.0.signature in body should match "
        R"('^(?:[A-Za-z0-9+\/]{4})*(?:[A-Za-z0-9+\/]{2}==|[A-Za-z0-9+\/]{3}=|[A-Za-z0-9+\/]{4})$')"}},
      {"SHA256", R"({"envelopeHash":{"algorithm":"SHA256","value":"x"}})",
       {"envelopeHash.algorithm in body should be one of [sha256]"}},
      {"empty envelope hash", R"({"envelopeHash":{}})",
       {"envelopeHash.algorithm in body is required", "envelopeHash.value in body is required"}},
      {"payload hash", R"({"payloadHash":{"value":"x"}})",
       {"payloadHash.algorithm in body is required"}},
      {"verifiers empty", R"({"proposedContent":{"envelope":"","verifiers":[]}})",
       {"proposedContent.verifiers in body should have at least 1 items"}},
      {"verifiers null", R"({"proposedContent":{"envelope":"","verifiers":null}})",
       {"proposedContent.verifiers in body is required"}},
      {"all four",
       R"({"envelopeHash":{},"payloadHash":{"algorithm":"sha256"},"proposedContent":{},"signatures":[]})",
       {"envelopeHash.algorithm in body is required", "envelopeHash.value in body is required",
        "payloadHash.value in body is required", "proposedContent.envelope in body is required",
        "proposedContent.verifiers in body is required",
        "signatures in body should have at least 1 items"}},
  };
  for (const auto& c : cases) {
    DSSEV001Schema spec;
    ASSERT_TRUE(spec.UnmarshalBinary(c.json)) << c.name;
    EXPECT_EQ(Messages(spec.Validate()), c.messages) << c.name;
  }
}

TEST(DSSEV001SchemaTest, SignaturePattern) {
  struct Case {
    const char* sig;
    bool ok;
  };
  // The last group of the pattern is mandatory, which is why "" fails. Padding must complete a
  // group of four: "YWI=" passes and "YWI" does not. The URL-safe characters - and _ are refused,
  // and so are a trailing newline and an inner space.
  const Case cases[] = {{"YWJj", true},     {"YWI=", true},  {"YQ==", true}, {"", false},
                        {"YWJj\n", false},  {"YW-j", false}, {"YW_j", false}, {"YWI", false},
                        {"YWJj YWJj", false}};
  for (const auto& c : cases) {
    DSSEV001SchemaSignaturesItems0 item;
    item.Signature = c.sig;
    // An empty but present value satisfies Required, so the outcome depends on the signature
    // alone.
    item.Verifier = Bytes("");
    EXPECT_EQ(item.Validate().has_value(), c.ok) << c.sig;
  }
  // 1 << 20 is 1,048,576 characters, or 262,144 full groups of four, so the text is valid; the
  // pattern must also cope with input of this length.
  DSSEV001SchemaSignaturesItems0 big;
  big.Signature = std::string(1 << 20, 'A');
  big.Verifier = Bytes("v");
  EXPECT_TRUE(big.Validate());
}

TEST(DSSEV001SchemaTest, SignaturesAreReadOnlyInRequests) {
  DSSEV001Schema spec;
  ASSERT_TRUE(spec.UnmarshalBinary(R"({"signatures":[]})"));
  // Without a request context the read-only rule does not apply, and ContextValidate leaves the
  // empty list to Validate.
  EXPECT_TRUE(spec.ContextValidate());
  // In a request, a present list is refused even when it has no items, while the unset list of the
  // record below passes.
  auto st = spec.ContextValidate(ValidationContext(Context::Background(), OperationType::kRequest));
  ASSERT_FALSE(st);
  EXPECT_EQ(Messages(st), std::vector<std::string>{"signatures in body is readOnly"});
  EXPECT_EQ(ErrorCode(st.error().causes()[0]), 619);
  DSSEV001Schema none;
  EXPECT_TRUE(none.ContextValidate(ValidationContext(Context::Background(), OperationType::kRequest)));
}

TEST(DSSEV001SchemaTest, Golden) {
  DSSEV001Schema spec;
  spec.ProposedContent.emplace();
  spec.ProposedContent->Envelope = R"({"payload":"<x>"})";
  spec.ProposedContent->Verifiers = std::vector<Bytes>{Bytes("pem")};
  EXPECT_EQ(spec.MarshalBinary().value(),
            R"({"proposedContent":{"envelope":"{\"payload\":\"\u003cx\u003e\"}","verifiers":["cGVt"]},"signatures":null})");
  // Parsing fails on bad base64, and the proposed content set earlier must survive the failed
  // call.
  EXPECT_FALSE(spec.UnmarshalBinary(R"({"proposedContent":{"verifiers":["not base64"]}})"));
  EXPECT_TRUE(spec.ProposedContent.has_value());
  EXPECT_FALSE(spec.UnmarshalBinary(R"({"proposedContent":{"envelope":5}})"));
  EXPECT_FALSE(spec.UnmarshalBinary(R"({"signatures":"x"})"));
  // A successful parse replaces the whole record: the proposed content from above is gone from the
  // JSON written below.
  ASSERT_TRUE(spec.UnmarshalBinary(
      R"({"envelopeHash":{"algorithm":"sha256","value":"a"},"signatures":[{"signature":"YQ==","verifier":"dg=="}]})"));
  EXPECT_TRUE(spec.Validate());
  EXPECT_EQ(spec.MarshalBinary().value(),
            R"({"envelopeHash":{"algorithm":"sha256","value":"a"},"signatures":[{"signature":"YQ==","verifier":"dg=="}]})");
}

}  // namespace
}  // namespace varnel::models
