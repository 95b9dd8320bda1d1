/*
 * Checks GenerateStatement for the short names and for free predicate-type URIs, comparing the
 * finished predicate as JSON text. Generate feeds a string through a reader with a fixed digest
 * and repository, PredicateOf writes the resulting predicate back to JSON, and ErrorOf takes the
 * message of a failed result. The link tests start from a recorded in-toto file and change it with
 * Edit, while the custom tests pass a fixed clock. Most cases sit in tables, with SCOPED_TRACE
 * naming the entry that failed.
 */
#include "pkg/varnel/attestation/generate.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/rfc3339.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "pkg/varnel/attestation/predicate_types.h"
#include "testing/failing_reader.h"
#include "testing/test_files.h"
#include "trust/protos/protojson.h"

namespace varnel::attestation {
namespace {

using std::chrono::seconds;
using testing::HasSubstr;
using testing::StartsWith;

// A short text is enough here, because the digest and the repository are copied into the subject
// as given.
constexpr char kDigest[] = "a1b2c3";
constexpr char kRepo[] = "registry.example/app";

Result<Statement> Generate(std::string type, std::string predicate,
                           std::function<ClockTime()> clock = {}) {
  // The reader is a local that StatementOptions only points to; it has to live until
  // GenerateStatement returns, and it does, as the statement is built within this function. An
  // empty clock leads to SystemClock.
  StringReader reader(predicate);
  return GenerateStatement(StatementOptions{.Predicate = &reader,
                                            .Type = std::move(type),
                                            .Digest = kDigest,
                                            .Repo = kRepo,
                                            .Clock = std::move(clock)});
}

// The predicate as the statement holds it (members sorted, numbers doubles).
std::string PredicateOf(const Statement& s) {
  // A failed conversion is recorded without ending the test, and the placeholder text then makes
  // the caller's comparison fail as well.
  auto text = ProtoToJson(s.GetPredicate());
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("<error>");
}

// An unexpected success is recorded as a failure, and the placeholder is returned so that error()
// is not called on a result that holds a value.
std::string ErrorOf(const Result<Statement>& r) {
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? "<no error>" : r.error().message();
}

// The link member of a file made by in-toto-run: what a user attests.
std::string LinkFromInTotoRun() {
  // The recorded file wraps the link in an outer object, and only its "signed" member is the
  // predicate. EXPECT is used because the ASSERT macros need a function that returns void; on
  // failure an empty text goes back to the caller.
  auto metablock = ParseJson(testfiles::ReadTestdata("build.link"));
  EXPECT_TRUE(metablock.has_value());
  const JsonValue* signed_part = metablock ? metablock->FindExact("signed") : nullptr;
  EXPECT_NE(signed_part, nullptr);
  return signed_part ? WriteJson(*signed_part) : "";
}

// Removes the named top-level members of a JSON object text and adds `extra`.
std::string Edit(const std::string& text, std::vector<std::string> drop,
                 std::vector<JsonValue::Member> extra = {}) {
  auto v = ParseJson(text);
  EXPECT_TRUE(v.has_value());
  // Members are dropped before the extra ones are added, so naming a member in both lists replaces
  // it: dropping "command" and adding "command" as a string leaves just the string. With an empty
  // drop list the call only appends.
  std::erase_if(v->members(), [&](const JsonValue::Member& m) {
    return std::find(drop.begin(), drop.end(), m.first) != drop.end();
  });
  for (auto& m : extra) v->Add(m.first, std::move(m.second));
  return WriteJson(*v);
}

// The three types stand for different branches: a JSON document kept whole, a text wrapped with a
// time, and a free URI. The file "{}" is accepted by each of them, so the test can look at the
// type and subject alone.
TEST(GenerateStatementTest, EveryStatementHasTheV01TypeAndOneSha256Subject) {
  for (const char* type : {"spdxjson", "custom", "https://example.test/p/v1"}) {
    SCOPED_TRACE(type);
    auto s = Generate(type, "{}");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->GetType(), "https://in-toto.io/Statement/v0.1");
    ASSERT_EQ(s->GetSubject().size(), 1);
    EXPECT_EQ(s->GetSubject()[0].name(), kRepo);
    ASSERT_EQ(s->GetSubject()[0].digest().size(), 1u);
    EXPECT_EQ(s->GetSubject()[0].digest().at("sha256"), kDigest);
  }
}

// Walks the table itself, which ties it to the branches of GenerateStatement. A short name in the
// table without a branch there would be handled as a URI, get its own name as predicate type and
// fail the comparison.
TEST(GenerateStatementTest, PredicateTypesComeFromTheTable) {
  const auto& table = PredicateTypeMap();
  for (const auto& [name, uri] : table) {
    SCOPED_TRACE(name);
    // Only "link" needs a real file, since its required members are checked; the other kinds
    // accept "{}" either as an object or as plain text.
    auto s = Generate(name, name == "link" ? LinkFromInTotoRun() : "{}");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->GetPredicateType(), uri);
  }
  EXPECT_EQ(table.at("custom"), publicinstance::kCustomPredicateType);
  EXPECT_EQ(table.at("vuln"), publicinstance::kVulnPredicateType);
  EXPECT_EQ(table.at("slsaprovenance"), "https://slsa.dev/provenance/v0.2");
  EXPECT_EQ(table.at("slsaprovenance1"), "https://slsa.dev/provenance/v1");
  // A new short name changes this count, and it needs an entry in the table as well as a branch in
  // GenerateStatement.
  EXPECT_EQ(table.size(), 10u);
}

