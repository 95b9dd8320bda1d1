/*
 * Pins down how log entries, inclusion proofs and the UUID map are read, checked and written.
 * Validation cases fill a model from JSON or by hand, call Validate and compare error texts, codes
 * or dotted names; Messages and Collect flatten nested errors so that only the leaf messages are
 * compared. The other cases fix the JSON rules: name matching, repeated members, base64, null for
 * absent members, and what a failed read leaves behind.
 */
#include "tlog/pkg/generated/models/log_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/restruntime/validate.h"

namespace varnel::models {
namespace {

// Must stay above kAnswer, which is built from it: constants at this level are initialised in the
// order they are written.
const std::string kHex64(64, 'a');

// A log answer as the log sends it: one entry with its verification block.
const std::string kAnswer =
    R"({"3f5e":{"attestation":{"data":"YXR0"},"body":"eyJhcGlWZXJzaW9uIjoiMC4wLjEifQ==",)"
    R"("integratedTime":1700000000,"logID":")" + kHex64 +
    R"(","logIndex":42,"verification":{"inclusionProof":{"checkpoint":"log - 1\n2\nx\n",)"
    R"("hashes":[")" + kHex64 + R"(",")" + std::string(64, 'B') +
    R"("],"logIndex":41,"rootHash":")" + kHex64 +
    R"(","treeSize":43},"signedEntryTimestamp":"c2V0"}}})";

// The texts can only be equal because kAnswer is compact, lists its members in schema order and
// holds no character that HTML escaping would change.
TEST(LogEntryTest, LogAnswerRoundTripsByteForByte) {
  LogEntry entries;
  ASSERT_TRUE(entries.UnmarshalJSON(kAnswer));
  ASSERT_EQ(entries.size(), 1u);
  const LogEntryAnon& e = entries.at("3f5e");
  // Bytes members hold decoded data, so YXR0 becomes att, while the body stays the base64 text
  // that was sent.
  EXPECT_EQ(e.Attestation->Data, "att");
  EXPECT_EQ(e.Body->text(), "eyJhcGlWZXJzaW9uIjoiMC4wLjEifQ==");
  EXPECT_EQ(*e.IntegratedTime, 1700000000);
  EXPECT_EQ(*e.LogIndex, 42);
  EXPECT_EQ(e.Verification->SignedEntryTimestamp, "set");
  EXPECT_EQ(*e.Verification->InclusionProof->TreeSize, 43);
  EXPECT_TRUE(entries.Validate());
  EXPECT_TRUE(entries.ContextValidate());
  EXPECT_EQ(entries.MarshalJSON().value(), kAnswer);
}

// The messages of every field error held by a (possibly nested) composite.
void Collect(const Error& err, std::vector<std::string>& out) {
  // Only leaves are collected, since the message of a composite already repeats those of its
  // causes.
  if (err.causes().empty()) {
    out.push_back(err.message());
    return;
  }
  for (const auto& c : err.causes()) Collect(c, out);
}

std::vector<std::string> Messages(const Status& st) {
  std::vector<std::string> out;
  // Success gives an empty list, so passing cases can be compared with {}.
  if (!st) Collect(st.error(), out);
  return out;
}

TEST(LogEntryAnonTest, EmptyEntryReportsTheFourRequiredMembers) {
  LogEntryAnon e;
  auto st = e.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorCode(st.error()), 422);
  // One composite reports all missing members in schema order instead of stopping at the first.
  EXPECT_EQ(st.error().message(),
            "validation failure list:\n"
            "body in body is required\n"
            "integratedTime in body is required\n"
            "logID in body is required\n"
            "logIndex in body is required");
}

TEST(LogEntryAnonTest, BodyPresence) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Required asks only for a value other than null, so an empty object, 0 and an empty string all
  // pass.
  const Case cases[] = {{"null", false}, {"{}", true}, {"0", true}, {R"("")", true}};
  for (const auto& c : cases) {
    LogEntryAnon e;
    ASSERT_TRUE(e.UnmarshalBinary(std::string(R"({"integratedTime":1,"logID":")") + kHex64 +
                                  R"(","logIndex":0,"body":)" + c.body + "}"));
    EXPECT_EQ(e.Validate().has_value(), c.ok) << c.body;
  }
}

TEST(LogEntryAnonTest, LogIDPattern) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The failing IDs are one digit short, one digit long, and the right length with a letter just
  // past f.
  const Case cases[] = {{std::string(64, 'F'), true},
                        {std::string(63, 'a'), false},
                        {std::string(65, 'a'), false},
                        {std::string(64, 'g'), false}};
  for (const auto& c : cases) {
    LogEntryAnon e;
    e.Body = JsonValue::String("x");
    e.IntegratedTime = 1;
    e.LogIndex = 0;
    e.LogID = c.id;
    auto st = e.Validate();
    EXPECT_EQ(st.has_value(), c.ok) << c.id;
    if (!c.ok) {
      EXPECT_EQ(Messages(st), std::vector<std::string>{
                                  "logID in body should match '^[0-9a-fA-F]{64}$'"});
      // Code 605 belongs to the pattern error, which sits one level below the composite, hence
      // causes()[0].
      EXPECT_EQ(ErrorCode(st.error().causes()[0]), 605);
    }
  }
}

