/*
 * Checks how a single DER string is decoded and how certificate extensions are mapped to the
 * fields of Extensions. The string cases are bytes written by hand, while most field cases read a
 * leaf certificate through the Leaf helper, so they depend on the contents of that file and on the
 * order of its extensions. Error texts are compared as well as outcomes, so rewording a decoder
 * message breaks cases here.
 */
#include "trust/pkg/dravin/certificate/extensions.h"

#include <gtest/gtest.h>

#include "trust/pkg/dravin/certificate/test_util.h"

namespace varnel::certificate {
namespace {

// Bytes that are not DER still get read as tag and length. In "raw text" the "h" is taken as the
// tag and the "t", 0x74, as a length of 116 with only 24 bytes left, so the error is about
// truncation and not about the tag.
TEST(ParseDERString, Encodings) {
  struct Case {
    const char* name;
    std::string der;
    std::string want;  // the text, or the error
    bool ok;
  };
  // Literals are split after a hex escape because C++ takes every hex digit that follows, so
  // "\x03abc" would be a single escape. The explicit lengths keep zero bytes, at which a plain
  // character pointer would stop. In "bmp", 1e is the tag, 04 the length, and the pairs 00 68 and
  // 00 e9 become "h" and the UTF-8 bytes c3 a9.
  const Case cases[] = {
      {"utf8",
       std::string("\x0c\x03"
                   "abc",
                   5),
       "abc", true},
      {"utf8 empty", std::string("\x0c\x00", 2), "", true},
      {"printable",
       std::string("\x13\x02"
                   "A1",
                   4),
       "A1", true},
      {"ia5",
       std::string("\x16\x03"
                   "a@b",
                   5),
       "a@b", true},
      {"bmp",
       std::string("\x1e\x04\x00"
                   "h"
                   "\x00\xe9",
                   6),
       "h\xc3\xa9", true},
      {"long form length", "\x0c\x81\x80" + std::string(128, 'x'), std::string(128, 'x'), true},
      {"trailing byte",
       std::string("\x0c\x03"
                   "abc"
                   "\x00",
                   6),
       "unexpected trailing bytes in DER-encoded string", false},
      {"raw text", "https://issuer.example.dev",
       "unexpected error unmarshalling DER-encoded string: asn1: syntax error: data truncated",
       false},
      {"truncated",
       std::string("\x0c\x05"
                   "ab",
                   4),
       "unexpected error unmarshalling DER-encoded string: asn1: syntax error: data truncated",
       false},
      {"not printable", std::string("\x13\x01@", 3),
       "unexpected error unmarshalling DER-encoded string: asn1: syntax error: PrintableString "
       "contains invalid character",
       false},
      {"bad utf8", std::string("\x0c\x01\xff", 3),
       "unexpected error unmarshalling DER-encoded string: asn1: structure error: invalid UTF-8 "
       "string",
       false},
      {"non-minimal length",
       "\x0c\x81\x03"
       "abc",
       "unexpected error unmarshalling DER-encoded string: asn1: structure error: non-minimal "
       "length",
       false},
      {"not a string", std::string("\x02\x01\x05", 3),
       "unexpected error unmarshalling DER-encoded string: asn1: structure error: tags don't match "
       "(string expected, got tag 0x02)",
       false},
      {"empty", "",
       "unexpected error unmarshalling DER-encoded string: asn1: syntax error: data truncated",
       false},
  };
  for (const auto& c : cases) {
    // The sentinel proves two things: a failed decode leaves the output alone, and the empty
    // string of "utf8 empty" really is written over it.
    std::string out = "unchanged";
    auto st = ParseDERString(c.der, &out);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.name;
    } else {
      EXPECT_EQ(st.error().message(), c.want) << c.name;
      EXPECT_EQ(out, "unchanged") << c.name;
    }
  }
}

TEST(ParseExtensions, EveryFieldOfAnOpensslLeaf) {
  auto ext = ParseExtensions(Leaf("leaf-email.pem").Extensions());
  ASSERT_TRUE(ext.has_value()) << ext.error().message();
  Extensions want;
  want.Issuer = "https://issuer.example.dev";  // .1.8 comes after .1.1
  want.GithubWorkflowTrigger = "push";
  want.GithubWorkflowSHA = "0123456789abcdef0123456789abcdef01234567";
  want.GithubWorkflowName = "release";
  want.GithubWorkflowRepository = "example/project";
  want.GithubWorkflowRef = "refs/heads/main";
  want.BuildSignerURI = "https://ci.example.dev/build.yml@refs/heads/main";
  want.BuildSignerDigest = "aaaa1111";
  want.RunnerEnvironment = "hosted";
  want.SourceRepositoryURI = "https://git.example.dev/example/project";
  want.SourceRepositoryDigest = "bbbb2222";
  want.SourceRepositoryRef = "refs/heads/main";
  want.SourceRepositoryIdentifier = "12345";
  want.SourceRepositoryOwnerURI = "https://git.example.dev/example";
  want.SourceRepositoryOwnerIdentifier = "678";
  want.BuildConfigURI = "https://ci.example.dev/config.yml";  // IA5String
  want.BuildConfigDigest = "cccc3333";                        // PrintableString
  want.BuildTrigger = "push";
  want.RunInvocationURI = "https://ci.example.dev/runs/9";
  want.SourceRepositoryVisibilityAtSigning = "public";
  // No wanted value is empty, so a field that the parser skips shows up here as a mismatch.
  EXPECT_EQ(*ext, want);
}

// The issuer has two sources, and their position in the certificate decides between them, not
// their OID number.
TEST(ParseExtensions, LaterIssuerWinsAndBadDerFails) {
  auto uri = ParseExtensions(Leaf("leaf-uri.pem").Extensions());
  ASSERT_TRUE(uri.has_value());
  EXPECT_EQ(uri->Issuer, "https://raw-issuer.example.dev");  // .1.1 after .1.8

  // Only the prefix is compared, since the cause after it depends on how the raw bytes happen to
  // read as DER.
  auto raw = ParseExtensions(Leaf("leaf-raw-v2.pem").Extensions());
  ASSERT_FALSE(raw.has_value());
  EXPECT_TRUE(
      raw.error().message().starts_with("unexpected error unmarshalling DER-encoded string: "));

  // One bad extension fails the whole parse, so the caller gets no partly filled Extensions.
  auto trailing = ParseExtensions(Leaf("leaf-trailing-v2.pem").Extensions());
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message(), "unexpected trailing bytes in DER-encoded string");

  // A repeated extension overwrites; unknown ones are ignored.
  auto repeated = ParseExtensions({{"1.3.6.1.4.1.57264.1.2", false, "push"},
                                   {"1.3.6.1.4.1.57264.1.7", false, "ignored"},
                                   {"1.3.6.1.4.1.57264.1.2", false, "tag"}});
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->GithubWorkflowTrigger, "tag");
  // Comparing the whole struct also shows that the text "ignored" ended up in no field.
  EXPECT_EQ(*repeated, (Ext({{&Extensions::GithubWorkflowTrigger, "tag"}})));
}

}  // namespace
}  // namespace varnel::certificate
