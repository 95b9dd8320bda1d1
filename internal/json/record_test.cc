/*
 * Pins down how JsonRecord turns structs into JSON text and back, using small structs with a
 * description of their members. Written output is compared as whole strings, so member order,
 * escaping and omission all count; reading is checked through field values and exact error texts.
 * A description is either a static Describe() in the struct or a free JsonRecordOf overload beside
 * it, and both keep the record in a function-local static that is built on first use and then
 * shared.
 */
#include "internal/json/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnel {
namespace {

// Must stay an aggregate with Name before Count, because the tests build it by position, as in
// Inner{"x", 2}. A zero Count is omitted, so a default Inner writes as {"name":""}.
struct Inner {
  std::string Name;
  int64_t Count = 0;
  static const JsonRecord<Inner>& Describe() {
    static const JsonRecord<Inner> record(JsonLookup::kFolded, JsonField("name", &Inner::Name),
                                          JsonField("count", &Inner::Count, JsonWrite::kOmitEmpty));
    return record;
  }
};

// The order of the fields in Describe() fixes the output order, so moving one changes the strings
// the tests expect. The two optionals differ: an unset maybe is written as null, while an unset
// maybeNested is left out through kOmitEmpty.
struct Outer {
  std::string Text;
  uint32_t Small = 0;
  bool Flag = false;
  JsonBytes Data;
  Inner Nested;
  std::vector<Inner> List;
  std::map<std::string, std::string> Labels;
  std::optional<std::string> Maybe;
  std::optional<Inner> MaybeNested;
  JsonValue Any;
  static const JsonRecord<Outer>& Describe() {
    static const JsonRecord<Outer> record(
        JsonLookup::kFolded, JsonField("text", &Outer::Text), JsonField("small", &Outer::Small),
        JsonField("flag", &Outer::Flag), JsonField("data", &Outer::Data),
        JsonField("nested", &Outer::Nested), JsonField("list", &Outer::List),
        JsonField("labels", &Outer::Labels, JsonWrite::kOmitEmpty),
        JsonField("maybe", &Outer::Maybe),
        JsonField("maybeNested", &Outer::MaybeNested, JsonWrite::kOmitEmpty),
        JsonField("any", &Outer::Any, JsonWrite::kOmitEmpty));
    return record;
  }
};

TEST(JsonRecordTest, WritesMembersInDeclaredOrder) {
  Outer o;
  o.Text = "a<b";
  o.Small = 7;
  o.Flag = true;
  // The explicit length 3 keeps the leading zero byte, which would otherwise end the string at
  // once. The bytes 00 01 ff encode as AAH/ in base64.
  o.Data = JsonBytes(std::string("\x00\x01\xff", 3));
  o.Nested.Name = "n";
  o.List = {Inner{"x", 2}};
  o.Labels = {{"z", "1"}, {"a", "2"}};
  EXPECT_EQ(Outer::Describe().Marshal(o),
            R"({"text":"a\u003cb","small":7,"flag":true,"data":"AAH/","nested":{"name":"n"},)"
            R"("list":[{"name":"x","count":2}],"labels":{"a":"2","z":"1"},"maybe":null})");
  // Empty text, zero, false and the empty list are still written, because their fields lack
  // kOmitEmpty; labels, maybeNested and any have it and vanish.
  EXPECT_EQ(Outer::Describe().Marshal(Outer{}),
            R"({"text":"","small":0,"flag":false,"data":"","nested":{"name":""},"list":[],)"
            R"("maybe":null})");
}

TEST(JsonRecordTest, ReadsWhatItWrites) {
  Outer o;
  o.Text = "t";
  o.Data = JsonBytes(std::string("bytes"));
  o.Maybe = "";
  o.MaybeNested = Inner{"m", -3};
  // The keys are given as b before a and y before x, so the last check can show that untyped
  // objects are written with sorted keys while array order is kept.
  auto parsed = ParseJson(R"({"b":[1,{"y":1,"x":2}],"a":null})");
  ASSERT_TRUE(parsed);
  o.Any = *parsed;
  const std::string text = Outer::Describe().Marshal(o);
  auto back = Outer::Describe().Unmarshal(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Text, "t");
  EXPECT_EQ(back->Data, "bytes");
  EXPECT_EQ(back->Maybe, std::optional<std::string>(""));
  ASSERT_TRUE(back->MaybeNested);
  EXPECT_EQ(back->MaybeNested->Count, -3);
  EXPECT_EQ(Outer::Describe().Marshal(*back), text);
  EXPECT_NE(text.find(R"("any":{"a":null,"b":[1,{"x":2,"y":1}]})"), std::string::npos) << text;
}

// One rule for which member binds to a declared name: exact, else the first
// declared name equal without regard to ASCII case; the last bound counts.
TEST(JsonRecordTest, FoldedBinding) {
  struct Case {
    std::string doc;
    std::string text;
  };
  // Position in the document decides, not closeness of spelling: in the fourth row the exact
  // "text" comes first and still loses to "TEXT". A null is accepted and leaves the field empty,
  // and a member that binds to no declared name is skipped without an error.
  const std::vector<Case> cases = {
      {R"({"text":"a"})", "a"},
      {R"({"TEXT":"a"})", "a"},
      {R"({"Text":"a","text":"b"})", "b"},
      {R"({"text":"a","TEXT":"b"})", "b"},  // a later case variant overrides
      {R"({"text":"a","text":"b"})", "b"},
      {R"({"tExT":"a","TEXT":"b","teXt":"c"})", "c"},
      {R"({"text ":"a"})", ""},      // not the same name
      {R"({"te\u017ft":"a"})", ""},  // only ASCII letters fold
      {R"({"text":null})", ""},
  };
  for (const auto& c : cases) {
    auto o = Outer::Describe().Unmarshal(c.doc);
    ASSERT_TRUE(o) << c.doc << ": " << o.error().message();
    EXPECT_EQ(o->Text, c.text) << c.doc;
  }
}

// Two declared names that differ only in case, so declaration order matters: key comes first and
// takes the spellings that match neither name exactly.
struct Twins {
  std::string Lower;
  std::string Upper;
  static const JsonRecord<Twins>& Describe() {
    static const JsonRecord<Twins> record(JsonLookup::kFolded, JsonField("key", &Twins::Lower),
                                          JsonField("KEY", &Twins::Upper));
    return record;
  }
};

struct Strict {
  std::string Key;
  static const JsonRecord<Strict>& Describe() {
    static const JsonRecord<Strict> record(JsonLookup::kExact, JsonField("key", &Strict::Key));
    return record;
  }
};

TEST(JsonRecordTest, ExactClaimsAndExactLookup) {
  // A declared name that a member equals exactly claims it; a third spelling
  // binds to the first declared name it folds to.
  auto t = Twins::Describe().Unmarshal(R"({"KEY":"u","key":"l","Key":"x"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Lower, "x");
  EXPECT_EQ(t->Upper, "u");
  auto s = Strict::Describe().Unmarshal(R"({"KEY":"u","key":"l","Key":"x","key":"m"})");
  ASSERT_TRUE(s);
  // Under kExact, "KEY" and "Key" are ignored, and the later of the two exact members wins.
  EXPECT_EQ(s->Key, "m");
  s = Strict::Describe().Unmarshal(R"({"KEY":"u"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Key, "");
}

TEST(JsonRecordTest, OneErrorTextPerFailureKind) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // Messages name the innermost described member: a bad count inside nested reports "count", while
  // a bad map value reports the map's own name with the element type text. 4294967296 is 2^32, one
  // more than uint32_t can hold.
  const std::vector<Case> cases = {
      {R"([])", "json: cannot read array  as object"},
      {R"({"text":1})", R"(json: cannot read number 1 into member "text" of type text)"},
      {R"({"flag":"true"})", R"(json: cannot read string into member "flag" of type bool)"},
      {R"({"small":-1})",
       R"(json: cannot read number -1 into member "small" of type unsigned integer)"},
      {R"({"small":4294967296})",
       R"(json: cannot read number 4294967296 into member "small" of type unsigned integer)"},
      {R"({"small":1.5})",
       R"(json: cannot read number 1.5 into member "small" of type unsigned integer)"},
      {R"({"nested":{"count":"1"}})",
       R"(json: cannot read string into member "count" of type 64-bit integer)"},
      {R"({"list":{}})", R"(json: cannot read object into member "list" of type list)"},
      {R"({"labels":{"a":1}})", R"(json: cannot read number 1 into member "labels" of type text)"},
      {R"({"data":"A"})",
       R"(json: member "data" is not valid base64: illegal base64 data at input byte 0)"},
      {R"({"data":"AA=A"})",
       R"(json: member "data" is not valid base64: illegal base64 data at input byte 2)"},
  };
  for (const auto& c : cases) {
    auto o = Outer::Describe().Unmarshal(c.doc);
    ASSERT_FALSE(o) << c.doc;
    EXPECT_EQ(o.error().message(), c.error) << c.doc;
  }
}

TEST(JsonRecordTest, MapsAndUntypedValuesKeepTheLastRepeat) {
  auto o = Outer::Describe().Unmarshal(
      R"({"labels":{"a":"1","a":"2"},"any":{"k":1,"K":2,"k":3,"z":{"q":1,"q":2}}})");
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->Labels.at("a"), "2");
  JsonWriter w;
  // Keys in an untyped value are matched by exact case: K and k stay separate, and only k is
  // overwritten, from 1 to 3.
  w.MapValue(o->Any);
  EXPECT_EQ(w.str(), R"({"K":2,"k":3,"z":{"q":2}})");
}

// A type whose header knows no JSON, described beside the code that writes
// it; bytes held in std::string fields; an embedded record whose members
// stand among its holder's.
struct Method {
  std::string name;
  std::optional<std::string> digest;
};
struct Call {
  std::string signature;
  Method method;
};
// The parameter is unnamed in the definition, so the pointer only selects the overload by type and
// its value is not read.
static const JsonRecord<Method>& JsonRecordOf(const Method*);
static const JsonRecord<Method>& JsonRecordOf(const Method*) {
  static const JsonRecord<Method> r(JsonLookup::kFolded, JsonField("name", &Method::name),
                                    JsonBase64Field("digest", &Method::digest));
  return r;
}
static const JsonRecord<Call>& JsonRecordOf(const Call*) {
  static const JsonRecord<Call> r(JsonLookup::kFolded,
                                  JsonBase64Field("signature", &Call::signature),
                                  JsonEmbedded(&Call::method));
  return r;
}

TEST(JsonRecordTest, DescribedOutsideEmbeddedAndBytesInText) {
  Call call{std::string("\x01\x02", 2), Method{"sign", std::nullopt}};
  EXPECT_EQ(JsonRecordOf(&call).Marshal(call),
            R"({"signature":"AQI=","name":"sign","digest":null})");
  call.method.digest = "";
  EXPECT_EQ(JsonRecordOf(&call).Marshal(call), R"({"signature":"AQI=","name":"sign","digest":""})");

  // In the raw string \n is a JSON escape, so the base64 text holds a line break, which decoding
  // skips: ZGln gives "dig". NAME shows that folding also reaches embedded members.
  auto back =
      JsonRecordOf(&call).Unmarshal(R"({"NAME":"verify","digest":"ZG\nln","signature":"AQI="})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->signature, std::string("\x01\x02", 2));
  EXPECT_EQ(back->method.name, "verify");
  EXPECT_EQ(back->method.digest, std::optional<std::string>("dig"));
  back = JsonRecordOf(&call).Unmarshal(R"({"digest":null})");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->method.digest);
  back = JsonRecordOf(&call).Unmarshal(R"({"signature":"A"})");
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message(),
            R"(json: member "signature" is not valid base64: illegal base64 data at input byte 0)");
}

}  // namespace
}  // namespace varnel