// The type is "custom" because that kind takes any content, so the failure can only come from
// reading. Digest and repository stay empty: the reader is drained before they are used.
TEST(GenerateStatementTest, ReadErrorOfThePredicateIsReturnedUnchanged) {
  FailingReader reader("disk on fire");
  StatementOptions opts;
  opts.Predicate = &reader;
  opts.Type = "custom";
  auto s = GenerateStatement(opts);
  EXPECT_THAT(ErrorOf(s), HasSubstr("disk on fire"));
}

TEST(GenerateStatementTest, LinkFromInTotoRunKeepsTheLinkMembersOnly) {
  // Adds a member the link record does not have, which must be missing from the expected text
  // because the predicate is written back from the record.
  auto s = Generate("link", Edit(LinkFromInTotoRun(), {}, {{"extra", JsonValue::Int(1)}}));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->GetPredicateType(), "https://in-toto.io/Link/v1");
  // One digest serves for both the material and the product, because the recorded command copies
  // src.txt to out.txt.
  const std::string hello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  EXPECT_EQ(PredicateOf(*s),
            R"({"_type":"link","byproducts":{"return-value":0,"stderr":"","stdout":""},)"
            R"("command":["sh","-c","cp src.txt out.txt"],"environment":{},)"
            R"("materials":{"src.txt":{"sha256":")" +
                hello +
                R"("}},"name":"build",)"
                R"("products":{"out.txt":{"sha256":")" +
                hello + R"("}}})");
}

// The prefix shows which step failed: "link statement:" comes from the check for required members,
// "unmarshal Link statement:" from parsing, from the object check or from reading the members into
// the record.
TEST(GenerateStatementTest, LinkFailures) {
  const std::string link = LinkFromInTotoRun();
  struct Case {
    const char* name;
    std::string predicate;
    const char* error;
  };
  const Case cases[] = {
      {"byproducts_missing", Edit(link, {"byproducts"}),
       "link statement: required field byproducts missing"},
      // The first missing member in the listed order is named.
      {"first_missing_named", Edit(link, {"environment", "byproducts", "name"}),
       "link statement: required field name missing"},
      {"everything_missing", "{}", "link statement: required field _type missing"},
      {"command_not_a_list", Edit(link, {"command"}, {{"command", JsonValue::String("make")}}),
       "unmarshal Link statement: json: cannot read string into member \"command\""},
      {"material_hashes_must_be_texts",
       Edit(link, {"materials"}, {{"materials", *ParseJson(R"({"a":{"sha256":1}})")}}),
       "unmarshal Link statement: json: cannot read number 1 into member \"materials\""},
      {"not_json", "not json", "unmarshal Link statement: "},
      {"not_an_object", "[]", "unmarshal Link statement: json: cannot read array as object"},
  };
  // Only the start of the message is compared, so the JSON parser's own wording for broken input
  // is not fixed by this test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ErrorOf(Generate("link", c.predicate)), StartsWith(c.error));
  }
}

