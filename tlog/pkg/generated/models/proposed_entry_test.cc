/*
 * Checks how proposed entries are read by kind, validated and written back. Most tests pass JSON
 * text through UnmarshalProposedEntry and compare the envelope's kind, its exact JSON or the
 * error's code and message; others fill an envelope directly to reach Validate or the typed spec.
 * Exact strings are compared because member order, number text and HTML escaping are part of the
 * written form. Reading and validation are tested apart, since reading accepts entries that
 * Validate would refuse.
 */
#include "tlog/pkg/generated/models/proposed_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlog/pkg/generated/models/hashedpeltod_v001_schema.h"

namespace varnel::models {
namespace {

TEST(ProposedEntryTest, ReadsByKindAndWritesInFrameOrder) {
  auto entry = UnmarshalProposedEntry(R"({"kind":"tuf","apiVersion":"0.0.1","spec":{}})");
  ASSERT_TRUE(entry) << entry.error().message();
  // The cast proves that the reader built the type for this kind, not just an entry that reports
  // its name.
  auto* tuf = dynamic_cast<TUF*>(entry->get());
  ASSERT_NE(tuf, nullptr);
  EXPECT_EQ(tuf->Kind(), "tuf");
  EXPECT_EQ(tuf->MarshalJSON().value(), R"({"apiVersion":"0.0.1","spec":{},"kind":"tuf"})");
  EXPECT_TRUE(tuf->Validate());
  EXPECT_TRUE(tuf->ContextValidate());
}

// Names are sorted at every depth, so a comes before z and b before y. Numbers keep their
// spelling: 1.0 and 1e2 aren't normalized.
TEST(ProposedEntryTest, UntypedSpecIsSortedAndKeepsNumberText) {
  auto entry = UnmarshalProposedEntry(
      R"({"apiVersion":"0.0.1","kind":"rpm","spec":{"z":1.0,"a":{"y":[1e2,"<&>"],"b":null}}})");
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->MarshalJSON().value(),
            R"({"apiVersion":"0.0.1","spec":{"a":{"b":null,"y":[1e2,"\u003c\u0026\u003e"]},"z":1.0},"kind":"rpm"})");
}

TEST(ProposedEntryTest, KindErrors) {
  struct Case {
    const char* content;
    int code;
    const char* message;
  };
  // A missing kind (602) is kept apart from an unknown one (422). A document that is just null
  // reads as an object without members, hence 602.
  const Case cases[] = {
      {R"({"apiVersion":"0.0.1"})", 602, "kind in body is required"},
      {R"({"kind":null})", 602, "kind in body is required"},
      {R"({"kind":""})", 602, "kind in body is required"},
      {"null", 602, "kind in body is required"},
      {R"({"kind":"Hashedpeltod"})", 422, "invalid kind value: \"Hashedpeltod\""},
      {R"({"kind":"x\ny"})", 422, "invalid kind value: \"x\\ny\""},
  };
  for (const auto& c : cases) {
    auto entry = UnmarshalProposedEntry(c.content);
    ASSERT_FALSE(entry) << c.content;
    EXPECT_EQ(ErrorCode(entry.error()), c.code) << c.content;
    EXPECT_EQ(entry.error().message(), c.message);
  }
  // Errors of the JSON reader pass unchanged (no code of their own).
  for (const char* bad : {"", "[1]", R"({"kind":5})", "{", R"({"kind":"tuf","apiVersion":3})"}) {
    // The inputs fail at different stages: "" and "{" while parsing, the array and the numeric
    // kind while the kind is read, and the numeric apiVersion only after the tuf envelope has been
    // picked.
    auto entry = UnmarshalProposedEntry(bad);
    ASSERT_FALSE(entry) << bad;
    EXPECT_EQ(ErrorCode(entry.error()), 0) << bad;
  }
}

TEST(ProposedEntryTest, BaseEntry) {
  auto entry = UnmarshalProposedEntry(R"({"kind":"ProposedEntry","spec":"ignored"})");
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->Kind(), "ProposedEntry");
  EXPECT_TRUE((*entry)->Validate());
}

