/*
 * Checks identity matching against one fixed summary, from the construction rules through single
 * mismatches to a list of identities and the JSON form. Identities are built with the same factory
 * functions that callers use, so their rules apply to the test data too. Most checks compare
 * complete error texts, which pins both the wording and which criterion is reported first.
 */
#include "trust/pkg/dravin/certificate/identity.h"

#include <gtest/gtest.h>

#include "trust/pkg/dravin/certificate/test_util.h"

namespace varnel::certificate {
namespace {

// The certificate issuer contains "Varnel Test" and the OIDC issuer does not, which lets a case
// below tell which of the two the issuer matcher reads.
Summary Sample() {
  return Summary{"O=Varnel Test,CN=varnel-test-intermediate",
                 "https://ci.example.dev/build.yml@refs/heads/main",
                 Ext({{&Extensions::Issuer, "https://issuer.example.dev"},
                      {&Extensions::GithubWorkflowRef, "refs/heads/main"}})};
}

// Empty strings mean that the criterion is not given. EXPECT is used because the ASSERT macros
// return without a value and so do not compile in a function that returns one.
CertificateIdentity Identity(std::string san, std::string san_re, std::string iss,
                             std::string iss_re, Extensions ext = {}) {
  auto s = NewSANMatcher(san, san_re);
  auto i = NewIssuerMatcher(iss, iss_re);
  EXPECT_TRUE(s.has_value() && i.has_value());
  auto id = NewCertificateIdentity(*s, *i, ext);
  EXPECT_TRUE(id.has_value()) << id.error().message();
  return *id;
}

TEST(CertificateIdentity, Matching) {
  struct Case {
    const char* name;
    CertificateIdentity id;
    std::string want;  // empty: matches
  };
  const std::string san = "https://ci.example.dev/build.yml@refs/heads/main";
  // The two URL patterns differ only in their anchors: unanchored, the pattern is found at the
  // start of the SAN, but with ^ and $ it fails because "build.yml" follows the slash. The
  // expected text has twice as many backslashes as the pattern because Quote escapes them. The
  // pattern "." accepts any issuer that is not empty, which leaves the outcome of the extension
  // cases to the extensions.
  const Case cases[] = {
      {"exact", Identity(san, "", "https://issuer.example.dev", ""), ""},
      {"prefix pattern searches", Identity("", "https://ci\\.example\\.dev/", "", "issuer"), ""},
      {"anchored pattern", Identity("", "^https://ci\\.example\\.dev/$", "", "issuer"),
       "expected SAN value to match regex \"^https://ci\\\\.example\\\\.dev/$\", got \"" + san +
           "\""},
      {"value and pattern both hold", Identity(san, "nomatch", "", "issuer"),
       "expected SAN value to match regex \"nomatch\", got \"" + san + "\""},
      {"SAN value", Identity("other@example.dev", "", "", "issuer"),
       "expected SAN value \"other@example.dev\", got \"" + san + "\""},
      {"issuer is the OIDC issuer, not the certificate issuer",
       Identity(san, "", "", "Varnel Test"),
       "expected issuer value to match regex \"Varnel Test\", got \"https://issuer.example.dev\""},
      {"issuer value", Identity(san, "", "https://other.example.dev", ""),
       "expected issuer value \"https://other.example.dev\", got \"https://issuer.example.dev\""},
      {"extension",
       Identity(san, "", "", ".", Ext({{&Extensions::GithubWorkflowRef, "refs/heads/main"}})), ""},
      {"missing extension",
       Identity(san, "", "", ".", Ext({{&Extensions::GithubWorkflowSHA, "abc"}})),
       "expected GithubWorkflowSHA to be \"abc\", got \"\""},
  };
  for (const auto& c : cases) {
    auto st = c.id.Verify(Sample());
    if (c.want.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().message(), c.want) << c.name;
    }
  }
}

TEST(CertificateIdentity, TypedErrors) {
  // The issuer pattern "i" would match, so the SAN value alone causes this error.
  auto st = Identity("x", "", "", "i").Verify(Sample());
  ASSERT_FALSE(st.has_value());
  auto* vm = st.error().As<ErrValueMismatch>();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->object, "SAN");
  EXPECT_EQ(vm->expected, "x");

