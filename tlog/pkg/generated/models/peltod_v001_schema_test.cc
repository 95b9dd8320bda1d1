/*
 * Checks the peltod spec record from JSON text to validation errors and back to JSON. Each test
 * fills a spec by reading text or by setting its fields, then compares the outcome of Validate
 * with exact messages, or MarshalBinary with exact bytes. The messages name members by their full
 * path from the spec, because the nested parts are inline. Reading and validating are separate
 * steps here: a spec with missing or wrong members still reads without error, and Validate is what
 * refuses it.
 */
#include "tlog/pkg/generated/models/peltod_v001_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlog/pkg/generated/models/test_messages.h"

namespace varnel::models {
namespace {

using testing::Messages;

// The byte members are base64: c2ln decodes to "sig" and a2V5 to "key".
const char kGoodSignature[] =
    R"({"content":"c2ln","format":"pgp","publicKey":{"content":"a2V5"}})";

TEST(PeltodV001SchemaTest, Cases) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> messages;
  };
  const std::string sig = kGoodSignature;
  // Expected messages follow the order in which the record declares its members, and an empty list
  // means the spec is valid. The enum comparison is exact, so PGP and SHA256 fail. Empty text and
  // empty bytes count as present, while null counts as missing.
  const Case cases[] = {
      {"empty data, good signature", R"({"data":{},"signature":)" + sig + "}", {}},
      {"format in capitals",
       R"({"data":{},"signature":{"content":"","format":"PGP","publicKey":{"content":""}}})",
       {"signature.format in body should be one of [pgp minisign x509 ssh]"}},
      {"sha512", R"({"data":{"hash":{"algorithm":"sha512","value":""}},"signature":)" + sig + "}",
       {"data.hash.algorithm in body should be one of [sha256]"}},
      {"SHA256", R"({"data":{"hash":{"algorithm":"SHA256","value":"x"}},"signature":)" + sig + "}",
       {"data.hash.algorithm in body should be one of [sha256]"}},
      {"empty hash", R"({"data":{"hash":{}},"signature":)" + sig + "}",
       {"data.hash.algorithm in body is required", "data.hash.value in body is required"}},
      {"empty bytes are present",
       R"({"data":{},"signature":{"content":"","format":"ssh","publicKey":{"content":""}}})", {}},
      {"null content",
       R"({"data":{},"signature":{"content":null,"format":"ssh","publicKey":{"content":""}}})",
       {"signature.content in body is required"}},
      {"empty public key",
       R"({"data":{},"signature":{"content":"","format":"x509","publicKey":{}}})",
       {"signature.publicKey.content in body is required"}},
      {"nothing", "{}", {"data in body is required", "signature in body is required"}},
  };
  for (const auto& c : cases) {
    PeltodV001Schema spec;
    ASSERT_TRUE(spec.UnmarshalBinary(c.json)) << c.name;
    EXPECT_EQ(Messages(spec.Validate()), c.messages) << c.name;
    // The context check is expected to pass even for specs that Validate refuses.
    EXPECT_TRUE(spec.ContextValidate()) << c.name;
  }
}

// An empty signature object is present, so its three members fail instead of the signature itself.
// They form a composite error of their own, which is why the header line appears a second time
// inside the outer list.
TEST(PeltodV001SchemaTest, SixLineText) {
  PeltodV001Schema spec;
  ASSERT_TRUE(spec.UnmarshalBinary(R"({"signature":{}})"));
  auto st = spec.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "validation failure list:\n"
            "data in body is required\n"
            "validation failure list:\n"
            "signature.content in body is required\n"
            "signature.format in body is required\n"
            "signature.publicKey in body is required");
}

TEST(PeltodV001SchemaTest, Golden) {
  PeltodV001Schema spec;
  spec.Data.emplace();
  // An absent signature is written as null, but the absent members of data are left out.
  EXPECT_EQ(spec.MarshalBinary().value(), R"({"data":{},"signature":null})");
  spec.Data->Hash.emplace();
  spec.Data->Hash->Algorithm = "sha256";
  spec.Data->Hash->Value = "ab";
  spec.Signature.emplace();
  EXPECT_EQ(spec.MarshalBinary().value(),
            R"({"data":{"hash":{"algorithm":"sha256","value":"ab"}},)"
            R"("signature":{"content":null,"format":null,"publicKey":null}})");
  // Reading replaces the whole record: the hash set above is gone from the JSON expected below,
  // though the input never mentions it.
  ASSERT_TRUE(spec.UnmarshalBinary(R"({"data":{"content":"YQ=="},"signature":)" +
                                   std::string(kGoodSignature) + "}"));
  EXPECT_EQ(spec.Data->Content, "a");
  EXPECT_EQ(spec.MarshalBinary().value(),
            R"({"data":{"content":"YQ=="},"signature":)" + std::string(kGoodSignature) + "}");
}

// The content is 1,048,576 bytes, which base64 turns into 1,398,104 characters, so this covers
// long strings in both the writer and the reader.
TEST(PeltodV001SchemaTest, MegabyteSignatureValidates) {
  PeltodV001Schema spec;
  spec.Data.emplace();
  spec.Signature.emplace();
  spec.Signature->Content = Bytes(std::string(1 << 20, 'S'));
  spec.Signature->Format = "minisign";
  spec.Signature->PublicKey.emplace().Content = Bytes("k");
  EXPECT_TRUE(spec.Validate());
  auto json = spec.MarshalBinary();
  ASSERT_TRUE(json);
  PeltodV001Schema back;
  ASSERT_TRUE(back.UnmarshalBinary(*json));
  EXPECT_EQ(back.Signature->Content->size(), 1u << 20);
}

}  // namespace
}  // namespace varnel::models
