/*
 * Checks the hashedpeltod spec by parsing JSON, validating the record and comparing messages, then
 * compares the nested error text and the JSON written. Together the tests fix the difference
 * between a missing member, a null one and an empty one.
 */
#include "tlog/pkg/generated/models/hashedpeltod_v001_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlog/pkg/generated/models/test_messages.h"

namespace varnel::models {
namespace {

using testing::Messages;

TEST(HashedpeltodV001SchemaTest, Cases) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> messages;
  };
  // Null counts as missing for a required member, while an empty string counts as present.
  // Algorithm names are compared with case, so "SHA256" fails, and that failure does not hide the
  // missing value in the same hash. A null hash is simply an absent optional part.
  const Case cases[] = {
      {"empty parts", R"({"data":{},"signature":{}})", {}},
      {"empty spec", "{}", {"data in body is required", "signature in body is required"}},
      {"SHA256", R"({"data":{"hash":{"algorithm":"SHA256"}},"signature":{}})",
       {"data.hash.algorithm in body should be one of [sha256 sha384 sha512]",
        "data.hash.value in body is required"}},
      {"md5", R"({"data":{"hash":{"algorithm":"md5","value":""}},"signature":{}})",
       {"data.hash.algorithm in body should be one of [sha256 sha384 sha512]"}},
      {"empty value passes", R"({"data":{"hash":{"algorithm":"sha384","value":""}},"signature":{}})",
       {}},
      {"null value", R"({"data":{"hash":{"algorithm":"sha512","value":null}},"signature":{}})",
       {"data.hash.value in body is required"}},
      {"public key accepts anything", R"({"data":{"hash":null},"signature":{"publicKey":{}}})", {}},
  };
  for (const auto& c : cases) {
    HashedpeltodV001Schema spec;
    ASSERT_TRUE(spec.UnmarshalBinary(c.json)) << c.name;
    EXPECT_EQ(Messages(spec.Validate()), c.messages) << c.name;
    EXPECT_TRUE(spec.ContextValidate()) << c.name;
  }
}

TEST(HashedpeltodV001SchemaTest, NestedTextHasOneHeaderPerRecord) {
  HashedpeltodV001Schema spec;
  ASSERT_TRUE(spec.UnmarshalBinary(R"({"data":{"hash":{}},"signature":{}})"));
  auto st = spec.Validate();
  ASSERT_FALSE(st);
  // Three records wrap the two failures, the spec, its data and the hash, and each adds its own
  // header line. Messages() yields the two failures without these headers, as the check below
  // shows.
  EXPECT_EQ(st.error().message(),
            "validation failure list:\n"
            "validation failure list:\n"
            "validation failure list:\n"
            "data.hash.algorithm in body is required\n"
            "data.hash.value in body is required");
  EXPECT_EQ(ErrorCode(st.error()), 422);
  // The hash part alone names its members the same way.
  EXPECT_EQ(Messages(spec.Data->Hash->Validate()),
            (std::vector<std::string>{"data.hash.algorithm in body is required",
                                      "data.hash.value in body is required"}));
}

TEST(HashedpeltodV001SchemaTest, Golden) {
  HashedpeltodV001Schema spec;
  // Unset required members are written as null rather than dropped, so even a record that would
  // fail validation can be marshalled.
  EXPECT_EQ(spec.MarshalBinary().value(), R"({"data":null,"signature":null})");
  ASSERT_TRUE(spec.UnmarshalBinary(
      R"({"data":{"hash":null},"signature":{"content":"c2ln","publicKey":{"content":"LS0t"}}})"));
  // Bytes members travel as base64: "LS0t" decodes to "---" and "c2ln" to "sig".
  EXPECT_EQ(spec.Signature->PublicKey->Content, "---");
  // The null hash that was read in is not written back, since it is an optional member with
  // OmitEmpty; "data" itself stays as {}.
  EXPECT_EQ(spec.MarshalBinary().value(),
            R"({"data":{},"signature":{"content":"c2ln","publicKey":{"content":"LS0t"}}})");
  EXPECT_FALSE(spec.UnmarshalBinary(R"({"signature":{"content":"%%%"}})"));
  EXPECT_EQ(spec.Signature->Content, "sig");  // unchanged
}

}  // namespace
}  // namespace varnel::models