  // Both "^https" and "i" match the sample, so verification gets as far as the extensions, where
  // refs/tags/v1 differs from refs/heads/main.
  auto ext =
      Identity("", "^https", "", "i", Ext({{&Extensions::GithubWorkflowRef, "refs/tags/v1"}}))
          .Verify(Sample());
  ASSERT_FALSE(ext.has_value());
  auto* ce = ext.error().As<ErrCompareExtensions>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->field, "GithubWorkflowRef");
  EXPECT_EQ(ce->actual, "refs/heads/main");
}

TEST(CertificateIdentity, Construction) {
  auto none = NewSANMatcher("", "");
  auto some = NewSANMatcher("a", "");
  auto iss = NewIssuerMatcher("", "i");
  auto no_iss = NewIssuerMatcher("", "");
  // Matchers without criteria are valid by themselves; the refusals below come from combining them
  // into an identity.
  ASSERT_TRUE(none && some && iss && no_iss);
  EXPECT_EQ(
      NewCertificateIdentity(*none, *iss, {}).error().message(),
      "when verifying a certificate identity, there must be subject alternative name criteria");
  EXPECT_EQ(NewCertificateIdentity(*some, *no_iss, {}).error().message(),
            "when verifying a certificate identity, must specify Issuer criteria");
  // Both matchers are complete here, so the checks before the extension rule pass and cannot hide
  // it.
  EXPECT_EQ(
      NewCertificateIdentity(*some, *iss, Ext({{&Extensions::Issuer, "x"}})).error().message(),
      "please specify issuer in IssuerMatcher, not Extensions");
  // An unclosed group does not compile. Only the prefix is compared, as the rest is RE2's own
  // text.
  auto bad = NewSANMatcher("", "(");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("error parsing regexp: ")) << bad.error().message();
}

TEST(CertificateIdentities, FirstMatchWins) {
  const std::string san = Sample().SubjectAlternativeName;
  // The first identity fails on its SAN, so the search has to carry on past a mismatch. Only the
  // second uses the pattern "issuer", which is how the check below recognises the one returned.
  CertificateIdentities ids = {Identity("a@b", "", "", "."), Identity(san, "", "", "issuer"),
                               Identity("never", "", "", ".")};
  auto got = Verify(ids, Sample());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Issuer.Regexp.source(), "issuer");

  CertificateIdentities none = {Identity("a@b", "", "", "."), Identity("c@d", "", "", ".")};
  auto err = Verify(none, Sample());
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(
      err.error().message(),
      "no matching CertificateIdentity found, last error: expected SAN value \"c@d\", got \"" +
          san + "\"");
  // The message quotes just the last failure, while the typed detail keeps them all in the order
  // of the list.
  auto* all = err.error().As<ErrNoMatchingCertificateIdentity>();
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->errors.size(), 2u);
  EXPECT_EQ(all->errors[0].message(), "expected SAN value \"a@b\", got \"" + san + "\"");

  // No identities at all is a failure too, and the message then has no "last error" part.
  EXPECT_EQ(Verify({}, Sample()).error().message(), "no matching CertificateIdentity found");
}

TEST(CertificateIdentity, Json) {
  auto id = Identity("", "^https://ci\\.example\\.dev/", "https://issuer.example.dev", "",
                     Ext({{&Extensions::GithubWorkflowRef, "refs/heads/main"}}));
  // An empty subjectAlternativeName is still written, whereas the issuer's empty regexp is left
  // out. The extension member sits beside "issuer" and not in an object of its own, and JSON
  // escaping doubles each backslash of the pattern.
  EXPECT_EQ(
      JsonRecordOf(&id).Marshal(id),
      R"({"subjectAlternativeName":{"subjectAlternativeName":"","regexp":"^https://ci\\.example\\.dev/"},)"
      R"("issuer":{"issuer":"https://issuer.example.dev"},"githubWorkflowRef":"refs/heads/main"})");
}

}  // namespace
}  // namespace varnel::certificate
