/*
 * Checks the first-value reader on trailing text, cut-off or blank input and very deep nesting.
 */
#include "tlog/pkg/generated/models/json_input.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel::models {
namespace {

TEST(JsonInputTest, FirstValue) {
  struct Case {
    std::string input;
    const char* first;  // compact text of the value; nullptr: fails
  };
  // Brackets and escaped quotes inside a string must not end the value: {"a":"}]"} runs to its
  // last brace.
  const Case cases[] = {
      {R"(  {"a":"}]"} tail)", R"({"a":"}]"})"},
      {R"([1,[2,{"x":"\"]"}]],3)", R"([1,[2,{"x":"\"]"}]])"},
      {R"("s\"q" more)", R"("s\"q")"},
      {"-1.5e+3,", "-1.5e+3"},
      {"null{}", "null"},
      {"true", "true"},
      {"{", nullptr},
      {R"({"a":"unterminated)", nullptr},
      {"@", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseFirstJsonValue(c.input);
    if (c.first == nullptr) {
      EXPECT_FALSE(got) << c.input;
    } else {
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(WriteJson(*got), c.first);
    }
  }
  // Blank input must give the end-of-input error itself, not just some failure.
  for (const char* empty : {"", " \n\t"}) {
    auto got = ParseFirstJsonValue(empty);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrEndOfInput()));
  }
}

TEST(JsonInputTest, DeepNestingFailsWithoutCrashing) {
  // 100000 open brackets must give an error rather than exhaust the stack.
  EXPECT_FALSE(ParseFirstJsonValue(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
}  // namespace varnel::models
