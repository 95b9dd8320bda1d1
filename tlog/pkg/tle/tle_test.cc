/*
 * Tests the conversion of a log answer into a bundle entry. Answer() builds one complete answer;
 * the tests convert it unchanged, with an empty timestamp, and with a single member spoiled or
 * removed at a time. The values are chosen so that a mix-up shows: the two indexes differ, and
 * each hash is made of its own repeated digit.
 */
#include "tlog/pkg/tle/tle.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "testing/test_files.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/protos/protojson.h"

namespace varnel::tle {
namespace {

const char kDsseBody[] = "../../pkg/types/dsse/v0.0.1/testdata/canonical_plain_one_key.json";

models::LogEntryAnon Answer() {
  // Bodies can be read only after this. Answer() is called many times in this file, so repeated
  // registration has to work.
  types::kinds::RegisterKinds();
  models::LogEntryAnon e;
  e.Body = JsonValue::String(Base64Encode(testfiles::ReadFile(kDsseBody)));
  e.IntegratedTime = 1700000000;
  e.LogID = "c0d23d6ad406973f9559f3ba2d1ca01f84147d8ffc5b8445c224f98b9591801d";
  e.LogIndex = 912345;  // log-wide index of a sharded log
  models::InclusionProof p;
  // The checkpoint gives a tree size of 2 while TreeSize below is 400: the text is to be carried
  // over as it stands, not compared with the proof. The escaped bytes are the UTF-8 dash that
  // opens a signature line.
  p.Checkpoint = "pelto.test - 1\n2\nAAAA\n\n\xE2\x80\x94 pelto.test AAAAAAA=\n";
  // 64 hex digits are 32 bytes, so the first hash decodes to 32 times 0xaa and the second to 32
  // times 0xbb.
  p.Hashes = std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')};
  p.LogIndex = 345;  // index within the shard's tree
  p.RootHash = std::string(64, 'c');
  p.TreeSize = 400;
  e.Verification.emplace();
  e.Verification->InclusionProof = std::move(p);
  // Plain bytes, not base64 text; they must come out of the conversion unchanged.
  e.Verification->SignedEntryTimestamp = JsonBytes(std::string("set-bytes"));
  return e;
}

TEST(TleTest, ConvertsEveryField) {
  auto tle = GenerateTransparencyLogEntry(Answer());
  ASSERT_TRUE(tle) << tle.error().message();
  EXPECT_EQ(tle->log_index(), 912345);
  EXPECT_EQ(HexEncode(tle->log_id().key_id()),
            "c0d23d6ad406973f9559f3ba2d1ca01f84147d8ffc5b8445c224f98b9591801d");
  // Kind and version are not members of the answer; they are read out of the decoded body.
  EXPECT_EQ(tle->kind_version().kind(), "dsse");
  EXPECT_EQ(tle->kind_version().version(), "0.0.1");
  EXPECT_EQ(tle->integrated_time(), 1700000000);
  EXPECT_EQ(tle->inclusion_promise().signed_entry_timestamp(), "set-bytes");
  EXPECT_EQ(tle->inclusion_proof().log_index(), 345);
  EXPECT_EQ(tle->inclusion_proof().tree_size(), 400);
  EXPECT_EQ(tle->inclusion_proof().root_hash(), std::string(32, '\xcc'));
  ASSERT_EQ(tle->inclusion_proof().hashes_size(), 2);
  EXPECT_EQ(tle->inclusion_proof().hashes(1), std::string(32, '\xbb'));
  EXPECT_EQ(tle->inclusion_proof().checkpoint().envelope(),
            *Answer().Verification->InclusionProof->Checkpoint);
  EXPECT_EQ(tle->canonicalized_body(), testfiles::ReadFile(kDsseBody));
  // The bundle's JSON form of it keeps the 64-bit numbers as text.
  auto json = ProtoToJson(*tle);
  ASSERT_TRUE(json);
  // The log id is base64 here, not hex: its first bytes c0 d2 3d split into the six-bit values 48,
  // 13, 8 and 61, which are written "wNI9".
  EXPECT_TRUE(json->starts_with(R"({"logIndex":"912345","logId":{"keyId":"wNI9)")) << *json;
}

TEST(TleTest, AnswerWithoutTimestampHasEmptyPromise) {
  models::LogEntryAnon e = Answer();
  e.Verification->SignedEntryTimestamp = JsonBytes();
  auto tle = GenerateTransparencyLogEntry(e);
  ASSERT_TRUE(tle);
  // The promise is present though empty, so a reader of the message must look at the timestamp's
  // length and not only at the field's presence.
  EXPECT_TRUE(tle->has_inclusion_promise());
  EXPECT_EQ(tle->inclusion_promise().signed_entry_timestamp(), "");
}

TEST(TleTest, BadAnswersAreErrors) {
  using Edit = void (*)(models::LogEntryAnon&);
  // The edits are lambdas without captures, which convert to plain function pointers. Each one
  // changes a single member, so the error can come from nothing else.
  const struct {
    const char* name;
    Edit edit;
    const char* prefix;
  } cases[] = {
      {"log id not hex", [](models::LogEntryAnon& e) { e.LogID = "xyz"; },
       "decoding logID string: "},
      {"no log id", [](models::LogEntryAnon& e) { e.LogID.reset(); }, "decoding logID string: "},
      {"root not hex",
       [](models::LogEntryAnon& e) { e.Verification->InclusionProof->RootHash = "q"; },
       "decoding inclusion proof root hash: "},
      {"hash not hex",
       [](models::LogEntryAnon& e) { e.Verification->InclusionProof->Hashes->at(1) = "q"; },
       "decoding inclusion proof hash: "},
      {"body not base64", [](models::LogEntryAnon& e) { e.Body = JsonValue::String("!!"); },
       "base64 decoding body: "},
      {"body a number", [](models::LogEntryAnon& e) { e.Body = JsonValue::Int(3); },
       "body is not string or []byte: (json.Number)3"},
      {"no body", [](models::LogEntryAnon& e) { e.Body.reset(); },
       "body is not string or []byte: (<nil>)<nil>"},
      {"body of unknown kind",
       [](models::LogEntryAnon& e) {
         // Valid base64 and valid JSON, so decoding passes and the error must come from the lookup
         // of the kind.
         e.Body = JsonValue::String(Base64Encode(R"({"kind":"nope","apiVersion":"0.0.1"})"));
       },
       "invalid kind value"},
      {"no verification", [](models::LogEntryAnon& e) { e.Verification.reset(); },
       "inclusion proof not provided"},
      {"no checkpoint",
       [](models::LogEntryAnon& e) { e.Verification->InclusionProof->Checkpoint.reset(); },
       "inclusion proof missing checkpoint"},
      {"no integrated time", [](models::LogEntryAnon& e) { e.IntegratedTime.reset(); },
       "log entry has no integratedTime"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh answer for each case keeps one edit from leaking into the next.
    models::LogEntryAnon e = Answer();
    tc.edit(e);
    auto tle = GenerateTransparencyLogEntry(e);
    ASSERT_FALSE(tle);
    // Only the start is compared, because some messages go on with the decoder's own text.
    EXPECT_TRUE(tle.error().message().starts_with(tc.prefix)) << tle.error().message();
  }
}

}  // namespace
}  // namespace varnel::tle