TEST(ProposedEntryTest, UnmarshalJSONChecksItsOwnKind) {
  Hashedpeltod h;
  // A marker value: it must survive the failed read below, which shows that the envelope changes
  // only on success.
  h.APIVersion = "9.9.9";
  auto st = h.UnmarshalJSON(R"({"kind":"dsse","apiVersion":"0.0.1","spec":{}})");
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorCode(st.error()), 422);
  EXPECT_EQ(*h.APIVersion, "9.9.9");
  // Read directly into an envelope, a missing kind is a mismatch with the empty text, not the
  // required error that UnmarshalProposedEntry gives.
  st = h.UnmarshalJSON(R"({"apiVersion":"0.0.1","spec":{}})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid kind value: \"\"");
  // Only the first JSON value is read.
  EXPECT_TRUE(h.UnmarshalJSON(R"({"kind":"hashedpeltod","apiVersion":"0.0.1"} trailing)"));
  EXPECT_EQ(*h.APIVersion, "0.0.1");
  EXPECT_FALSE(h.Spec.present());
  // The binary form must be one value and nothing else.
  EXPECT_FALSE(h.UnmarshalBinary(R"({"kind":"hashedpeltod"} trailing)"));
  // Built by count, because NUL bytes in a plain literal would end the text early when it is
  // converted to a string.
  const std::string nul(3, '\0');
  ASSERT_TRUE(h.UnmarshalBinary(nul + R"({"kind":"hashedpeltod","apiVersion":"1.0.0"})" + nul));
  EXPECT_EQ(*h.APIVersion, "1.0.0");
  // The cast lets the template deduce the record type, which a bare nullptr would not. No record
  // gives empty text, not the JSON null.
  EXPECT_EQ(MarshalBinary(static_cast<const Hashedpeltod*>(nullptr)).value(), "");
}

TEST(ProposedEntryTest, ApiVersionPattern) {
  // Spelled out in full because the error message quotes the whole pattern.
  const std::string pattern =
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)";
  for (const char* ok : {"0.0.1", "0.0.2", "1.2.3-rc.1+build.5"}) {
    Peltod p;
    p.APIVersion = ok;
    p.Spec = JsonValue::Object();
    EXPECT_TRUE(p.Validate()) << ok;
  }
  // In turn: a part is missing, a leading zero, a prefix letter, a trailing space, and empty text,
  // which is present and so fails the pattern instead of the required check.
  for (const char* bad : {"1.0", "01.0.0", "v1.0.0", "1.0.0 ", ""}) {
    Peltod p;
    p.APIVersion = bad;
    // An empty object counts as a present spec, so the only cause left is the apiVersion error.
    p.Spec = JsonValue::Object();
    auto st = p.Validate();
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(ErrorCode(st.error().causes()[0]), 605);
    EXPECT_EQ(st.error().causes()[0].message(), "apiVersion in body should match '" + pattern + "'");
  }
}

TEST(ProposedEntryTest, EmptyEnvelopeGivesBothErrors) {
  Intoto i;
  auto st = i.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "validation failure list:\napiVersion in body is required\nspec in body is required");
  // Looking for a FieldError in the composite gives the first cause, so the order of the checks in
  // Validate shows here.
  EXPECT_EQ(st.error().As<FieldError>()->name, "apiVersion");
}

// The envelope checks only that a spec is present, so text, a number and an empty array all pass;
// their content is for the kind's schema to judge.
TEST(ProposedEntryTest, AnySpecValuePasses) {
  for (JsonValue spec : {JsonValue::String("s"), JsonValue::Number("3"), JsonValue::Array()}) {
    Cose c;
    c.APIVersion = "0.0.1";
    c.Spec = spec;
    EXPECT_TRUE(c.Validate());
  }
  Cose c;
  // The kind is fixed by the type, so this call has no effect.
  c.SetKind("dsse");
  EXPECT_EQ(c.Kind(), "cose");
}