TEST(LogEntryAnonTest, NestedProofErrorsCarryTheFullPath) {
  LogEntryAnon e;
  e.Body = JsonValue::String("x");
  e.IntegratedTime = 1;
  e.LogID = kHex64;
  e.LogIndex = 0;
  e.Verification.emplace();
  e.Verification->InclusionProof.emplace();
  auto& proof = *e.Verification->InclusionProof;
  proof.Checkpoint = "c";
  // The bad item at index 3 is reported and the one at 4 is not: the hash check stops at its first
  // failure, yet the proof goes on to report the missing treeSize.
  proof.Hashes = std::vector<std::string>{kHex64, kHex64, kHex64, "zz", "yy"};
  proof.LogIndex = 0;
  proof.RootHash = kHex64;
  auto st = e.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "validation failure list:\n"  // the entry
            "validation failure list:\n"  // its verification block
            "validation failure list:\n"  // the inclusion proof
            "verification.inclusionProof.hashes.3 in body should match '^[0-9a-fA-F]{64}$'\n"
            "verification.inclusionProof.treeSize in body is required");
  // As reaches through the three composite levels and gives the first field error.
  const auto* f = st.error().As<FieldError>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "verification.inclusionProof.hashes.3");
  EXPECT_EQ(f->in, "body");

  // The verification block validated on its own names its members the same way.
  auto alone = e.Verification->Validate();
  ASSERT_FALSE(alone);
  // Index 0 holds the bad hash, which is reported before the missing tree size.
  EXPECT_EQ(Messages(alone)[1], "verification.inclusionProof.treeSize in body is required");
}

TEST(InclusionProofTest, Checks) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> messages;
  };
  // The JSON of each case stops after a comma; the loop adds this root hash and the closing brace,
  // so rootHash never causes a failure.
  const std::string root = R"("rootHash":")" + kHex64 + R"(")";
  // An empty list counts as present, while null counts as absent and fails like a missing member.
  const Case cases[] = {
      {"empty hashes pass", R"({"checkpoint":"c","hashes":[],"logIndex":0,"treeSize":1,)", {}},
      {"hashes missing", R"({"checkpoint":"c","logIndex":0,"treeSize":1,)",
       {"hashes in body is required"}},
      {"hashes null", R"({"checkpoint":"c","hashes":null,"logIndex":0,"treeSize":1,)",
       {"hashes in body is required"}},
      {"tree size 0", R"({"checkpoint":"c","hashes":[],"logIndex":0,"treeSize":0,)",
       {"treeSize in body should be greater than or equal to 1"}},
      {"log index -1", R"({"checkpoint":"c","hashes":[],"logIndex":-1,"treeSize":1,)",
       {"logIndex in body should be greater than or equal to 0"}},
      {"only the first bad hash", R"({"checkpoint":"c","hashes":["x","y"],"logIndex":0,"treeSize":1,)",
       {"hashes.0 in body should match '^[0-9a-fA-F]{64}$'"}},
  };
  for (const auto& c : cases) {
    InclusionProof p;
    ASSERT_TRUE(p.UnmarshalBinary(std::string(c.json) + root + "}")) << c.name;
    EXPECT_EQ(Messages(p.Validate()), c.messages) << c.name;
  }
}

TEST(InclusionProofTest, WritesAbsentRequiredMembersAsNull) {
  InclusionProof p;
  EXPECT_EQ(p.MarshalBinary().value(),
            R"({"checkpoint":null,"hashes":null,"logIndex":null,"rootHash":null,"treeSize":null})");
  // Now present though empty, so it is written as [] and no longer as null.
  p.Hashes = std::vector<std::string>{};
  p.Checkpoint = "<a&b>";
  EXPECT_EQ(p.MarshalBinary().value(),
            R"({"checkpoint":"\u003ca\u0026b\u003e","hashes":[],"logIndex":null,"rootHash":null,"treeSize":null})");
  // Request bodies the runtime encodes keep HTML characters raw.
  JsonWriter raw(JsonHtml::kKeepHtml);
  p.WriteJson(raw);
  EXPECT_EQ(raw.str(),
            R"({"checkpoint":"<a&b>","hashes":[],"logIndex":null,"rootHash":null,"treeSize":null})");
}

