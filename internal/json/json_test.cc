/*
 * Pins down the behaviour of the JSON parser, value type, writer, stream reader and indenter,
 * largely through tables of input and expected text. Many cases parse a text and write it back,
 * which shows what has to survive: number spelling, member order and repeated names. Others search
 * error messages, which must name a byte offset. The tests share no state, so each can run alone.
 */
#include "internal/json/json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// A failed parse comes back as text starting with ERROR, so the caller's comparison fails and
// shows the reason instead of dereferencing a failed result.
std::string RoundTrip(std::string_view in, bool sort_keys = false) {
  auto v = ParseJson(in);
  if (!v) return "ERROR: " + v.error().message();
  return WriteJson(*v, JsonHtml::kEscapeHtml, sort_keys);
}

TEST(JsonStringTest, Escaping) {
  struct Case {
    const char* name;
    std::string in;
    JsonHtml html;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain", "abc", JsonHtml::kEscapeHtml, R"("abc")"},
      {"quote and backslash", "a\"b\\c", JsonHtml::kEscapeHtml, R"("a\"b\\c")"},
      {"named controls", "\n\r\t", JsonHtml::kEscapeHtml, R"("\n\r\t")"},
      {"other controls", std::string("\x00\x01\b\f\x1f", 5), JsonHtml::kEscapeHtml,
       R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"DEL stays", "\x7f", JsonHtml::kEscapeHtml, "\"\x7f\""},
      {"html escaped", "<a>&b", JsonHtml::kEscapeHtml, R"("\u003ca\u003e\u0026b")"},
      {"html kept", "<a>&b", JsonHtml::kKeepHtml, R"("<a>&b")"},
      {"line separators", "a\u2028b\u2029c", JsonHtml::kKeepHtml, R"("a\u2028b\u2029c")"},
      {"non-ASCII kept", "\u00e9\u4e16\U0001F600", JsonHtml::kEscapeHtml,
       "\"\u00e9\u4e16\U0001F600\""},
      {"valid U+FFFD kept", "\uFFFD", JsonHtml::kEscapeHtml, "\"\uFFFD\""},
      {"invalid byte", "a\xffz", JsonHtml::kEscapeHtml, R"("a\ufffdz")"},
      {"truncated sequence", "a\xe2\x82", JsonHtml::kEscapeHtml, R"("a\ufffd\ufffd")"},
      {"overlong", "\xc0\xaf", JsonHtml::kEscapeHtml, R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", JsonHtml::kEscapeHtml, R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in, c.html);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// The calls pass no commas or colons. The writer has to place them from the order of calls, also
// around the empty object and array.
TEST(JsonWriterTest, StreamingCompact) {
  JsonWriter w;
  w.BeginObject();
  w.Key("b");
  // The smallest int64_t is computed, because the literal 9223372036854775808 is read before its
  // minus sign applies and does not fit the type.
  w.Int(-9223372036854775807 - 1);
  w.Key("a<");
  w.BeginArray();
  w.Uint(18446744073709551615u);
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Number("1.50");
  w.String("x");
  w.EndArray();
  w.Key("c");
  // An empty number text is written as 0, so the member still has a valid value.
  w.Number("");
  w.EndObject();
  EXPECT_EQ(w.str(),
            R"({"b":-9223372036854775808,"a\u003c":[18446744073709551615,true,null,{},[],1.50,"x"],"c":0})");
  JsonWriter keep(JsonHtml::kKeepHtml);
  keep.BeginObject();
  keep.Key("<&>");
  keep.String("<&>");
  keep.EndObject();
  EXPECT_EQ(keep.Take(), R"({"<&>":"<&>"})");
}

TEST(JsonWriterTest, MemberOrderAndSortedKeys) {
  const std::string in =
      R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":3,"a":4},"b":2,"\u00e9":5,"A":6,"":7})";
  EXPECT_EQ(RoundTrip(in),
            "{\"b\":1,\"a\":{\"z\":[{\"y\":1,\"x\":2}],\"B\":3,\"a\":4},\"b\":2,\"\u00e9\":5,"
            "\"A\":6,\"\":7}");
  // Ascending byte order at every depth: "" < "A" < "a" < "b" < 0xC3 (é);
  // the repeated "b" keeps its document order.
  EXPECT_EQ(RoundTrip(in, /*sort_keys=*/true),
            "{\"\":7,\"A\":6,\"a\":{\"B\":3,\"a\":4,\"z\":[{\"x\":2,\"y\":1}]},\"b\":1,\"b\":2,"
            "\"\u00e9\":5}");
  JsonValue built = JsonValue::Object();
  built.Add("z", JsonValue::Int(1));
  built.Add("m", JsonValue::Array({JsonValue::String("<"), JsonValue::Uint(2)}));
  built.Add("a", JsonValue::Bool(false));
  // Built members keep the order of the Add calls unless sorting is asked for. Array items are not
  // reordered in either case.
  EXPECT_EQ(WriteJson(built), R"({"z":1,"m":["\u003c",2],"a":false})");
  EXPECT_EQ(WriteJson(built, JsonHtml::kKeepHtml, true), R"({"a":false,"m":["<",2],"z":1})");
}

TEST(JsonReaderTest, NumbersKeptVerbatim) {
  // These texts lie on both sides of the integer and double limits because parsing must not
  // convert them. Going through a double would turn -9223372036854775809 into -9223372036854775808
  // and drop the last zero of 0.10.
  const std::vector<std::string> numbers = {
      "0",
      "-0",
      "-0.0",
      "0.10",
      "1.0",
      "1E2",
      "1e+02",
      "-1e-07",
      "123",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "1e400",
      "-1e400",
      "1e-400",
      "1" + std::string(400, '0'),
      "3.14159265358979323846264338327950288",
  };
  for (const auto& n : numbers) {
    auto v = ParseJson(n);
    ASSERT_TRUE(v) << n << ": " << v.error().message();
    EXPECT_TRUE(v->is_number()) << n;
    EXPECT_EQ(v->text(), n);
    // The same inside containers and with whitespace around.
    const std::string doc = "{\"a\": [ " + n + " ,\n" + n + "], \"b\":" + n + "}";
    // In this document n is followed once by a space, once by ] and once by }, three ways for its
    // end to be recognised.
    EXPECT_EQ(RoundTrip(doc), "{\"a\":[" + n + "," + n + "],\"b\":" + n + "}") << n;
  }
}

// The integer reads judge the spelling, not just the amount: 1.0 and 1e2 are whole numbers, yet
// both are refused, while AsDouble gives 100 for 1e2. The ends of the double range differ too,
// since 1e400 is refused but 1e-400 becomes 0.0.
TEST(JsonReaderTest, NumberConversions) {
  auto num = [](std::string t) { return JsonValue::Number(std::move(t)); };
  EXPECT_EQ(num("-9223372036854775808").AsInt64().value(), INT64_MIN);
  EXPECT_FALSE(num("9223372036854775808").AsInt64());
  EXPECT_EQ(num("18446744073709551615").AsUint64().value(), UINT64_MAX);
  EXPECT_FALSE(num("18446744073709551616").AsUint64());
  EXPECT_FALSE(num("-1").AsUint64());
  EXPECT_FALSE(num("1.0").AsInt64());
  EXPECT_FALSE(num("1e2").AsUint64());
  EXPECT_EQ(num("-0").AsInt64().value(), 0);
  EXPECT_DOUBLE_EQ(num("0.10").AsDouble().value(), 0.1);
  EXPECT_DOUBLE_EQ(num("1e2").AsDouble().value(), 100);
  EXPECT_FALSE(num("1e400").AsDouble());
  EXPECT_FALSE(num("-1e400").AsDouble());
  EXPECT_EQ(num("1e-400").AsDouble().value(), 0.0);
  EXPECT_FALSE(JsonValue::String("1").AsInt64());
  EXPECT_FALSE(JsonValue::Null().AsDouble());
}

TEST(JsonReaderTest, Values) {
  auto v = ParseJson(" \t\r\n{\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\u0000\","
                     "\"t\":true,\"f\":false,\"n\":null,\"e\":[],\"o\":{}} \n");
  // This has to be an ASSERT, because the lines below dereference v and must not run on a failed
  // result.
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(v->is_object());
  ASSERT_EQ(v->members().size(), 6u);
  // The 16 bytes are nine single-byte characters up to the tab, two for U+00E9, four for U+1F600
  // and the final NUL. Without the explicit length the expected string would stop before that NUL.
  EXPECT_EQ(v->Find("s")->text(), std::string("a\"\\/\b\f\n\r\t\u00e9\U0001F600\0", 16));
  EXPECT_TRUE(v->Find("t")->as_bool());
  EXPECT_TRUE(v->Find("f")->is_bool());
  EXPECT_FALSE(v->Find("f")->as_bool());
  EXPECT_TRUE(v->Find("n")->is_null());
  EXPECT_TRUE(v->Find("e")->is_array());
  EXPECT_TRUE(v->Find("o")->is_object());
  EXPECT_EQ(v->Find("missing"), nullptr);
  for (const char* scalar : {"null", "true", "\"x\"", "  7  "}) {
    EXPECT_TRUE(ParseJson(scalar)) << scalar;
  }
}

TEST(JsonReaderTest, UnicodeRepairs) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // decoded string value
  };
  const std::vector<Case> cases = {
      {"lone high", R"("a\ud800b")", "a\uFFFDb"},
      {"lone low", R"("\udc00")", "\uFFFD"},
      {"high at end", R"("\ud83d")", "\uFFFD"},
      {"high then high pair", R"("\ud800\ud83d\ude00")", "\uFFFD\U0001F600"},
      {"high then escape", R"("\ud800\n")", "\uFFFD\n"},
      {"reversed pair", R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {"raw invalid byte", "\"a\xff\"", "a\uFFFD"},
      {"raw truncated", "\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"raw in key", "{\"\xc0\":1}", ""},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.in);
    ASSERT_TRUE(v) << c.name << ": " << v.error().message();
    if (v->is_object()) {
      EXPECT_EQ(v->members()[0].first, "\uFFFD") << c.name;
    } else {
      EXPECT_EQ(v->text(), c.want) << c.name;
    }
  }
  // Offsets in errors and number texts refer to the caller's input even after
  // a repair changed the length.
  auto v = ParseJson("[\"\xff\xff\",1e999,-0]");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(WriteJson(*v), "[\"\uFFFD\uFFFD\",1e999,-0]");
  // The x is the 13th byte of the input. Counted in the repaired text, where each 0xFF has grown
  // to three bytes, it would be the 17th.
  auto bad = ParseJson("[\"\xff\xff\",1e999,x]");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("byte offset 13"), std::string::npos) << bad.error().message();
}

TEST(JsonReaderTest, StrictUtf8RefusesWhatIsOtherwiseRepaired) {
  JsonParseOptions strict;
  strict.strict_utf8 = true;
  struct Case {
    const char* name;
    std::string in;
    const char* offset;  // where the parser stopped
    const char* reason;
  };
  const char* kHigh = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
  const char* kLow = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
  const char* kBytes = "invalid string: ill-formed UTF-8 byte";
  // Offsets count from 1 and show when an error becomes certain. A low surrogate is refused at its
  // last hex digit, byte 7. A high one could still be completed, so it is refused only at the b
  // after it, byte 9, or, when a backslash follows, at the n after that, byte 14. For the
  // truncated sequence it is the closing quote, byte 4.
  const std::vector<Case> refused = {
      {"lone high", R"("a\ud800b")", "byte offset 9: ", kHigh},
      {"lone low", R"("\udc00")", "byte offset 7: ", kLow},
      {"high then escape", R"(["x","\ud800\n"])", "byte offset 14: ", kHigh},
      {"reversed pair", R"("\ude00\ud83d")", "byte offset 7: ", kLow},
      {"raw invalid byte", "\"a\xff\"", "byte offset 3: ", kBytes},
      {"raw truncated", "\"\xe2\x82\"", "byte offset 4: ", kBytes},
      {"raw encoded surrogate", "\"\xed\xa0\x80\"", "byte offset 3: ", kBytes},
      {"raw in key", "{\"\xc0\":1}", "byte offset 3: ", kBytes},
  };
  for (const auto& c : refused) {
    auto v = ParseJson(c.in, strict);
    ASSERT_FALSE(v) << c.name;
    const std::string& msg = v.error().message();
    // The colon at the end of the expected offset keeps 3 from also matching a longer number such
    // as 30.
    EXPECT_NE(msg.find(c.offset), std::string::npos) << c.name << ": " << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << c.name << ": " << msg;
    EXPECT_TRUE(ParseJson(c.in)) << c.name;  // the default still repairs it
  }
  // Well-formed text is unaffected, and so are numbers beyond double range.
  auto ok = ParseJson(R"(["\u00e9\ud83d\ude00\uFFFD)" "\xc3\xa9\xf0\x9f\x98\x80\",1e999]", strict);
  ASSERT_TRUE(ok) << ok.error().message();
  // Escaped and raw spellings of the same characters come out alike, and an escaped U+FFFD is
  // accepted as ordinary text.
  EXPECT_EQ(WriteJson(*ok, JsonHtml::kKeepHtml), "[\"\u00e9\U0001F600\uFFFD\u00e9\U0001F600\",1e999]");
  // Only the value read is checked when the rest is ignored.
  strict.first_value_only = true;
  EXPECT_TRUE(ParseJson("{} \"\xff\"", strict));
}