// A v0.2 provenance with members the format does not have, at several depths.
constexpr char kProvenanceV02[] = R"({
  "builder": {"id": "https://ci.example/builder", "extra": true},
  "buildType": "https://ci.example/type",
  "invocation": {
    "configSource": {"uri": "git+https://git.example/app", "digest": {"sha1": "abc"},
                     "entryPoint": "build.yml", "ref": "main"},
    "parameters": {"n": 1.50, "list": [1, "x"]},
    "environment": {"arch": "arm64"}
  },
  "buildConfig": {"steps": [{"command": ["make"]}]},
  "metadata": {"buildInvocationId": "run-7", "buildStartedOn": "2026-06-16T21:14:21+02:00",
               "completeness": {"parameters": true, "other": 1}, "reproducible": false},
  "materials": [{"uri": "pkg:deb/zlib", "digest": {"sha256": "ff"}, "note": "x"}],
  "vendor": {"anything": 1}
})";

// Gone from the input are "extra", "ref", "other", "note" and "vendor", at their various depths,
// while the free-form contents of "parameters", "environment" and "buildConfig" remain. The
// protobuf mapping also rewrites values: 21:14:21+02:00 becomes 19:14:21Z, and "reproducible" is
// left out because false is the field's default. The number 1.50 comes back as 1.5.
constexpr char kProvenanceV02Written[] =
    R"({"buildConfig":{"steps":[{"command":["make"]}]},)"
    R"("buildType":"https://ci.example/type","builder":{"id":"https://ci.example/builder"},)"
    R"("invocation":{"configSource":{"digest":{"sha1":"abc"},"entryPoint":"build.yml",)"
    R"("uri":"git+https://git.example/app"},"environment":{"arch":"arm64"},)"
    R"("parameters":{"list":[1,"x"],"n":1.5}},)"
    R"("materials":[{"digest":{"sha256":"ff"},"uri":"pkg:deb/zlib"}],)"
    R"("metadata":{"buildInvocationId":"run-7","buildStartedOn":"2026-06-16T19:14:21Z",)"
    R"("completeness":{"parameters":true}}})";

// Both short names share one branch, so the predicate type and the written predicate must be
// identical for them.
TEST(GenerateStatementTest, ProvenanceV02DropsUnknownMembersUnderBothShortNames) {
  for (const char* type : {"slsaprovenance", "slsaprovenance02"}) {
    SCOPED_TRACE(type);
    auto s = Generate(type, kProvenanceV02);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->GetPredicateType(), "https://slsa.dev/provenance/v0.2");
    EXPECT_EQ(PredicateOf(*s), kProvenanceV02Written);
  }
}

// The URI itself is not a short name: the custom road keeps the file as it is.
TEST(GenerateStatementTest, ProvenanceV02UriAsTypeTakesTheCustomRoad) {
  auto s = Generate("https://slsa.dev/provenance/v0.2", kProvenanceV02);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->GetPredicateType(), "https://slsa.dev/provenance/v0.2");
  // Shows that no protobuf message is involved: members unknown to the format survive, and the
  // start time keeps its +02:00 offset instead of being turned into UTC.
  const std::string p = PredicateOf(*s);
  EXPECT_THAT(p, HasSubstr(R"("vendor":{"anything":1})"));
  EXPECT_THAT(p, HasSubstr(R"("ref":"main")"));
  EXPECT_THAT(p, HasSubstr(R"("buildStartedOn":"2026-06-16T21:14:21+02:00")"));
}

