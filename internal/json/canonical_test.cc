/*
 * Feeds JSON texts through the parser and each canonical encoder, then compares the exact bytes
 * that come out. The two helpers fold parse and encoding failures into the returned string under
 * different prefixes, so tables can hold plain texts and a parse failure can't pass for a refusal.
 */
#include "internal/json/canonical.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

std::string Olpc(std::string_view json) {
  auto v = ParseJson(json);
  if (!v) return "parse: " + v.error().message();
  auto out = EncodeCanonical(*v);
  return out ? *out : "error: " + out.error().message();
}

std::string Jcs(std::string_view json) {
  auto v = ParseJson(json);
  if (!v) return "parse: " + v.error().message();
  auto out = EncodeRfc8785(*v);
  return out ? *out : "error: " + out.error().message();
}

// Covers byte order of names ("B" is 0x42, "a" is 0x61, and the accented name starts with 0xC3), a
// line feed left unescaped, and -0 written as 0.
TEST(CanonicalTest, OlpcForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Expected texts are what securesystemslib's encode_canonical writes.
  const Case cases[] = {
      {R"({ "b" : "\u00e9\"\\\n<", "a" : [1, -0, true, null] })",
       "{\"a\":[1,0,true,null],\"b\":\"\xc3\xa9\\\"\\\\\n<\"}"},
      {R"({"B":1,"a":{"z":{},"y":[]},"\u00e9":2})",
       "{\"B\":1,\"a\":{\"y\":[],\"z\":{}},\"\xc3\xa9\":2}"},
      {"[9007199254740991,-9007199254740991]", "[9007199254740991,-9007199254740991]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Olpc(c.in), c.want) << c.in;
}

TEST(CanonicalTest, OlpcRefusesWhatItCannotRepresent) {
  // Fractions and exponents fail the digits-only test, 9007199254740992 is one above the limit,
  // and the 30-digit number doesn't fit 64 bits. The last input repeats a name inside an array,
  // showing that nested objects are checked too.
  for (const char* in : {"1.5", "1e2", "9007199254740992", "123456789012345678901234567890",
                         R"({"a":1,"a":2})", R"([{"x":{"k":1,"k":1}}])"}) {
    EXPECT_TRUE(Olpc(in).starts_with("error: canonical JSON:")) << in << ": " << Olpc(in);
  }
}

TEST(CanonicalTest, Rfc8785) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The numbers straddle the switch in notation: 1e20 is written out in full but 1e21 keeps its
  // exponent, and 0.000001 stays fixed while 1e-7 does not.
  const Case cases[] = {
      // Numbers in the ECMAScript form (values from RFC 8785's examples).
      {"[1e21, 1e20, 1E30, 1e-7, 0.000001, -0, 4.50, 2e-3, 333333333.33333329, 1e-27]",
       "[1e+21,100000000000000000000,1e+30,1e-7,0.000001,0,4.5,0.002,333333333.3333333,1e-27]"},
      // Names sorted by UTF-16 code units: U+1F600 (a surrogate pair,
      // 0xD83D...) sorts before U+FB33 though its code point is higher.
      {R"({"\ufb33":1,"\ud83d\ude00":2,"b":3,"a":4})",
       "{\"a\":4,\"b\":3,\"\xf0\x9f\x98\x80\":2,\"\xef\xac\xb3\":1}"},
      {R"("\u0001\b\t\n\f\r\"\\/\u00e9")", "\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\/\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Jcs(c.in), c.want) << c.in;
  EXPECT_TRUE(Jcs(R"({"a":1,"a":1})").starts_with("error:"));
}

}  // namespace
}  // namespace varnel
