/*
 * Checks the DER reader and the object identifier decoder against tables of hand-written bytes.
 * Accepted elements are compared field by field together with the input left over, while refused
 * ones are compared by exact error text. The inputs use the string literal suffix where they
 * contain zero bytes, since a plain C string would end at the first one.
 */
#include "internal/der/der.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

using namespace std::string_literals;

// Covers both tag forms and both length forms. In the high tag row, 0x9f announces a tag number in
// the following octets and 0x1f supplies 31, the smallest number allowed there.
TEST(ReadDerTest, ReadsOneElementAndAdvances) {
  struct Case {
    std::string name, in;
    DerClass cls;
    bool constructed;
    uint32_t tag;
    std::string content, rest;
  };
  const Case cases[] = {
      {"integer then more", "\x02\x01\x05\xff"s, DerClass::kUniversal, false, 2, "\x05", "\xff"},
      {"empty sequence", "\x30\x00"s, DerClass::kUniversal, true, 16, "", ""},
      {"context [0] constructed", "\xa0\x02\x04\x00"s, DerClass::kContextSpecific, true, 0,
       "\x04\x00"s, ""},
      {"long length", "\x04\x81\x80"s + std::string(0x80, 'x') + "!", DerClass::kUniversal,
       false, 4, std::string(0x80, 'x'), "!"},
      {"high tag number", "\x9f\x1f\x01z"s, DerClass::kContextSpecific, false, 31, "z", ""},
      {"private class", "\xc1\x00"s, DerClass::kPrivate, false, 1, "", ""},
  };
  for (const Case& c : cases) {
    // The element's views point into the case's string, which outlives the checks.
    std::string_view in = c.in;
    auto e = ReadDer(in);
    ASSERT_TRUE(e.has_value()) << c.name << ": " << e.error().message();
    EXPECT_EQ(e->cls, c.cls) << c.name;
    EXPECT_EQ(e->constructed, c.constructed) << c.name;
    EXPECT_EQ(e->tag, c.tag) << c.name;
    EXPECT_EQ(e->content, c.content) << c.name;
    // `full` must be the input minus the rest, header octets included.
    EXPECT_EQ(e->full, std::string_view(c.in).substr(0, c.in.size() - c.rest.size())) << c.name;
    EXPECT_EQ(in, c.rest) << c.name;
  }
}

// Each row breaks one rule. 0x81 0x05 spells length 5 in the long form although one octet would
// do, and 0x9f 0x05 does the same for tag 5.
TEST(ReadDerTest, RefusesWhatIsNotMinimalDer) {
  struct Case {
    std::string name, in, error;
  };
  const Case cases[] = {
      {"empty", "", "asn1: syntax error: data truncated"},
      {"no length", "\x02"s, "asn1: syntax error: data truncated"},
      {"content cut", "\x04\x03\x01\x02"s, "asn1: syntax error: data truncated"},
      {"indefinite", "\x30\x80\x00\x00"s, "asn1: syntax error: indefinite length found (not DER)"},
      {"long form for short", "\x04\x81\x05xxxxx"s, "asn1: structure error: non-minimal length"},
      {"leading zero length", "\x04\x82\x00\x80"s,
       "asn1: structure error: superfluous leading zeros in length"},
      {"five length octets", "\x04\x85\x01\x00\x00\x00\x00"s,
       "asn1: structure error: length too large"},
      {"high tag for low number", "\x9f\x05\x00"s, "asn1: syntax error: non-minimal tag"},
      {"high tag padded", "\x9f\x80\x1f\x00"s,
       "asn1: structure error: integer is not minimally encoded"},
  };
  for (const Case& c : cases) {
    std::string_view in = c.in;
    auto e = ReadDer(in);
    ASSERT_FALSE(e.has_value()) << c.name;
    EXPECT_EQ(e.error().message(), c.error) << c.name;
    EXPECT_EQ(in, c.in) << c.name;  // nothing consumed
  }
}

TEST(DecodeOidTest, DottedDecimal) {
  struct Case {
    std::string in, want;
  };
  // Numbers above 127 span several octets: 0x86 0x48 is 6 * 128 + 72 = 840, and 0x83 0xbf 0x30 is
  // 3 * 16384 + 63 * 128 + 48 = 57264.
  const Case cases[] = {
      {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"s, "1.2.840.113549.1.1.11"},
      {"\x55\x1d\x11"s, "2.5.29.17"},
      {"\x2b\x06\x01\x04\x01\x83\xbf\x30\x01\x01"s, "1.3.6.1.4.1.57264.1.1"},
  };
  for (const Case& c : cases) {
    auto got = DecodeOid(c.in);
    ASSERT_TRUE(got.has_value()) << c.want << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(DecodeOid("").has_value());
  // 0x86 has its continuation bit set but nothing follows.
  EXPECT_FALSE(DecodeOid("\x2a\x86"s).has_value());  // ends inside a number
}

}  // namespace
}  // namespace varnel
