#include "internal/base/strings.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(EqualFoldAscii(c.in, c.lower)) << c.in;
  }
  EXPECT_EQ(AsciiUpper("@[`{AZaz09\xc3\xa4"), "@[`{AZAZ09\xc3\xa4");
  EXPECT_FALSE(EqualFoldAscii("abc", "abcd"));
  EXPECT_FALSE(EqualFoldAscii("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(EqualFoldAscii("[", "{"));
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
  for (const Case& c : cases) EXPECT_EQ(TrimAscii(c.in, c.set), c.want) << c.in;
  EXPECT_TRUE(IsAsciiSpace('\v'));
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
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varnel
