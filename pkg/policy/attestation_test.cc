/*
 * Checks the policy document made from an attestation, from generated statements through to the
 * final JSON text. Statement() produces a statement with the real generator, Wrap() puts it in an
 * envelope, and AttestationToPayloadJSON takes it apart again. Tables of cases cover matching
 * types, types that do not match and each stage of failure, and a last test has Python read a
 * typed document. Expected texts are compared character by character, so member order, escaping
 * and omitted members all count.
 */
#include "pkg/policy/attestation.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "pkg/varnel/attestation/generate.h"
#include "pkg/varnel/attestation/predicate_types.h"
#include "testing/tool.h"

namespace varnel::policy {
namespace {

using testing::HasSubstr;

// A verified attestation as the verifier hands it over: its DSSE envelope.
struct Envelope {
  // Held as a Result so that a case can also stand for an attestation whose payload cannot be
  // read.
  Result<std::string> payload;
  Result<std::string> Payload() const { return payload; }
};

// Base64 text has no characters that JSON must escape, so it can be joined into the string
// directly. The signature entry is filler: the code under test reads only the payload member.
Envelope Wrap(std::string_view statement) {
  return Envelope{R"({"payloadType":"application/vnd.in-toto+json","payload":")" +
                  Base64Encode(statement) + R"(","signatures":[{"keyid":"","sig":"AA=="}]})"};
}

