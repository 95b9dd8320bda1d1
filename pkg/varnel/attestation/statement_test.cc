/*
 * Checks both JSON forms of a statement against exact text, against Python's JSON reader, and by
 * reading them back. Statements come from GenerateStatement with a fixed clock, so the expected
 * strings can hold a literal timestamp. The remaining tests feed hand-written documents to
 * UnmarshalJSON to pin down member names, error messages, the state after a failure, and which
 * form is tried first.
 */
#include "pkg/varnel/attestation/statement.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "pkg/varnel/attestation/generate.h"
#include "testing/tool.h"
#include "trust/protos/protojson.h"

namespace varnel::attestation {
namespace {

using testing::HasSubstr;

Statement MustGenerate(std::string type, std::string predicate) {
  StringReader reader(predicate);
  auto s = GenerateStatement(
      {.Predicate = &reader,
       .Type = std::move(type),
       .Digest = "a1b2c3",
       .Repo = "registry.example/app",
       .Clock = [] {
         // 1781637261 seconds is 2026-06-16T19:14:21Z; with the two-hour offset it appears in the
         // predicate as 2026-06-16T21:14:21+02:00.
         return ClockTime{std::chrono::system_clock::time_point(std::chrono::seconds(1781637261)),
                          std::chrono::hours(2)};
       }});
  // EXPECT is used because ASSERT needs a function returning void. The error is read only when the
  // check fails, and an empty statement then lets the test run on.
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return s.value_or(Statement{});
}

std::string MustMarshal(const Statement& s) {
  auto text = s.MarshalJSON();
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("<error>");
}

// What Debian's python3 json module reads from `json`, written back with
// sorted keys: an independent reader's view of member names and values.
std::string PythonView(const std::string& json) {
  // The JSON goes in on standard input. Sorting removes any dependence on member order, and print
  // adds the newline that the expected strings end with.
  ToolResult r = RunTool(
      "/usr/bin/python3",
      {"-c", "import json,sys; print(json.dumps(json.load(sys.stdin), sort_keys=True))"}, json);
  EXPECT_TRUE(r.ok) << r.err;
  return r.out;
}

TEST(StatementJsonTest, StructuredStatementWritesTheMessageForm) {
  Statement s = MustGenerate("custom", "hello <world>");
  const std::string text = MustMarshal(s);
  // The message form keeps < and > as they are, whereas the legacy form below escapes them.
  EXPECT_EQ(text, R"({"_type":"https://in-toto.io/Statement/v0.1","subject":[{"name":)"
                  R"("registry.example/app","digest":{"sha256":"a1b2c3"}}],"predicateType":)"
                  R"("https://bramwick.dev/varnel/attestation/custom/v1","predicate":{"Data":)"
                  R"("hello <world>","Timestamp":"2026-06-16T21:14:21+02:00"}})");
  EXPECT_EQ(PythonView(text),
            R"({"_type": "https://in-toto.io/Statement/v0.1", "predicate": {"Data": )"
            R"("hello <world>", "Timestamp": "2026-06-16T21:14:21+02:00"}, "predicateType": )"
            R"("https://bramwick.dev/varnel/attestation/custom/v1", "subject": [{"digest": )"
            R"({"sha256": "a1b2c3"}, "name": "registry.example/app"}]})"
            "\n");

  Statement back;
  ASSERT_TRUE(back.UnmarshalJSON(text).has_value());
  EXPECT_FALSE(back.LegacyPredicate.has_value());
  EXPECT_EQ(back.GetType(), s.GetType());
  EXPECT_EQ(back.GetPredicateType(), s.GetPredicateType());
  // Marshalling the statement that was read back also covers the subject and predicate, which are
  // not compared one by one.
  EXPECT_EQ(MustMarshal(back), text);
}

TEST(StatementJsonTest, LegacyStatementRoundTripKeepsTextAndSubjectOnly) {
  const std::string spdx = "SPDXVersion: SPDX-2.3\nPackageName: <app> & co\n";
  Statement s = MustGenerate("spdx", spdx);
  const std::string text = MustMarshal(s);
  EXPECT_EQ(text, R"({"_type":"https://in-toto.io/Statement/v0.1","predicate":"SPDXVersion: )"
                  R"(SPDX-2.3\nPackageName: \u003capp\u003e \u0026 co\n","predicateType":)"
                  R"("https://spdx.dev/Document","subject":[{"name":"registry.example/app",)"
                  R"("digest":{"sha256":"a1b2c3"}}]})");
  EXPECT_EQ(
      PythonView(text),
      R"({"_type": "https://in-toto.io/Statement/v0.1", "predicate": "SPDXVersion: )"
      R"(SPDX-2.3\nPackageName: <app> & co\n", "predicateType": "https://spdx.dev/Document", )"
      R"("subject": [{"digest": {"sha256": "a1b2c3"}, "name": "registry.example/app"}]})"
      "\n");