// The rename must happen before the protobuf mapping reads the text; otherwise "invocationID"
// would be dropped as unknown, and run-9 would be lost together with "bogus", "x" and the two
// "extra" members.
TEST(GenerateStatementTest, ProvenanceV1RenamesInvocationIDAndDropsUnknownMembers) {
  const char* in = R"({
    "buildDefinition": {"buildType": "https://ci.example/v1", "externalParameters": {"ref": "main"},
                        "resolvedDependencies": [{"uri": "git+https://git.example/app",
                                                  "digest": {"gitCommit": "abc"}, "x": 1}]},
    "runDetails": {"builder": {"id": "https://ci.example/b", "version": {"ci": "1.2"}},
                   "metadata": {"invocationID": "run-9", "startedOn": "2026-06-16T19:14:21Z",
                                "bogus": 1},
                   "extra": []},
    "extra": {}
  })";
  auto s = Generate("slsaprovenance1", in);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->GetPredicateType(), "https://slsa.dev/provenance/v1");
  EXPECT_EQ(PredicateOf(*s),
            R"({"buildDefinition":{"buildType":"https://ci.example/v1",)"
            R"("externalParameters":{"ref":"main"},"resolvedDependencies":[{"digest":)"
            R"({"gitCommit":"abc"},"uri":"git+https://git.example/app"}]},)"
            R"("runDetails":{"builder":{"id":"https://ci.example/b","version":{"ci":"1.2"}},)"
            R"("metadata":{"invocationId":"run-9","startedOn":"2026-06-16T19:14:21Z"}}})");

  // Both spellings: the renamed member's value wins, once.
  auto both = Generate("slsaprovenance1",
                       R"({"runDetails":{"metadata":{"invocationId":"a","invocationID":"b"}}})");
  ASSERT_TRUE(both.has_value()) << both.error().message();
  // Traced through the code: "b" is copied from invocationID, both spellings are erased, and "b"
  // is added again as invocationId, so "a" does not appear.
  EXPECT_EQ(PredicateOf(*both), R"({"runDetails":{"metadata":{"invocationId":"b"}}})");
}

// The v1 kind parses the file itself for the rename, so broken JSON fails there with the "raw
// payload" prefix, while v0.2 reports "provenance predicate". A numeric invocationID passes the
// rename untouched and is refused later by the protobuf mapping, which wants a string.
TEST(GenerateStatementTest, ProvenanceFailures) {
  struct Case {
    const char* type;
    const char* predicate;
    const char* error;
  };
  const Case cases[] = {
      {"slsaprovenance", "not json", "provenance predicate: "},
      {"slsaprovenance", "[1]", "provenance predicate: json: cannot read array as object"},
      {"slsaprovenance02", R"({"buildType":7})",
       "unmarshal Provenance predicate: parsing dev.bramwick.slsa.v02.Provenance from JSON: "
       "buildType: expected a string"},
      {"slsaprovenance", R"({"metadata":{"buildStartedOn":"yesterday"}})",
       "unmarshal Provenance predicate: "},
      {"slsaprovenance1", "not json", "unmarshal raw payload to map: "},
      {"slsaprovenance1", "\"text\"", "unmarshal raw payload to map: json: cannot read string"},
      {"slsaprovenance1", R"({"runDetails":{"metadata":{"invocationID":5}}})",
       "unmarshal Provenance predicate: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.predicate);
    EXPECT_THAT(ErrorOf(Generate(c.type, c.predicate)), StartsWith(c.error));
  }
}

std::function<ClockTime()> FixedClock(std::chrono::seconds offset) {
  // 2026-06-16T19:14:21.75Z; the fraction is not written.
  return [offset] {
    // The 750 milliseconds tell cutting from rounding: rounding to the nearest second would give
    // 22 instead of 21.
    return ClockTime{
        std::chrono::system_clock::time_point(seconds(1781637261)) + std::chrono::milliseconds(750),
        offset};
  };
}

TEST(GenerateStatementTest, CustomWrapsAnyFileWithTheClocksTime) {
  struct Case {
    const char* name;
    std::string file;
    std::chrono::seconds offset;
    std::string want;
  };
  // The offsets move only the displayed time: minus 12600 seconds turns 19:14:21 into
  // 15:44:21-03:30, and plus nine hours passes midnight into the next day. The byte 0xff is not
  // valid UTF-8 and comes out as the replacement character. Its literal is split because the "b"
  // would otherwise be read as part of the hex escape, and the length 3 is given explicitly.
  const Case cases[] = {
      {"text_utc", "not json <&>\n", seconds(0),
       R"({"Data":"not json <&>\n","Timestamp":"2026-06-16T19:14:21Z"})"},
      {"json_is_still_data", R"({"a":1})", seconds(-(3 * 3600 + 1800)),
       R"({"Data":"{\"a\":1}","Timestamp":"2026-06-16T15:44:21-03:30"})"},
      {"east_of_utc", "", seconds(9 * 3600),
       R"({"Data":"","Timestamp":"2026-06-17T04:14:21+09:00"})"},
      {"bytes_that_are_not_utf8",
       std::string("a\xff"
                   "b",
                   3),
       seconds(0),
       R"({"Data":"a)"
       "\xef\xbf\xbd"
       R"(b","Timestamp":"2026-06-16T19:14:21Z"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Generate("custom", c.file, FixedClock(c.offset));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->GetPredicateType(), publicinstance::kCustomPredicateType);
    EXPECT_EQ(PredicateOf(*s), c.want);
  }
}

