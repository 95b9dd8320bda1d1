/*
 * Table-driven checks of the ASCII helpers, path cleaning and decimal parsing. Many rows sit just
 * outside the edge of a rule: bytes next to the letter ranges, UTF-8 text, embedded NULs and
 * numbers one past a bound.
 */
#include "internal/base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace varnel {
namespace {

TEST(StringsTest, CaseFoldingTouchesAsciiLettersOnly) {
  struct Case {
    std::string_view in, lower;
  };
  const Case cases[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"@[`{AZaz09", "@[`{azaz09"},  // the bytes around 'A'..'Z' stay
      {"\xc3\x84Ö", "\xc3\x84Ö"},    // UTF-8 is not folded
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.in), c.lower) << c.in;
    // The lower column must also match its input when case is ignored, so one table serves both
    // functions.
    EXPECT_TRUE(EqualFoldAscii(c.in, c.lower)) << c.in;
  }
  // The UTF-8 bytes at the end must come through unchanged, as must the four characters around the
  // letter ranges.
  EXPECT_EQ(AsciiUpper("@[`{AZaz09\xc3\xa4"), "@[`{AZAZ09\xc3\xa4");
  EXPECT_FALSE(EqualFoldAscii("abc", "abcd"));
  EXPECT_FALSE(EqualFoldAscii("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  // These are 0x5b and 0x7b, the bytes right after 'Z' and 'z', so a fold that merely set the case
  // bit would match them.
  EXPECT_FALSE(EqualFoldAscii("[", "{"));
  // The second bytes, 0x84 and 0xa4, are also one bit apart, but neither is an ASCII letter.
  EXPECT_FALSE(EqualFoldAscii("\xc3\x84", "\xc3\xa4"));
}

TEST(StringsTest, TrimRemovesTheSetAtBothEndsOnly) {
  struct Case {
    std::string_view in, set, want;
  };
  const Case cases[] = {
      {"", kAsciiSpace, ""},
      {" \t\r\n\v\f", kAsciiSpace, ""},
      {"\t a b \r\n", kAsciiSpace, "a b"},
      {"\r\nyes\r\n", "\r\n", "yes"},
      {" yes\n", "\r\n", " yes"},
      {std::string_view("\0x\0", 3), kAsciiSpace, std::string_view("\0x\0", 3)},
      {"\xa0x\xa0", kAsciiSpace, "\xa0x\xa0"},  // no-break space is not ASCII space
  };
  // A given set replaces the default: with "\r\n", the leading space of " yes\n" stays.
  for (const Case& c : cases) EXPECT_EQ(TrimAscii(c.in, c.set), c.want) << c.in;
  EXPECT_TRUE(IsAsciiSpace('\v'));
  // kAsciiSpace is a view, so the NUL that ends its literal is not part of it.
  EXPECT_FALSE(IsAsciiSpace('\0'));
  EXPECT_FALSE(IsAsciiSpace('x'));
}

TEST(StringsTest, SplitGivesOneMorePieceThanSeparators) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view in, sep;
    V want;
  };
  const Case cases[] = {
      {"", ",", {""}},
      {"a", ",", {"a"}},
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {",", ",", {"", ""}},
      {"a://b://c", "://", {"a", "b", "c"}},
      {"a:/b", "://", {"a:/b"}},
      {"l1\nl2\n", "\n", {"l1", "l2", ""}},
  };
  // A separator at the end still counts: "l1\nl2\n" holds two newlines and gives three pieces, the
  // last one empty.
  for (const Case& c : cases) EXPECT_EQ(Split(c.in, c.sep), c.want) << c.in;
}

TEST(StringsTest, CleanPathResolvesDotsLexically) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", "."},          {".", "."},           {"/", "/"},
      {"//", "/"},        {"a/", "a"},          {"a//b/./c/", "a/b/c"},
      {"/../a", "/a"},    {"/..", "/"},         {"a/../../b", "../b"},
      {"../../a/..", "../.."}, {"a/b/../..", "."}, {"./a/.b/..c", "a/.b/..c"},
      {"/a/b/../../../c", "/c"}, {"..a/../b", "b"}, {"a/...", "a/..."},
  };
  // In "a/../../b" the first ".." removes a, the second has nothing to remove and stays, and b
  // follows it. "..a" and "..." are ordinary names, since a dot element must end at a slash or at
  // the end of the path.
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(StringsTest, ParseDecimalTakesDigitsOnlyUpToTheBound) {
  struct Case {
    std::string_view text;
    uint64_t max;
    // No value means that the row must fail, with error as the whole message.
    std::optional<uint64_t> want;
    std::string_view error;
  } cases[] = {
      {"0", 10, 0, ""},
      {"4294967295", 4294967295u, 4294967295u, ""},
      {"4294967296", 4294967295u, std::nullopt, "parsing \"4294967296\": value out of range"},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX, ""},
      {"18446744073709551616", UINT64_MAX, std::nullopt,
       "parsing \"18446744073709551616\": value out of range"},
      {"", 10, std::nullopt, "parsing \"\": invalid syntax"},
      {"-1", 10, std::nullopt, "parsing \"-1\": invalid syntax"},
      {"+1", 10, std::nullopt, "parsing \"+1\": invalid syntax"},
      {" 1", 10, std::nullopt, "parsing \" 1\": invalid syntax"},
      {"99999999999999999999x", UINT64_MAX, std::nullopt,
       "parsing \"99999999999999999999x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto got = ParseDecimal(c.text, c.max);
    // Asks whether a value is held, not whether it is nonzero, so the row that expects 0 takes
    // this branch.
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace varnel