  Statement back;
  ASSERT_TRUE(back.UnmarshalJSON(text).has_value());
  EXPECT_EQ(back.LegacyPredicate, spdx);
  ASSERT_EQ(back.GetSubject().size(), 1);
  EXPECT_EQ(back.GetSubject()[0].name(), "registry.example/app");
  EXPECT_EQ(back.GetSubject()[0].digest().at("sha256"), "a1b2c3");
  // Read by the message's own member names: "_type" and "predicateType" are
  // not among them.
  EXPECT_EQ(back.GetType(), "");
  EXPECT_EQ(back.GetPredicateType(), "");
  EXPECT_FALSE(back.Message.has_predicate());
}

TEST(StatementJsonTest, LegacyFormReadsTheMessagesOwnMemberNames) {
  Statement s;
  // The string predicate cannot be a Struct, so the strict reading fails and the legacy one runs.
  // "TYPE" matches by folding, and both members named "other" are ignored at their own level.
  ASSERT_TRUE(
      s.UnmarshalJSON(R"({"TYPE":"t","predicate_type":"p","predicate":"","subject":[{"name":"n",)"
                      R"("uri":"u","digest":{"sha512":"ff"},"download_location":"d",)"
                      R"("media_type":"m","annotations":{"k":[1]},"other":1}],"other":{}})")
          .has_value());
  EXPECT_EQ(s.GetType(), "t");
  EXPECT_EQ(s.GetPredicateType(), "p");
  // An empty text is still a legacy predicate, so the optional holds "" and is not unset.
  EXPECT_EQ(s.LegacyPredicate, "");
  // Written back: every non-empty subject member, under the same names.
  EXPECT_EQ(MustMarshal(s),
            R"({"_type":"t","predicate":"","predicateType":"p","subject":[{"name":"n",)"
            R"("uri":"u","digest":{"sha512":"ff"},"download_location":"d","media_type":"m",)"
            R"("annotations":{"k":[1]}}]})");
}

// Errors come from different stages: JSON parsing, the predicate's kind, the header record, and
// the conversion of annotations.
TEST(StatementJsonTest, UnmarshalFailuresLeaveTheStatementEmpty) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;
  };
  // The unknown members "extra" and "x" force the strict reading to fail. Without one, a null
  // predicate is accepted, as the last test shows.
  const Case cases[] = {
      {"unknown_member_with_object_predicate", R"({"_type":"t","predicate":{"a":1},"extra":1})",
       "could not parse predicate with type object"},
      {"predicate_a_number", R"({"predicate":1})", "could not parse predicate with type number"},
      {"predicate_null_with_unknown_member", R"({"predicate":null,"x":1})",
       "could not parse predicate with type null"},
      {"no_predicate", R"({"_type":"t","x":1})",
       "could not parse statement, could not find predicate"},
      {"not_json", R"({"_type":)", "byte offset"},
      {"not_an_object", "[]", "json: cannot read array as object"},
      {"legacy_subject_not_a_list", R"({"predicate":"p","subject":{}})",
       "json: cannot read object into member \"subject\""},
      {"legacy_annotations_not_an_object", R"({"predicate":"p","subject":[{"annotations":[1]}]})",
       "json: cannot read array into member \"annotations\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a statement with a subject and a text predicate makes the emptiness checks
    // below meaningful; a fresh statement would pass them even if nothing were cleared.
    Statement s = MustGenerate("spdx", "old text");
    auto st = s.UnmarshalJSON(c.json);
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().message(), HasSubstr(c.error));
    EXPECT_FALSE(s.LegacyPredicate.has_value());
    EXPECT_EQ(s.GetSubject().size(), 0);
  }
}

// A document the protobuf mapping accepts never reaches the legacy reader, which would refuse this
// null predicate. On writing, the names become "_type" and "predicateType", and the unset
// predicate is left out.
TEST(StatementJsonTest, MessageFormIsReadStrictlyFirst) {
  Statement s;
  // Schema field names are part of the mapping; a null predicate is none.
  ASSERT_TRUE(s.UnmarshalJSON(R"({"type":"t","predicate_type":"p","predicate":null})").has_value());
  EXPECT_EQ(s.GetType(), "t");
  EXPECT_EQ(s.GetPredicateType(), "p");
  EXPECT_FALSE(s.LegacyPredicate.has_value());
  EXPECT_EQ(MustMarshal(s), R"({"_type":"t","predicateType":"p"})");
}

}  // namespace
}  // namespace varnel::attestation