// Follows a typed spec through writing and reading. The members left unset in the record, such as
// the public key, don't appear in the JSON, and the bytes "sig" become c2ln.
TEST(ProposedEntryTest, TypedSpecIsWrittenInItsOwnOrder) {
  HashedpeltodV001Schema spec;
  spec.Data.emplace().Hash.emplace();
  spec.Data->Hash->Algorithm = "sha256";
  spec.Data->Hash->Value = "ab";
  spec.Signature.emplace().Content = Bytes("sig");
  Hashedpeltod h;
  h.APIVersion = "0.0.1";
  h.Spec = SpecValue::Of(spec);
  const std::string json = h.MarshalJSON().value();
  EXPECT_EQ(json,
            R"({"apiVersion":"0.0.1","spec":{"data":{"hash":{"algorithm":"sha256","value":"ab"}},)"
            R"("signature":{"content":"c2ln"}},"kind":"hashedpeltod"})");
  // Read back, the "spec" member is untyped; the kind code turns it into its record.
  auto read = UnmarshalProposedEntry(json);
  ASSERT_TRUE(read);
  auto* back = dynamic_cast<Hashedpeltod*>(read->get());
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back->Spec.untyped(), nullptr);
  // Converts the untyped JSON into the record. Without this step, typed() would give nullptr for
  // an entry that was just read.
  auto typed = back->Spec.As<HashedpeltodV001Schema>();
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Signature->Content, "sig");
  // Here the spec still holds the record itself, so As returns a copy of it without going through
  // JSON.
  EXPECT_EQ(h.Spec.As<HashedpeltodV001Schema>()->Data->Hash->Value, "ab");
}

TEST(ProposedEntryTest, Slices) {
  for (const char* empty : {"[]", "null"}) {
    auto list = UnmarshalProposedEntrySlice(empty);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
  }
  auto list = UnmarshalProposedEntrySlice(
      R"([{"kind":"dsse","apiVersion":"0.0.1","spec":{}},{"kind":"intoto","apiVersion":"0.0.2","spec":{}}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->Kind(), "dsse");
  EXPECT_EQ((*list)[1]->Kind(), "intoto");
  // The first element is fine although it lacks apiVersion and spec, because reading doesn't
  // validate. The second one's error then discards the whole list.
  auto bad = UnmarshalProposedEntrySlice(R"([{"kind":"dsse"},{"kind":"nope"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(ErrorCode(bad.error()), 422);
  EXPECT_FALSE(UnmarshalProposedEntrySlice(R"({"kind":"dsse"})"));
}

// Envelope members bind as every record's do: exact name, else without
// regard to ASCII case, the last bound member counting.
TEST(ProposedEntryTest, MembersBindAsInEveryRecord) {
  struct Case {
    std::string doc;
    std::string kind;
    std::string written;
  };
  // An exact name has no priority over a later folded one: with "kind" first and "KIND" second,
  // tuf wins. Inside an untyped spec names aren't folded, so b and B stay separate, and B sorts
  // before a in byte order.
  const std::vector<Case> cases = {
      {R"({"kind":"dsse","KIND":"tuf"})", "tuf", R"({"apiVersion":null,"spec":null,"kind":"tuf"})"},
      {R"({"KIND":"tuf","kind":"dsse"})", "dsse",
       R"({"apiVersion":null,"spec":null,"kind":"dsse"})"},
      {R"({"Kind":"rpm","APIVERSION":"1.0.0","apiversion":"0.0.1","Spec":1,"spec":2})", "rpm",
       R"({"apiVersion":"0.0.1","spec":2,"kind":"rpm"})"},
      // An untyped spec keeps only the last of repeated members.
      {R"({"kind":"tuf","spec":{"b":1,"a":2,"b":3,"B":4}})", "tuf",
       R"({"apiVersion":null,"spec":{"B":4,"a":2,"b":3},"kind":"tuf"})"},
  };
  for (const auto& c : cases) {
    auto entry = UnmarshalProposedEntry(c.doc);
    ASSERT_TRUE(entry) << c.doc << ": " << entry.error().message();
    EXPECT_EQ((*entry)->Kind(), c.kind) << c.doc;
    EXPECT_EQ((*entry)->MarshalJSON().value(), c.written) << c.doc;
  }
}

// The base entry writes what reads back as itself, also inside a query
// (fuzz reproducer 077b22656e7472696573223a5b7b226b696e64223a2250726f706f736564456e747279227d5d7d).
TEST(ProposedEntryTest, BaseEntryRoundTrips) {
  BaseProposedEntry base;
  const std::string json = base.MarshalJSON().value();
  EXPECT_EQ(json, R"({"kind":"ProposedEntry"})");
  auto again = UnmarshalProposedEntry(json);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->Kind(), "ProposedEntry");
}

}  // namespace
}  // namespace varnel::models
