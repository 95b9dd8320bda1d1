/*
 * Checks how image references and digests are parsed, filled in with defaults, refused and written
 * back as text, without contacting a registry. One table of names must parse into given parts and
 * another must be refused; the remaining tests cover the options, the digest syntax and references
 * built from a parsed repository. The tests share just a constant hex string, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include "internal/registry/registry.h"

namespace varnel::registry {
namespace {

constexpr std::string_view kHex =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ReferenceTest, ParsesNamesAsTheDefaultRegistryWritesThem) {
  struct Case {
    std::string text;
    std::string registry, path, tag, digest;
  };
  const std::string d = "sha256:" + std::string(kHex);
  const std::vector<Case> cases = {
      {"ubuntu", "index.docker.io", "library/ubuntu", "latest", ""},
      {"docker.io/ubuntu:22.04", "index.docker.io", "library/ubuntu", "22.04", ""},
      {"user/app", "index.docker.io", "user/app", "latest", ""},
      {"127.0.0.1:5000/a/b:v1", "127.0.0.1:5000", "a/b", "v1", ""},
      {"localhost/x", "localhost", "x", "latest", ""},
      {"ghcr.io/o/r@" + d, "ghcr.io", "o/r", "", d},
      {"ghcr.io/o/r:t@" + d, "ghcr.io", "o/r", "t", d},
      {"[::1]:5000/a_b__c-d--e.f", "[::1]:5000", "a_b__c-d--e.f", "latest", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ref = ParseReference(c.text);
    // ASSERT leaves the whole test at the first name that fails to parse, because the lines below
    // dereference ref. Later rows are then not checked.
    ASSERT_TRUE(ref) << ref.error().message();
    EXPECT_EQ(ref->repository.registry.name, c.registry);
    EXPECT_EQ(ref->repository.path, c.path);
    EXPECT_EQ(ref->tag, c.tag);
    EXPECT_EQ(ref->digest ? ref->digest->String() : "", c.digest);
    EXPECT_FALSE(ref->repository.registry.insecure);
  }
}

TEST(ReferenceTest, RefusesMalformedNames) {
  // Some rows sit right at a limit: 63 letters plus "G" make the correct 64 characters, so the
  // refusal must come from the non-hex character, and a tag of 129 characters is one over the 128
  // allowed.
  for (const std::string& text :
       std::vector<std::string>{"", "UPPER/case", "a//b", "a/", "-a", "a:", "a:-tag",
                                "a@sha256:abc", "a@sha512:" + std::string(kHex) + std::string(kHex),
                                "a@sha256:" + std::string(63, 'a') + "G", "host:port/x",
                                "a/b:" + std::string(129, 't'), "a/../b", "a b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseReference(text));
  }
}

TEST(ReferenceTest, NameOptionsSetTheDefaultRegistryAndPlainHttp) {
  NameOptions options;
  options.insecure = true;
  options.default_registry = "registry.example:8443";
  auto ref = ParseReference("app:v2", options);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->repository.registry.name, "registry.example:8443");
  EXPECT_EQ(ref->repository.path, "app");  // "library/" only on the default registry
  EXPECT_TRUE(ref->repository.registry.insecure);
  EXPECT_EQ(ref->String(), "registry.example:8443/app:v2");
}

TEST(ReferenceTest, DigestsAreSha256InLowercaseHexOnly) {
  EXPECT_TRUE(ParseDigest("sha256:" + std::string(kHex)));
  // The length is right and the characters are hex digits, so this refusal rests on letter case
  // alone.
  EXPECT_FALSE(ParseDigest("sha256:" + std::string(64, 'A')));
  EXPECT_FALSE(ParseDigest("sha256:../../etc/passwd"));
  EXPECT_FALSE(ParseDigest("sha256:" + std::string(kHex) + "/x"));
  EXPECT_EQ(Sha256("").String(),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ReferenceTest, TagAndDigestReferencesAreFormedWithoutChecks) {
  auto repo = ParseRepository("127.0.0.1:5000/app");
  ASSERT_TRUE(repo);
  auto digest = ParseDigest("sha256:" + std::string(kHex));
  ASSERT_TRUE(digest);
  // The tag has 7 + 64 + 4 = 75 characters, within the limit for tags.
  EXPECT_EQ(TagReference(*repo, "sha256-" + std::string(kHex) + ".sig").String(),
            "127.0.0.1:5000/app:sha256-" + std::string(kHex) + ".sig");
  EXPECT_EQ(DigestReference(*repo, *digest).String(),
            "127.0.0.1:5000/app@sha256:" + std::string(kHex));
  EXPECT_EQ(DigestReference(*repo, *digest).Identifier(), digest->String());
}

}  // namespace
}  // namespace varnel::registry
