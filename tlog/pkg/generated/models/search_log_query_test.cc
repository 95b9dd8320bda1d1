/*
 * Checks a log search from reading through validation to writing. Queries come from setters or
 * JSON text, and results are compared as exact JSON or exact error messages, so member order,
 * escaping and wording all count. Entries get extra cases, since their concrete type is chosen by
 * "kind" and their errors gain a position in the list.
 */
#include "tlog/pkg/generated/models/search_log_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::models {
namespace {

const std::string kUUID64(64, 'a');

TEST(SearchLogQueryTest, MixedKindEntriesRoundTrip) {
  auto h = std::make_shared<Hashedpeltod>();
  h->APIVersion = "0.0.1";
  h->Spec = JsonValue::Object({{"data", JsonValue::Object()}});
  auto d = std::make_shared<DSSE>();
  d->APIVersion = "0.0.1";
  d->Spec = JsonValue::Object({{"proposedContent", JsonValue::String("<x>")}});
  SearchLogQuery q;
  q.SetEntries(std::vector<ProposedEntryPtr>{h, d});
  const std::string json = q.MarshalJSON().value();
  // "kind" comes after the entry's own members, and < and > inside a spec are escaped too.
  EXPECT_EQ(json,
            R"({"entryUUIDs":null,"logIndexes":null,"entries":[)"
            R"({"apiVersion":"0.0.1","spec":{"data":{}},"kind":"hashedpeltod"},)"
            R"({"apiVersion":"0.0.1","spec":{"proposedContent":"\u003cx\u003e"},"kind":"dsse"}]})");
  EXPECT_TRUE(q.Validate());

  SearchLogQuery back;
  ASSERT_TRUE(back.UnmarshalJSON(json));
  ASSERT_TRUE(back.Entries().has_value());
  ASSERT_EQ(back.Entries()->size(), 2u);
  EXPECT_NE(dynamic_cast<Hashedpeltod*>((*back.Entries())[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<DSSE*>((*back.Entries())[1].get()), nullptr);
  EXPECT_FALSE(back.EntryUUIDs.has_value());
  EXPECT_FALSE(back.LogIndexes.has_value());
  EXPECT_EQ(back.MarshalBinary().value(), json);
}

TEST(SearchLogQueryTest, Reading) {
  SearchLogQuery q;
  // Each successful read replaces the whole query, so the entryUUIDs of the first text are gone
  // after the second.
  for (const char* ok : {R"({"entryUUIDs":["a"]})", R"({"entries":null})"}) {
    ASSERT_TRUE(q.UnmarshalJSON(ok)) << ok;
    EXPECT_FALSE(q.Entries().has_value());
  }
  ASSERT_TRUE(q.UnmarshalJSON(R"({"logIndexes":[null,5]})"));
  EXPECT_EQ(q.LogIndexes->size(), 2u);
  EXPECT_FALSE(q.UnmarshalJSON(R"({"entries":{}})"));
  auto st = q.UnmarshalJSON(R"({"entries":[{"kind":"what"}]})");
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorCode(st.error()), 422);
  EXPECT_EQ(st.error().message(), "invalid kind value: \"what\"");
  EXPECT_EQ(q.LogIndexes->size(), 2u);  // unchanged by the failed reads
}

TEST(SearchLogQueryTest, Validation) {
  struct Case {
    const char* name;
    std::string json;
    std::string message;  // empty: valid
  };
  auto uuids = [](int n, std::string u) {
    std::string out = R"({"entryUUIDs":[)";
    // A comma goes before each item but the first: two items x give ["x","x"]. The text is not
    // escaped, so it must hold no quotes or backslashes.
    for (int i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + u + "\"";
    return out + "]}";
  };
  // Too many items hides the item checks: eleven bad UUIDs give only the count message. Among
  // items, checking ends at the first bad one, so "x" at index 1 is reported and "y" is not. 72
  // digits lies between the two accepted lengths.
  const Case cases[] = {
      {"ten uuids", uuids(10, kUUID64), ""},
      {"eleven uuids", uuids(11, "bad"), "entryUUIDs in body should have at most 10 items"},
      {"no uuids", R"({"entryUUIDs":[]})", "entryUUIDs in body should have at least 1 items"},
      {"80 digits", uuids(1, std::string(80, 'f')), ""},
      {"72 digits", uuids(1, std::string(72, 'f')),
       "entryUUIDs.0 in body should match '^([0-9a-fA-F]{64}|[0-9a-fA-F]{80})$'"},
      {"second bad", R"({"entryUUIDs":[")" + kUUID64 + R"(","x","y"]})",
       "entryUUIDs.1 in body should match '^([0-9a-fA-F]{64}|[0-9a-fA-F]{80})$'"},
      {"null and 5", R"({"logIndexes":[null,5]})", ""},
      {"minus one", R"({"logIndexes":[-1]})",
       "logIndexes.0 in body should be greater than or equal to 0"},
      {"entry without apiVersion", R"({"entries":[{"kind":"dsse","spec":{}}]})",
       "entries.0.apiVersion in body is required"},
  };
  for (const auto& c : cases) {
    SearchLogQuery q;
    ASSERT_TRUE(q.UnmarshalJSON(c.json)) << c.name;
    auto st = q.Validate();
    if (c.message.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    // An entry's failure is already a list with its own heading, so the heading appears twice.
    // Wrapping the literal in std::string compares text; two char pointers would compare
    // addresses.
    EXPECT_EQ(st.error().message(), "validation failure list:\n" +
                                        (c.name == std::string("entry without apiVersion")
                                             ? "validation failure list:\n" + c.message
                                             : c.message))
        << c.name;
  }
}

TEST(SearchLogQueryTest, EntryErrorsArePrefixed) {
  SearchLogQuery q;
  ASSERT_TRUE(q.UnmarshalJSON(R"({"entries":[{"kind":"dsse","spec":{}}]})"));
  auto st = q.Validate();
  ASSERT_FALSE(st);
  const auto* f = st.error().As<FieldError>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "entries.0.apiVersion");
  EXPECT_EQ(f->code, 602);
  // ContextValidate accepts the query that Validate just rejected: it does not report the missing
  // apiVersion.
  EXPECT_TRUE(q.ContextValidate());
}

TEST(SearchLogQueryTest, BaseEntryInAQueryReadsBack) {
  SearchLogQuery q;
  // The base kind is accepted where an unknown kind such as "what" is refused, and it is written
  // without the unset apiVersion and spec.
  ASSERT_TRUE(q.UnmarshalBinary(R"({"entries":[{"kind":"ProposedEntry"}]})"));
  const std::string written = q.MarshalBinary().value();
  EXPECT_EQ(written,
            R"({"entryUUIDs":null,"logIndexes":null,"entries":[{"kind":"ProposedEntry"}]})");
  SearchLogQuery again;
  ASSERT_TRUE(again.UnmarshalBinary(written));
  EXPECT_EQ(again.MarshalBinary().value(), written);
}

}  // namespace
}  // namespace varnel::models