// The digest, repository and clock are fixed, so the subject is the same in all generated
// statements and matches kHeader.
std::string Statement(std::string type, std::string predicate) {
  StringReader reader(predicate);
  auto s = attestation::GenerateStatement(
      {.Predicate = &reader,
       .Type = std::move(type),
       .Digest = "a1b2c3",
       .Repo = "registry.example/app",
       .Clock = [] {
         // The same instant as the start times in kProvenance and kVuln. A fixed clock keeps the
         // output from depending on when the test runs.
         return attestation::ClockTime{
             std::chrono::system_clock::time_point(std::chrono::seconds(1781637261)), {}};
       }});
  EXPECT_TRUE(s.has_value()) << s.error().message();
  // The expectations above and below do not stop the function, so a failed generation falls back
  // to empty text instead of reading a missing value.
  auto text = s ? s->MarshalJSON() : Result<std::string>("");
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Members without the surrounding braces, so that a case can add "{" in front and its predicate
// behind. %s marks the place of the predicate type and is filled by Header, not by printf.
constexpr char kHeader[] =
    R"("_type":"https://in-toto.io/Statement/v0.1","predicateType":"%s",)"
    R"("subject":[{"name":"registry.example/app","digest":{"sha256":"a1b2c3"}}])";

std::string Header(std::string_view predicate_type) {
  std::string h = kHeader;
  return h.replace(h.find("%s"), 2, predicate_type);
}

constexpr char kLink[] =
    R"({"_type":"link","name":"build","materials":{"a.c":{"sha256":"aa"}},"products":{},)"
    R"("byproducts":{"return-value":0,"stdout":"<ok>"},"command":["cc","a.c"],"environment":{}})";

// Leaves out configSource and completeness; the typed document adds both as empty objects, which
// sets it apart from the statement's own form.
constexpr char kProvenance[] =
    R"({"builder":{"id":"https://ci.example/b"},"buildType":"https://ci.example/t",)"
    R"("invocation":{"parameters":{"n":2}},"metadata":{"buildStartedOn":"2026-06-16T19:14:21Z"},)"
    R"("materials":[{"uri":"git+https://git.example/app","digest":{"sha1":"ab"}}]})";

// Has no invocation, so the expected document shows the record filling one in with null parameters
// and empty strings.
constexpr char kVuln[] =
    R"({"scanner":{"uri":"pkg:s","version":"1","db":{"uri":"pkg:db","version":"2"},)"
    R"("result":{"ok":true}},"metadata":{"scanStartedOn":"2026-06-16T19:14:21Z",)"
    R"("scanFinishedOn":"2026-06-16T19:15:21Z"}})";

TEST(AttestationToPayloadJSONTest, DocumentsByTheTextAskedFor) {
  const std::string custom = Statement("custom", "data");
  const std::string link = Statement("link", kLink);
  const std::string spdx = Statement("spdxjson", R"({"spdxVersion":"SPDX-2.3","b":1,"a":[]})");
  const std::string cdx = Statement("cyclonedx", R"({"bomFormat":"CycloneDX"})");
  const std::string vuln = Statement("vuln", kVuln);
  const std::string slsa = Statement("slsaprovenance", kProvenance);
  const std::string slsa1 = Statement("slsaprovenance1", R"({"buildDefinition":{}})");
  const std::string vex = Statement("openvex", R"({"@context":"https://openvex.dev/ns/v0.2.0"})");
  const std::string uri = Statement("https://example.test/p/v1", R"({"k":"v"})");
  const auto& table = attestation::PredicateTypeMap();

  struct Case {
    const char* asked;
    std::string statement;
    std::string want;
  };
  // Where the same variable is both input and expected text, the case requires that parsing the
  // statement and writing it again changes nothing. The other rows spell out how the typed record
  // reshapes the input.
  const Case cases[] = {
      {"custom", custom, custom},
      {"link", link,
       "{" + Header(table.at("link")) +
           R"(,"predicate":{"_type":"link","name":"build","materials":{"a.c":{"sha256":"aa"}},)"
           R"("products":{},"byproducts":{"return-value":0,"stdout":"\u003cok\u003e"},)"
           R"("command":["cc","a.c"],"environment":{}}})"},
      {"spdx", spdx,
       "{" + Header(table.at("spdx")) + R"(,"predicate":{"a":[],"b":1,"spdxVersion":"SPDX-2.3"}})"},
      {"spdxjson", spdx,
       "{" + Header(table.at("spdx")) + R"(,"predicate":{"a":[],"b":1,"spdxVersion":"SPDX-2.3"}})"},
      {"cyclonedx", cdx,
       "{" + Header(table.at("cyclonedx")) + R"(,"predicate":{"bomFormat":"CycloneDX"}})"},
      // "type", not "_type": the statement's type is not carried over.
      {"vuln", vuln,
       R"({"subject":[{"name":"registry.example/app","digest":{"sha256":"a1b2c3"}}],)"
       R"("predicateType":")" +
           table.at("vuln") +
           R"(","predicate":{"invocation":{"parameters":null,"uri":"","event_id":"",)"
           R"("builder.id":""},"scanner":{"uri":"pkg:s","version":"1","db":{"uri":"pkg:db",)"
           R"("version":"2"},"result":{"ok":true}},"metadata":{"scanStartedOn":)"
           R"("2026-06-16T19:14:21Z","scanFinishedOn":"2026-06-16T19:15:21Z"}}})"},
      // The same statements: the typed form for one name, the statement's own
      // serialisation for the other.
      {"slsaprovenance", slsa,
       "{" + Header(table.at("slsaprovenance")) +
           R"(,"predicate":{"builder":{"id":"https://ci.example/b"},)"
           R"("buildType":"https://ci.example/t","invocation":{"configSource":{},)"
           R"("parameters":{"n":2}},"metadata":{"buildStartedOn":"2026-06-16T19:14:21Z",)"
           R"("completeness":{}},"materials":[{"uri":"git+https://git.example/app",)"
           R"("digest":{"sha1":"ab"}}]}})"},
      {"slsaprovenance02", slsa, slsa},
      {"slsaprovenance1", slsa1, slsa1},
      {"openvex", vex, vex},
      {"https://example.test/p/v1", uri, uri},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // The provider made from Wrap's result only refers to it. That temporary lives until the end
    // of this full expression, which covers the whole call.
    auto got = AttestationToPayloadJSON(Context::Background(), c.asked, Wrap(c.statement));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->JSON, c.want);
    // A short name must come back as its URI from the table, while a URI asked for directly must
    // come back as itself.
    const auto row = table.find(c.asked);
    EXPECT_EQ(got->PredicateType, row != table.end() ? row->second : c.asked);
  }
}

TEST(AttestationToPayloadJSONTest, OtherPredicateTypesGiveNoDocument) {
  const std::string custom = Statement("custom", "data");
  struct Case {
    const char* asked;
    std::string statement;
    const char* type;
  };
  // In the second row the statement carries the v0.2 provenance type and v1 is asked for: related
  // types do not match, since the texts are compared whole.
  const Case cases[] = {
      {"link", custom, "https://bramwick.dev/varnel/attestation/custom/v1"},
      {"https://slsa.dev/provenance/v1", Statement("slsaprovenance", "{}"),
       "https://slsa.dev/provenance/v0.2"},
      // A text-predicate statement reads back without its predicate type,
      // so nothing selects it.
      {"spdx", Statement("spdx", "SPDXVersion: SPDX-2.3\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    auto got = AttestationToPayloadJSON(Context::Background(), c.asked, Wrap(c.statement));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // A mismatch shows as success with empty JSON, so callers have to look at JSON and not only at
    // the error.
    EXPECT_EQ(got->JSON, "");
    EXPECT_EQ(got->PredicateType, c.type);
  }
}

TEST(AttestationToPayloadJSONTest, Failures) {
  // Written by hand with the right predicate type, so that it passes the type check and fails in
  // the typed record: "make" is a string where command is a list, as in kLink.
  const std::string link_with_text_command = "{" +
                                             Header(attestation::PredicateTypeMap().at("link")) +
                                             R"(,"predicate":{"command":"make"}})";
  // Here buildType is the number 7 where the record wants text.
  const std::string slsa_with_number_type =
      "{" + Header("https://slsa.dev/provenance/v0.2") + R"(,"predicate":{"buildType":7}})";
  // "June" is a string, so the kind is right, but it does not parse as an RFC 3339 time.
  const std::string vuln_with_bad_time = "{" + Header(attestation::PredicateTypeMap().at("vuln")) +
                                         R"(,"predicate":{"metadata":{"scanStartedOn":"June"}}})";
  struct Case {
    const char* name;
    const char* asked;
    Envelope envelope;
    const char* error;
  };
  // The rows follow the order of the steps in the code. The first one can wrap a bare "{}" because
  // the missing type is reported before the payload is read.
  const Case cases[] = {
      {"empty_type", "", Wrap("{}"), "missing predicate type"},
      {"payload_unreadable", "custom", Envelope{Fail(Error::New("layer gone"))},
       "getting payload: layer gone"},
      {"envelope_not_json", "custom", Envelope{std::string("{secret")},
       "unmarshaling payload data"},
      {"envelope_not_object", "custom", Envelope{std::string("[]")}, "unmarshaling payload data"},
      {"payload_missing", "custom", Envelope{std::string(R"({"payloadType":"x"})")},
       "could not find payload in payload data"},
      {"payload_a_number", "custom", Envelope{std::string(R"({"payload":12})")},
       "invalid payload: payload field is not a string (got number)"},
      {"payload_not_base64", "custom", Envelope{std::string(R"({"payload":"%%%"})")},
       "decoding payload: "},
      {"statement_without_predicate", "custom", Wrap(R"({"_type":"t","x":1})"),
       "unmarshal in-toto statement: could not parse statement, could not find predicate"},
      {"link_record", "link", Wrap(link_with_text_command),
       "unmarshaling LinkStatement: json: cannot read string into member \"command\""},
      {"slsa_record", "slsaprovenance", Wrap(slsa_with_number_type),
       "unmarshaling ProvenanceStatementSLSA02): json: cannot read number 7 into member "
       "\"buildType\""},
      {"vuln_record", "vuln", Wrap(vuln_with_bad_time),
       "unmarshaling VarnelVulnStatement: json: member \"scanStartedOn\": invalid RFC 3339"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = AttestationToPayloadJSON(Context::Background(), c.asked, c.envelope);
    ASSERT_FALSE(got.has_value());
    // A prefix match lets a row leave the tail open, as "decoding payload: " does for the
    // decoder's own wording.
    EXPECT_THAT(got.error().message(), testing::StartsWith(c.error));
  }
  // One text for every unreadable envelope, without the parser's detail.
  auto bad =
      AttestationToPayloadJSON(Context::Background(), "custom", Envelope{std::string("{secret")});
  ASSERT_FALSE(bad.has_value());
  // The comparison must be exact here: the prefix check in the loop would also accept a message
  // that went on to quote "{secret".
  EXPECT_EQ(bad.error().message(), "unmarshaling payload data");
}

// The typed form is what an independent JSON reader sees: valid JSON with the
// record's members.
TEST(AttestationToPayloadJSONTest, TypedDocumentReadsInPython) {
  auto got =
      AttestationToPayloadJSON(Context::Background(), "link", Wrap(Statement("link", kLink)));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Python dictionaries keep the order in which json.load met the keys, so printing the key lists
  // checks the order of members as well as their names.
  ToolResult r = RunTool("/usr/bin/python3",
                         {"-c",
                          "import json,sys; d=json.load(sys.stdin); "
                          "print(list(d), list(d['predicate']), d['predicate']['byproducts'])"},
                         got->JSON);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out,
            "['_type', 'predicateType', 'subject', 'predicate'] ['_type', 'name', 'materials', "
            "'products', 'byproducts', 'command', 'environment'] {'return-value': 0, 'stdout': "
            "'<ok>'}\n");
}

}  // namespace
}  // namespace varnel::policy