// Find takes the last exact match, and only without one the last match that ignores case. For nAmE
// the candidates are 1, 2 and 3, so it returns 3.
TEST(JsonReaderTest, FindRules) {
  auto v = ParseJson(R"({"Name":1,"name":2,"NAME":3,"kind":4,"Kind":5,"KIND":6,"x":7,"x":8})");
  ASSERT_TRUE(v);
  struct Case {
    const char* lookup;
    const char* want;  // number text, or nullptr when absent
  };
  const std::vector<Case> cases = {
      {"name", "2"},   // an exact match wins over later case variants
      {"Name", "1"},
      {"nAmE", "3"},   // no exact match: the last case-insensitive one
      {"kind", "4"},
      {"KiNd", "6"},
      {"x", "8"},      // repeated member: the last occurrence
      {"X", "8"},
      {"y", nullptr},
      {"nam", nullptr},
  };
  for (const auto& c : cases) {
    const JsonValue* found = v->Find(c.lookup);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << c.lookup;
    } else {
      ASSERT_NE(found, nullptr) << c.lookup;
      EXPECT_EQ(found->text(), c.want) << c.lookup;
    }
  }
  EXPECT_EQ(v->FindExact("x")->text(), "8");
  // FindExact has no fallback, so the name that Find resolved to 3 is absent here.
  EXPECT_EQ(v->FindExact("nAmE"), nullptr);
  // Case folding is ASCII only.
  auto u = ParseJson("{\"\u00c9\":1}");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Find("\u00e9"), nullptr);
  EXPECT_NE(u->Find("\u00c9"), nullptr);
  // All members stay, in order.
  EXPECT_EQ(v->members().size(), 8u);
  EXPECT_EQ(v->members()[7].first, "x");
}

