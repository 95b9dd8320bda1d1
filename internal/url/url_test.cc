#include "internal/url/url.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(UrlTest, ParsesParts) {
  auto url = ParseUrl("HTTPS://user:pw@[::1]:8443/a/b%2Fc?x=1&y#frag");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->userinfo, "user:pw");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->Hostname(), "::1");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->HostPort(), "[::1]:8443");
  EXPECT_EQ(url->path, "/a/b%2Fc");
  EXPECT_EQ(url->raw_query, "x=1&y");
  EXPECT_EQ(url->String(), "https://user:pw@[::1]:8443/a/b%2Fc?x=1&y");
  EXPECT_TRUE(url->IsAbsolute());
}

TEST(UrlTest, AbsoluteAndRelativeForms) {
  struct Case {
    const char* text;
    bool parses;
    bool absolute;
  } cases[] = {
      {"https://log.example/", true, true},
      {"http://127.0.0.1:8080", true, true},
      {"log.example", true, false},     // a bare host name is a relative path
      {"", true, false},                 // the empty reference
      {"https://", true, false},         // no host
      {"file:///etc/passwd", true, false},
      {"/v2/name/blobs/x", true, false},
      {"://log.example", false, false},
      {"http://host:abc/", false, false},
      {"http://host/%zz", false, false},
      {"http://host/a b", false, false},
      {"http://host/\r\nX: y", false, false},
      {"http://[::1/", false, false},
      {"1http://host/", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    EXPECT_EQ(url.has_value(), c.parses);
    if (url) {
      EXPECT_EQ(url->IsAbsolute(), c.absolute);
    }
    EXPECT_EQ(ParseAbsoluteUrl(c.text).has_value(), c.absolute);
  }
  auto bare = ParseAbsoluteUrl("log.example");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "parse \"log.example\": missing protocol scheme");
  auto hostless = ParseAbsoluteUrl("https:///x");
  ASSERT_FALSE(hostless);
  EXPECT_EQ(hostless.error().message(), "parse \"https:///x\": missing host");
}

TEST(UrlTest, JoinPath) {
  auto base = ParseAbsoluteUrl("https://reg.example/v2/?x=1");
  ASSERT_TRUE(base);
  EXPECT_EQ(JoinPath(*base, "name/../other/manifests/latest").String(),
            "https://reg.example/v2/other/manifests/latest?x=1");
  auto bare = ParseAbsoluteUrl("https://reg.example");
  ASSERT_TRUE(bare);
  EXPECT_EQ(JoinPath(*bare, "").String(), "https://reg.example");
  EXPECT_EQ(JoinPath(*bare, "a").String(), "https://reg.example/a");
}

TEST(UrlTest, ResolveReference) {
  // The examples of RFC 3986 section 5.4 that the tool meets (Location
  // headers, TUF and registry links).
  auto base = ParseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other.example:444/x/./y", "https://other.example:444/x/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto ref = ParseUrl(c.ref);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ResolveReference(*base, *ref).String(), c.want);
  }
}

TEST(UrlTest, RedactedHidesPasswordsAndQuerySecrets) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"https://user:secret@ca.example/ca", "https://user:xxxxx@ca.example/ca"},
      {"https://user@ca.example/ca", "https://user@ca.example/ca"},
      {"https://ca.example:8443/ca?q=a:b@c", "https://ca.example:8443/ca?q=a:b@c"},
      {"https://s3.example/b/o?X-Amz-Signature=abc&part=1",
       "https://s3.example/b/o?X-Amz-Signature=REDACTED&part=1"},
      {"http://127.0.0.1/cb?code=xyz&state=s", "http://127.0.0.1/cb?code=REDACTED&state=s"},
      {"https://h/x?access_token=t#frag", "https://h/x?access_token=REDACTED"},
      // Text that does not parse is still masked.
      {"https://u:pw@h/%zz?token=t", "https://u:xxxxx@h/%zz?token=REDACTED"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactUrl(c.text), c.want);
  }
  // A parse error names the URL in its redacted form.
  auto bad = ParseUrl("https://u:pw@h:port/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().find("pw"), std::string::npos) << bad.error().message();
}

// The certificate authority's base URL, whose tests moved here with it.
TEST(CaBaseUrlTest, JoinsEndpointOntoBasePath) {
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
    auto base = ParseAbsoluteUrl(c.base);
    ASSERT_TRUE(base) << base.error().message();
    EXPECT_EQ(JoinPath(*base, "/api/v1/signingCert").String(), c.want);
  }
}

TEST(CaBaseUrlTest, RefusesWhatIsNotAnAbsoluteURL) {
  for (const char* text : {"", "ca.example", "://ca.example", "https://", "https://ca example",
                           "https://ca.example/\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseAbsoluteUrl(text));
  }
}

TEST(CaBaseUrlTest, RedactedHidesOnlyThePassword) {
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
    auto url = ParseAbsoluteUrl(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->Redacted(), c.want);
  }
}

TEST(UrlTest, CleanPathResolvesDotsLexically) {
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("a/../../b"), "../b");
  EXPECT_EQ(CleanPath("//a///b/"), "/a/b");
}

}  // namespace
}  // namespace varnel
