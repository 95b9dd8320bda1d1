/*
 * Feeds JSON text to several models, then compares the validation messages and the JSON written
 * back with exact strings. Reading and checking are separate steps: a read may succeed with values
 * that Validate then rejects. The tests build their own objects and share no state.
 */
#include "tlog/pkg/generated/models/search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlog/pkg/generated/models/consistency_proof.h"
#include "tlog/pkg/generated/models/error.h"
#include "tlog/pkg/generated/models/log_info.h"
#include "tlog/pkg/generated/models/test_messages.h"

namespace varnel::models {
namespace {

using testing::Messages;

TEST(SearchIndexTest, Cases) {
  const std::string h64(64, 'a');
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> messages;
  };
  // Matching is case-sensitive, so "AND" fails where "or" passes. The hash prefix is optional, so
  // 64 bare digits match the sha256 branch and 128 the sha512 one, but "sha512:" followed by 64
  // digits fits no branch.
  const Case cases[] = {
      {"nothing", "{}", {}},
      {"AND", R"({"operator":"AND"})", {"operator in body should be one of [and or]"}},
      {"or", R"({"operator":"or"})", {}},
      {"bad email", R"({"email":"nobody"})", {"email in body must be of type email: \"nobody\""}},
      {"email", R"({"email":"jane@example.com"})", {}},
      {"sha256 hash", R"({"hash":"sha256:)" + h64 + R"("})", {}},
      {"bare 64", R"({"hash":")" + h64 + R"("})", {}},
      {"bare 128", R"({"hash":")" + h64 + h64 + R"("})", {}},
      {"sha512 with 64", R"({"hash":"sha512:)" + h64 + R"("})",
       {"hash in body should match "
        "'^(sha512:)?[0-9a-fA-F]{128}$|^(sha256:)?[0-9a-fA-F]{64}$|^(sha1:)?[0-9a-fA-F]{40}$'"}},
      {"key without format", R"({"publicKey":{"content":"YQ=="}})",
       {"publicKey.format in body is required"}},
      {"PGP", R"({"publicKey":{"format":"PGP"}})",
       {"publicKey.format in body should be one of [pgp x509 minisign ssh tuf]"}},
  };
  for (const auto& c : cases) {
    SearchIndex s;
    ASSERT_TRUE(s.UnmarshalBinary(c.json)) << c.name;
    auto st = s.Validate();
    EXPECT_EQ(Messages(st), c.messages) << c.name;
    if (!st) {
      EXPECT_EQ(ErrorCode(st.error()), 422);
    }
  }
}

TEST(SearchIndexTest, RequestBodyKeepsHtml) {
  SearchIndex s;
  s.Email = "a&b@example.com";
  // emplace creates the key inside the optional; its Content stays empty and is therefore left out
  // of both outputs.
  s.PublicKey.emplace().Format = "ssh";
  JsonWriter w(JsonHtml::kKeepHtml);
  s.WriteJson(w);
  EXPECT_EQ(w.str(), R"({"email":"a&b@example.com","publicKey":{"format":"ssh"}})");
  EXPECT_EQ(s.MarshalBinary().value(),
            R"({"email":"a\u0026b@example.com","publicKey":{"format":"ssh"}})");
}

TEST(LogInfoTest, ShardsAndChecks) {
  const std::string h64(64, 'c');
  LogInfo info;
  ASSERT_TRUE(info.UnmarshalBinary(R"({"inactiveShards":[null,{"rootHash":")" + h64 +
                                   R"(","signedTreeHead":"s","treeID":"12x","treeSize":0}],)"
                                   R"("rootHash":")" + h64 +
                                   R"(","signedTreeHead":"s","treeID":"1","treeSize":1})"));
  // The null shard yields no message but still counts as item 0, so the second shard's errors
  // carry index 1: "12x" has a non-digit and 0 is below 1.
  EXPECT_EQ(Messages(info.Validate()),
            (std::vector<std::string>{"inactiveShards.1.treeID in body should match '^[0-9]+$'",
                                      "inactiveShards.1.treeSize in body should be greater than "
                                      "or equal to 1"}));
  LogInfo empty;
  // Unset members are written as null here, not dropped as in SearchIndex.
  EXPECT_EQ(empty.MarshalBinary().value(),
            R"({"inactiveShards":null,"rootHash":null,"signedTreeHead":null,"treeID":null,"treeSize":null})");
}

TEST(ConsistencyProofTest, Checks) {
  ConsistencyProof p;
  // Both missing members are reported in one pass; the first failure does not end validation.
  EXPECT_EQ(Messages(p.Validate()),
            (std::vector<std::string>{"hashes in body is required", "rootHash in body is required"}));
  EXPECT_EQ(p.MarshalBinary().value(), R"({"hashes":null,"rootHash":null})");
}

TEST(ErrorModelTest, EmptyBodyRoundTrips) {
  models::Error e;
  ASSERT_TRUE(e.UnmarshalBinary("{}"));
  EXPECT_EQ(e.Code, 0);
  EXPECT_EQ(e.Message, "");
  // Code 0 and an empty message are dropped on writing, so {} comes back as {}.
  EXPECT_EQ(e.MarshalBinary().value(), "{}");
  ASSERT_TRUE(e.UnmarshalBinary(R"({"code":400,"message":"bad <input>"})"));
  EXPECT_EQ(e.MarshalBinary().value(), R"({"code":400,"message":"bad \u003cinput\u003e"})");
  EXPECT_TRUE(e.Validate());
}

}  // namespace
}  // namespace varnel::models