// Each step needs an exact name in the object reached so far. The top-level A would lead a lookup
// that ignores case into the wrong object.
TEST(JsonValueTest, FindExactPathFollowsMembers) {
  auto doc = ParseJson(R"({"a":{"b":{"c":3},"list":[{"c":4}]},"A":{"b":1}})");
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->FindExactPath({"a", "b", "c"}), nullptr);
  EXPECT_EQ(doc->FindExactPath({"a", "b", "c"})->text(), "3");
  // An empty path gives the starting value itself, which is why addresses are compared.
  EXPECT_EQ(doc->FindExactPath({}), &*doc);
  EXPECT_EQ(doc->FindExactPath({"a", "B"}), nullptr);            // exact names only
  EXPECT_EQ(doc->FindExactPath({"a", "b", "c", "d"}), nullptr);  // through a number
  EXPECT_EQ(doc->FindExactPath({"a", "list", "c"}), nullptr);    // arrays have no members
}

TEST(JsonReaderTest, FindFieldBindsLikeARecordDecoder) {
  static constexpr std::string_view kOne[] = {"name"};
  static constexpr std::string_view kTwo[] = {"name", "Name", "kind"};
  auto v = ParseJson(R"({"name":1,"NAME":2,"Name":3,"nAme":4,"KIND":5,"kind":6,"kInd":7})");
  ASSERT_TRUE(v);
  struct Case {
    const char* name;
    std::span<const std::string_view> declared;
    const char* field;
    const char* want;
  };
  // Members are first assigned to declared names, then the last one assigned counts. With kTwo, 1,
  // 2 and 4 go to name and 3 goes to Name, so name reads 4. For kind the candidates are 5, 6 and
  // 7, and 7 wins over the exact 6, which Find would have chosen.
  const std::vector<Case> cases = {
      // Every case variant binds to the only declared name: the last counts.
      {"single field", kOne, "name", "4"},
      // "Name" is claimed exactly by its own field; the other variants bind
      // to the first declared name they fold to.
      {"exact claim", kTwo, "name", "4"},
      {"exact field", kTwo, "Name", "3"},
      {"later exact after variant", kTwo, "kind", "7"},
  };
  for (const auto& c : cases) {
    const JsonValue* found = v->FindField(c.field, c.declared);
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->text(), c.want) << c.name;
  }
  auto w = ParseJson(R"({"Name":1})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->FindField("name", kTwo), nullptr);  // "Name" belongs to its own field
  EXPECT_EQ(w->FindField("Name", kTwo)->text(), "1");
  // With only name declared, Name has no field of its own and folds to name.
  EXPECT_EQ(w->FindField("name", kOne)->text(), "1");
  EXPECT_EQ(w->FindField("kind", kTwo), nullptr);
}