TEST(InclusionProofTest, BinaryFormEdges) {
  // A null model pointer gives empty text, not an error and not the word null.
  EXPECT_EQ(MarshalBinary(static_cast<const InclusionProof*>(nullptr)).value(), "");
  InclusionProof p;
  p.Checkpoint = "keep";
  // Four refusals: broken syntax, a string for a number, a fraction for an integer, and a second
  // value after the first.
  EXPECT_FALSE(p.UnmarshalBinary("{not json"));
  EXPECT_FALSE(p.UnmarshalBinary(R"({"treeSize":"1"})"));
  EXPECT_FALSE(p.UnmarshalBinary(R"({"treeSize":1.5})"));
  EXPECT_FALSE(p.UnmarshalBinary(R"({"checkpoint":"a"} {})"));
  // None of the failed reads touched the model, not even the last, whose first value was good.
  EXPECT_EQ(*p.Checkpoint, "keep");
  const std::string nul(2, '\0');
  // Zero bytes around the document are ignored. The tree size is 7, then 8 through the name in
  // capitals, then 9, and the last one stays.
  ASSERT_TRUE(p.UnmarshalBinary(nul + R"({"treeSize":7,"TREESIZE":8,"treeSize":9})" + nul));
  EXPECT_EQ(*p.TreeSize, 9);
  // A successful read replaces the whole model, so the checkpoint kept until now is gone.
  EXPECT_FALSE(p.Checkpoint.has_value());
  // An unknown member such as extra is passed over without an error.
  ASSERT_TRUE(p.UnmarshalBinary(R"({"TreeSize":5,"extra":true})"));
  EXPECT_EQ(*p.TreeSize, 5);
}

TEST(LogEntryTest, MapValidation) {
  LogEntry entries;
  ASSERT_TRUE(entries.UnmarshalJSON(R"({"e":{}})"));
  EXPECT_TRUE(entries.Validate());  // an all-absent value is skipped

  // Once some members are set the entry is no longer skipped, and the missing logIndex is reported
  // under its UUID.
  ASSERT_TRUE(entries.UnmarshalJSON(R"({"u":{"body":"x","integratedTime":1,"logID":")" + kHex64 +
                                    R"("}})"));
  auto st = entries.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validation failure list:\nu.logIndex in body is required");
  EXPECT_EQ(st.error().As<FieldError>()->name, "u.logIndex");

  // An empty UUID adds no prefix, not even the dot.
  ASSERT_TRUE(entries.UnmarshalJSON(R"({"":{"body":"x"}})"));
  EXPECT_EQ(Messages(entries.Validate()).front(), "integratedTime in body is required");
}

TEST(LogEntryTest, BadBase64FailsTheRead) {
  LogEntryAnon e;
  EXPECT_FALSE(e.UnmarshalBinary(R"({"attestation":{"data":"not base64!"}})"));
  // YWJj is already a full group, so the = after it is one too many.
  EXPECT_FALSE(e.UnmarshalBinary(R"({"verification":{"signedEntryTimestamp":"YWJj="}})"));
}

// Bytes members decode as the log's peers decode them: line ends skipped,
// non-zero trailing bits accepted; writing stays canonical.
TEST(LogEntryTest, Base64AsThePeersReadIt) {
  struct Case {
    std::string data;     // inside the JSON string
    const char* written;  // canonical text, or nullptr: refused
  };
  // The doubled backslashes reach the JSON parser as escapes, so the decoder sees real line ends.
  // YXR= and YXQ= both decode to "at": R and Q differ only in the low two bits, which carry no
  // data there, and writing gives YXQ=. Missing or extra padding is refused, as are a blank and a
  // tab.
  const std::vector<Case> cases = {
      {"YXR0", "YXR0"},   {"YX\\nR0", "YXR0"},  {"YX\\r\\nR0\\n", "YXR0"}, {"YXQ=", "YXQ="},
      {"YXR=", "YXQ="},   {"YR==", "YQ=="},     {"YQ", nullptr},           {"YX R0", nullptr},
      {"YXR0=", nullptr}, {"YX\\tR0", nullptr},
  };
  for (const auto& c : cases) {
    LogEntryAnon e;
    const Status st = e.UnmarshalBinary(R"({"attestation":{"data":")" + c.data + R"("}})");
    if (c.written == nullptr) {
      EXPECT_FALSE(st) << c.data;
      continue;
    }
    ASSERT_TRUE(st) << c.data << ": " << st.error().message();
    // The required members were never set and come out as null; the absent verification block is
    // left out.
    EXPECT_EQ(e.MarshalBinary().value(),
              std::string(R"({"attestation":{"data":")") + c.written +
                  R"("},"body":null,"integratedTime":null,"logID":null,"logIndex":null})")
        << c.data;
  }
}

// Members bind by exact name, else without regard to ASCII case; the last
// bound one counts.
TEST(LogEntryTest, MembersBindAsInEveryRecord) {
  struct Case {
    std::string doc;
    int64_t index;
  };
  // Position decides, not the exact spelling: LogIndex 2 followed by logIndex 1 gives 1, and the
  // reverse order gives 2. In the last case the later null undoes the 1, so the index reads as 0.
  const std::vector<Case> cases = {
      {R"({"logIndex":1})", 1},
      {R"({"LOGINDEX":1})", 1},
      {R"({"logIndex":1,"LogIndex":2})", 2},
      {R"({"LogIndex":2,"logIndex":1})", 1},
      {R"({"logIndex":1,"logIndex":3})", 3},
      {R"({"logindex":1,"logIndex":null})", 0},
  };
  for (const auto& c : cases) {
    LogEntryAnon e;
    ASSERT_TRUE(e.UnmarshalBinary(c.doc)) << c.doc;
    EXPECT_EQ(e.LogIndex.value_or(0), c.index) << c.doc;
  }
}

}  // namespace
}  // namespace varnel::models