TEST(GenerateStatementTest, CustomWithoutClockUsesTheSystemClock) {
  // Floored because the timestamp has whole seconds: a statement made at 10.9 is stamped 10, which
  // would be earlier than an unfloored reading of 10.8. The later reading needs no such step.
  const auto before = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  auto s = Generate("custom", "x");
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  const auto& fields = s->GetPredicate().fields();
  // Ends the test if the member is absent, since at() below needs the key to exist.
  ASSERT_TRUE(fields.contains("Timestamp"));
  auto t = ParseRfc3339Time(fields.at("Timestamp").string_value());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_GE(*t, before);
  EXPECT_LE(*t, after);
}

TEST(GenerateStatementTest, OtherPredicateTypeUrisTakeTheFileAsItIs) {
  const std::string uri = "https://example.test/p/v1";
  struct Case {
    const char* file;
    const char* want;  // nullptr: fails with `error`
    const char* error = "";
  };
  // A repeated member is replaced, not merged: of the two "a" objects only {"y":2} is left. The
  // number 1e400 is valid JSON but beyond the double range, so for that case the test asks only
  // that the message contain the number.
  const Case cases[] = {
      {R"({"b":[1.50,null],"a":{"x":"<"},"a":{"y":2}})", R"({"a":{"y":2},"b":[1.5,null]})"},
      {"null", "{}"},
      {"not json", nullptr, "invalid JSON payload for predicate type https://example.test/p/v1: "},
      {"[1]", nullptr,
       "invalid JSON payload for predicate type https://example.test/p/v1: json: cannot read "
       "array as object"},
      {R"({"n":1e400})", nullptr, "1e400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto s = Generate(uri, c.file);
    if (c.want == nullptr) {
      EXPECT_THAT(ErrorOf(s), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->GetPredicateType(), uri);
    EXPECT_EQ(PredicateOf(*s), c.want);
  }
}

// The same file goes through the three kinds, which shows that its content is not checked against
// the named format. The number 10 is held as a double and still written without a fraction.
TEST(GenerateStatementTest, DocumentKindsTakeTheFileAsItIs) {
  for (const char* type : {"spdxjson", "cyclonedx", "openvex"}) {
    SCOPED_TRACE(type);
    auto s = Generate(type, R"({"spdxVersion":"SPDX-2.3","n":10,"z":{}})");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(PredicateOf(*s), R"({"n":10,"spdxVersion":"SPDX-2.3","z":{}})");
    EXPECT_FALSE(s->LegacyPredicate.has_value());
    auto null_file = Generate(type, "null");
    ASSERT_TRUE(null_file.has_value());
    EXPECT_TRUE(null_file->Message.has_predicate());
    EXPECT_EQ(PredicateOf(*null_file), "{}");
    EXPECT_THAT(ErrorOf(Generate(type, "{")), HasSubstr("byte offset"));
    // Compared in full, because these kinds add no prefix of their own to the error.
    EXPECT_EQ(ErrorOf(Generate(type, "true")), "json: cannot read bool as object");
  }
}

// The text is not JSON and would fail in the kinds that parse it; here it must arrive byte for
// byte in LegacyPredicate.
TEST(GenerateStatementTest, SpdxTextBecomesTheLegacyPredicate) {
  const std::string doc = "SPDXVersion: SPDX-2.3\nDataLicense: CC0-1.0\n";
  auto s = Generate("spdx", doc);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->LegacyPredicate, doc);
  EXPECT_FALSE(s->Message.has_predicate());
  EXPECT_EQ(s->GetPredicateType(), "https://spdx.dev/Document");
}

TEST(GenerateStatementTest, VulnKeepsTheRecordsMembersAllOfThem) {
  struct Case {
    const char* name;
    const char* file;
    const char* want;  // nullptr: fails with `error`
    const char* error = "";
  };
  // Unknown members ("x", "y", "extra") vanish, but "result" is kept with its inner content. Times
  // keep their fraction and offset, as in 21:14:21.5+02:00, because this kind goes through a
  // record and not through the protobuf mapping. An empty file yields every member: empty strings,
  // null for "parameters" and "result", and year 1 for the times.
  const Case cases[] = {
      {"full_with_extras",
       R"({"invocation":{"parameters":["--all"],"uri":"https://ci.example/run/1",)"
       R"("event_id":"42","builder.id":"ci","x":1},)"
       R"("scanner":{"uri":"pkg:scanner","version":"0.9","db":{"uri":"pkg:db","version":"7",)"
       R"("y":2},"result":{"matches":[{"id":"CVE-1"}]}},)"
       R"("metadata":{"scanStartedOn":"2026-06-16T21:14:21.5+02:00",)"
       R"("scanFinishedOn":"2026-06-16T19:15:00Z"},"extra":true})",
       R"({"invocation":{"builder.id":"ci","event_id":"42","parameters":["--all"],)"
       R"("uri":"https://ci.example/run/1"},)"
       R"("metadata":{"scanFinishedOn":"2026-06-16T19:15:00Z",)"
       R"("scanStartedOn":"2026-06-16T21:14:21.5+02:00"},)"
       R"("scanner":{"db":{"uri":"pkg:db","version":"7"},"result":{"matches":[{"id":"CVE-1"}]},)"
       R"("uri":"pkg:scanner","version":"0.9"}})"},
      {"empty_gets_every_member", "{}",
       R"({"invocation":{"builder.id":"","event_id":"","parameters":null,"uri":""},)"
       R"("metadata":{"scanFinishedOn":"0001-01-01T00:00:00Z",)"
       R"("scanStartedOn":"0001-01-01T00:00:00Z"},)"
       R"("scanner":{"db":{"uri":"","version":""},"result":null,"uri":"","version":""}})"},
      {"member_names_fold_case", R"({"Scanner":{"URI":"u"}})", nullptr},
      {"bad_time", R"({"metadata":{"scanStartedOn":"June"}})", nullptr,
       "json: member \"scanStartedOn\": invalid RFC 3339 time"},
      {"wrong_type", R"({"scanner":{"version":1}})", nullptr,
       "json: cannot read number 1 into member \"version\""},
      {"not_json", "{", nullptr, "byte offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Generate("vuln", c.file);
    // An entry counts as a failure case only if it also has an error text. With neither a wanted
    // text nor an error, as in member_names_fold_case, generation must succeed and the check at
    // the end of the loop applies.
    if (c.want == nullptr && c.error[0] != '\0') {
      EXPECT_THAT(ErrorOf(s), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->GetPredicateType(), publicinstance::kVulnPredicateType);
    if (c.want != nullptr) {
      EXPECT_EQ(PredicateOf(*s), c.want);
    } else {
      // The input spells the member "URI" inside "Scanner"; finding it in lower case shows that
      // names are matched without regard to case and written in the record's own spelling.
      EXPECT_THAT(PredicateOf(*s), HasSubstr(R"("uri":"u")"));
    }
  }
}

}  // namespace
}  // namespace varnel::attestation
