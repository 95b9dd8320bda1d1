/*
 * Checks parseKVs with two tables: texts that must parse, compared with the whole expected map,
 * and texts with a piece that lacks an equals sign, compared with the exact error message. A
 * failure prints the text of its case.
 */
#include "cmd/varnel/cli/servicespec/servicespec.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace varnel::servicespec {
namespace {

using KVs = std::map<std::string, std::string>;

TEST(ParseKVs, Pairs) {
  struct Case {
    std::string spec;
    KVs want;
  } cases[] = {
      {"url=https://a,start-time=2024-01-01T00:00:00Z",
       {{"url", "https://a"}, {"start-time", "2024-01-01T00:00:00Z"}}},
      // White space around keys and values goes; inside a value it stays.
      {" url = https://a , operator = my org ", {{"url", "https://a"}, {"operator", "my org"}}},
      // Only the first "=" splits.
      {"url=https://a/?x=1&y=2", {{"url", "https://a/?x=1&y=2"}}},
      {"origin=", {{"origin", ""}}},
      {"url=first,url=second", {{"url", "second"}}},
  };
  for (const Case& c : cases) {
    auto got = parseKVs(c.spec);
    // The test must stop here on an error, as the next line reads the value.
    ASSERT_TRUE(got) << c.spec << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.spec;
  }
}

TEST(ParseKVs, PiecesWithoutEqualsSign) {
  struct Case {
    std::string spec;
    std::string message;
  } cases[] = {
      {"url=https://a,", "invalid key-value pair: "},
      {"", "invalid key-value pair: "},
      {"url=https://a,,operator=x", "invalid key-value pair: "},
      {"url=https://a,public-key", "invalid key-value pair: public-key"},
  };
  for (const Case& c : cases) {
    auto got = parseKVs(c.spec);
    ASSERT_FALSE(got) << c.spec;
    EXPECT_EQ(got.error().message(), c.message) << c.spec;
  }
}

}  // namespace
}  // namespace varnel::servicespec