TEST(JsonReaderTest, FirstValueOnly) {
  JsonParseOptions first;
  first.first_value_only = true;
  struct Case {
    std::string in;
    const char* want;  // compact text of the value, or nullptr for an error
  };
  // The option forgives what follows a value, not the value itself: empty input, a cut-off object
  // and a stray comma inside one still fail. What follows may be a NUL and an invalid byte, hence
  // the length 5, or may touch the number directly, as in 1e400].
  const std::vector<Case> cases = {
      {R"({"a":1} trailing garbage)", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {std::string("[1]\0\xff", 5), "[1]"},
      {"12 x", "12"},
      {"-0,", "-0"},
      {"1e400]", "1e400"},
      {"", nullptr},
      {"  ", nullptr},
      {R"({"a":)", nullptr},
      {R"({"a":1,})", nullptr},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.in, first);
    if (c.want == nullptr) {
      EXPECT_FALSE(v) << c.in;
      continue;
    }
    ASSERT_TRUE(v) << c.in << ": " << v.error().message();
    EXPECT_EQ(WriteJson(*v), c.want);
    // The same input must fail by default, which proves that the option made the difference.
    EXPECT_FALSE(ParseJson(c.in)) << "accepted without first_value_only: " << c.in;
  }
}

TEST(JsonReaderTest, DepthLimit) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  JsonParseOptions options;
  options.max_depth = 8;
  // The limit is inclusive: with max_depth 8, eight open brackets pass and nine fail. Nested
  // objects are held to it as well.
  EXPECT_TRUE(ParseJson(nested(8, '[', ']'), options));
  EXPECT_FALSE(ParseJson(nested(9, '[', ']'), options));
  std::string objects;
  for (int i = 0; i < 9; ++i) objects += "{\"a\":";
  objects += "1" + std::string(9, '}');
  EXPECT_FALSE(ParseJson(objects, options));
  // Under the default options 100000 levels must give an ordinary error that names the depth,
  // while 512 levels are still accepted.
  auto deep = ParseJson(nested(100000, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("depth"), std::string::npos) << deep.error().message();
  EXPECT_TRUE(ParseJson(nested(512, '[', ']')));
}

