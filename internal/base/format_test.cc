/*
 * Checks the exact text that Quote and FormatList give. The Quote table runs from plain text
 * through control characters and unprintable code points to bytes that are not valid UTF-8, which
 * are expected back as one \x escape per byte.
 */
#include "internal/base/format.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnel {
namespace {

struct QuoteCase {
  const char* name;
  // A std::string, not a char pointer, because one input starts with a NUL byte and is built with
  // an explicit length of 3.
  std::string in;
  std::string want;
};

TEST(QuoteTest, Table) {
  const std::vector<QuoteCase> cases = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named_controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other_controls", std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"printable_non_ascii", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"c1_control", "\xc2\x85", R"("\u0085")"},
      {"line_separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"bom", "\xef\xbb\xbf", R"("\ufeff")"},
      {"supplementary_private_use", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"emoji_printable", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"invalid_utf8", "a\xff" "b", R"("a\xffb")"},
      {"truncated_sequence", "\xe2\x82", R"("\xe2\x82")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) {
    // The row's name is streamed so a failure can be traced without reading raw bytes.
    EXPECT_EQ(Quote(c.in), c.want) << c.name;
  }
}

TEST(FormatListTest, SpacesInsideBrackets) {
  EXPECT_EQ(FormatList(std::vector<std::string>{"a", "b", "c"}), "[a b c]");
  EXPECT_EQ(FormatList(std::vector<int>{1, 2}), "[1 2]");
  EXPECT_EQ(FormatList(std::vector<int>{}), "[]");
}

}  // namespace
}  // namespace varnel
