/*
 * Runs leaf certificates from the PEM test data through SummarizeCertificate and compares the
 * chosen name, the issuer text, the error messages and the marshalled JSON. Leaf supplies the
 * input and hands back a default Certificate when a file yields none, so a reading problem is
 * reported by its own expectation before the summary is judged.
 */
#include "trust/pkg/dravin/certificate/summarize.h"

#include <gtest/gtest.h>

#include "trust/pkg/dravin/certificate/test_util.h"

namespace varnel::certificate {
namespace {

TEST(SummarizeCertificate, SubjectAlternativeNameChoice) {
  struct Case {
    const char* file;
    std::string san;  // empty: fails
  };
  const Case cases[] = {
      {"leaf-email.pem", "signer@example.dev"},
      {"leaf-uri.pem", "https://ci.example.dev/build.yml@refs/heads/main"},  // URI over e-mail
      {"leaf-othername.pem", "user!example.dev"},
      {"leaf-dns.pem", ""},
  };
  for (const auto& c : cases) {
    auto s = SummarizeCertificate(Leaf(c.file));
    // The continue is needed because a failed result holds no summary for the checks below to
    // read.
    if (c.san.empty()) {
      ASSERT_FALSE(s.has_value()) << c.file;
      EXPECT_EQ(s.error().message(), "no Subject Alternative Name found");
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.file << ": " << s.error().message();
    EXPECT_EQ(s->SubjectAlternativeName, c.san) << c.file;
    EXPECT_EQ(s->CertificateIssuer, "O=Varnel Test,CN=varnel-test-intermediate") << c.file;
  }
  // A name that cannot be decoded is an error of its own and is not reported as a missing name.
  auto bad = SummarizeCertificate(Leaf("leaf-trailing-v2.pem"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "unexpected trailing bytes in DER-encoded string");
}

TEST(SummarizeCertificate, Json) {
  auto s = SummarizeCertificate(Leaf("leaf-othername.pem"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(
      JsonRecordOf(&*s).Marshal(*s),
      R"({"certificateIssuer":"O=Varnel Test,CN=varnel-test-intermediate",)"
      R"("subjectAlternativeName":"user!example.dev","issuer":"https://issuer.example.dev"})");
  // Extension fields left out of Ext stay empty strings, and the expected JSON has no member for
  // them.
  Summary full{"CN=x", "a@b",
               Ext({{&Extensions::Issuer, "i"},
                    {&Extensions::GithubWorkflowSHA, "s"},
                    {&Extensions::SourceRepositoryVisibilityAtSigning, "public"}})};
  EXPECT_EQ(JsonRecordOf(&full).Marshal(full),
            R"({"certificateIssuer":"CN=x","subjectAlternativeName":"a@b","issuer":"i",)"
            R"("githubWorkflowSHA":"s","sourceRepositoryVisibilityAtSigning":"public"})");
}

}  // namespace
}  // namespace varnel::certificate
