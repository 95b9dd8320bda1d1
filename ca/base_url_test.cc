#include "ca/base_url.h"

#include <gtest/gtest.h>

#include "internal/base/strings.h"

namespace varnel::ca {
namespace {

TEST(BaseURLTest, JoinsEndpointOntoBasePath) {
  struct Case {
    const char* name;
    const char* base;
    const char* want;
  };
  const Case cases[] = {
      {"no path", "https://ca.example", "https://ca.example/api/v1/signingCert"},
      {"root path", "https://ca.example/", "https://ca.example/api/v1/signingCert"},
      {"sub path with slash", "https://ca.example/ca/", "https://ca.example/ca/api/v1/signingCert"},
      {"sub path", "http://127.0.0.1:8080/ca", "http://127.0.0.1:8080/ca/api/v1/signingCert"},
      {"dot segments", "https://ca.example/a/./b/../c//", "https://ca.example/a/c/api/v1/signingCert"},
      {"query kept", "https://ca.example/ca?x=1", "https://ca.example/ca/api/v1/signingCert?x=1"},
      {"fragment dropped", "https://ca.example/ca#frag", "https://ca.example/ca/api/v1/signingCert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = ParseBaseURL(c.base);
    ASSERT_TRUE(base) << base.error().message();
    EXPECT_EQ(JoinPath(*base, "/api/v1/signingCert").String(), c.want);
  }
}

TEST(BaseURLTest, RefusesWhatIsNotAnAbsoluteURL) {
  for (const char* text : {"", "ca.example", "://ca.example", "https://", "https://ca example",
                           "https://ca.example/\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseBaseURL(text));
  }
}

TEST(BaseURLTest, RedactedHidesOnlyThePassword) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://user:secret@ca.example/ca", "https://user:xxxxx@ca.example/ca"},
      {"https://user@ca.example/ca", "https://user@ca.example/ca"},
      {"https://ca.example:8443/ca?q=a:b@c", "https://ca.example:8443/ca?q=a:b@c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParseBaseURL(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->Redacted(), c.want);
  }
}

TEST(BaseURLTest, CleanPathResolvesDotsLexically) {
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("a/../../b"), "../b");
  EXPECT_EQ(CleanPath("//a///b/"), "/a/b");
}

}  // namespace
}  // namespace varnel::ca