TEST(JsonReaderTest, MalformedInputs) {
  const std::vector<std::string> bad = {
      "",
      "   ",
      "{",
      "[1,",
      "{\"a\":",
      "{\"a\"",
      "{\"a\" 1}",
      "\"abc",
      "\"ab\\",
      "[1]x",
      "{} {}",
      "1 2",
      "[1,]",
      "{\"a\":1,}",
      "{a:1}",
      "'a'",
      "tru",
      "nul",
      "TRUE",
      "NaN",
      "Infinity",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "1e+",
      "+1",
      "0x10",
      "1e400e5",
      "[1e400 2]",
      "\"\\x41\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\ud800\\u12\"",
      "\"a\nb\"",
      std::string("\"a\0b\"", 5),
      std::string("[1]\0", 4),
      std::string("[1]\0garbage", 11),
      "\xEF\xBB\xBF{}",
      "[\xff]",
      "// c\n1",
      "/* c */1",
  };
  for (const auto& in : bad) {
    auto v = ParseJson(in);
    EXPECT_FALSE(v) << "accepted: " << in;
    if (!v) {
      EXPECT_NE(v.error().message().find("byte offset"), std::string::npos) << v.error().message();
    }
  }
}

TEST(JsonReaderTest, ErrorsDoNotQuoteInput) {
  // The raw newline makes the parse fail inside the string, just after the value has been read, so
  // this is where its text could slip into the message.
  auto v = ParseJson("{\"token\":\"s3cr3t-value\n\"}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message().find("s3cr3t"), std::string::npos) << v.error().message();
  EXPECT_NE(v.error().message().find("byte offset"), std::string::npos);
}


// A stream of values: each value ends exactly where the next begins, numbers
// included (their end is only seen one byte later), and a closing bracket in
// place of a value ends the stream.
TEST(JsonStreamTest, ValuesOneAfterAnother) {
  // In {"a":1} ] {"b":2} the bracket ends the stream without an error, so the second object is not
  // returned. A lone } gives an empty list for the same reason, and so does blank input.
  struct Case {
    std::string text;
    std::vector<std::string> compact;
  } cases[] = {
      {"", {}},
      {" \n\t", {}},
      {R"({"a":1}{"b":[2]})", {R"({"a":1})", R"({"b":[2]})"}},
      {"{\"a\":1}\n\n{\"a\":2}\n", {R"({"a":1})", R"({"a":2})"}},
      {"1 2 3", {"1", "2", "3"}},
      {"12[3]\"x\"true", {"12", "[3]", "\"x\"", "true"}},
      {"{\"a\":1} ] {\"b\":2}", {R"({"a":1})"}},
      {"}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto values = ParseJsonStream(c.text);
    ASSERT_TRUE(values) << values.error().message();
    std::vector<std::string> got;
    for (const JsonValue& v : *values) got.push_back(WriteJson(v));
    EXPECT_EQ(got, c.compact);
  }
}

TEST(JsonStreamTest, ABrokenValueFailsTheStream) {
  // One bad value fails the whole call, even when a complete value came before it. NUL does not
  // count as white space between values, and the length 5 is needed to get it into the view.
  for (std::string_view text : std::vector<std::string_view>{"{\"a\":1}{\"b\":", "{} x", std::string_view("{}\0{}", 5),
                                "\xEF\xBB\xBF{}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseJsonStream(text));
  }
}

TEST(JsonIndentTest, LaysOutEachMemberAndItemOnItsOwnLine) {
  // Expected texts are what python3's json.dumps(obj, indent="\t") prints
  // for the same documents.
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Empty containers stay on one line, both at the top and as members. In the string case the
  // quote after v is escaped and must not end the string, or the brackets behind it would change
  // the indentation.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"7", "7"},
      {R"({"a":{},"b":[],"c":[1,{"d":null}]})",
       "{\n\t\"a\": {},\n\t\"b\": [],\n\t\"c\": [\n\t\t1,\n\t\t{\n\t\t\t\"d\": null\n\t\t}\n\t]\n}"},
      // Separators and brackets inside strings are bytes of the string;
      // escapes and number texts stay as written.
      {R"({"k,:{[":"v\"],{:","n":1.50e3})",
       "{\n\t\"k,:{[\": \"v\\\"],{:\",\n\t\"n\": 1.50e3\n}"},
      // Whitespace already in the text does not add up.
      {"{ \"a\" :\n [ true , false ] }", "{\n\t\"a\": [\n\t\ttrue,\n\t\tfalse\n\t]\n}"},
  };
  for (const auto& c : cases) {
    auto got = IndentJson(c.in, "\t");
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(JsonIndentTest, RefusesTextThatIsNotJson) {
  // Text that begins well must still be refused as a whole: {} {} fails because a second value
  // follows the first.
  for (std::string_view bad : {"", "{", R"({"a":"unterminated})", "[1,]", "{} {}"}) {
    EXPECT_FALSE(IndentJson(bad, "\t")) << bad;
  }
}

}  // namespace
}  // namespace varnel
