/*
 * Checks which digest strings ParseDigest accepts and how VerifyingReader reports blobs that are
 * too long, too short or different.
 */
#include "internal/ociimage/digest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/io/reader.h"

namespace varnel::ociimage {
namespace {

// The SHA-256 of no bytes at all, used for both the parser and the hash function.
constexpr char kEmptySha256[] =
    "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ParseDigest, AcceptsOnlySha256LowercaseHex) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Tails of 63 and 65 characters sit on either side of the 64 digits required.
  const std::string hex64(64, 'a');
  const Case cases[] = {
      {kEmptySha256, true},
      {"sha512:" + std::string(128, '0'), false},
      {"sha256:" + std::string(64, 'A'), false},
      {"sha256:" + std::string(63, 'a'), false},
      {"sha256:" + hex64 + "0", false},
      {"sha256:../../../etc/passwd", false},
      {"sha256:" + std::string(61, 'a') + "/..", false},
      {"md5:" + std::string(32, 'a'), false},
      {hex64, false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDigest(c.text).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(ParseDigest(kEmptySha256)->String(), kEmptySha256);
  EXPECT_EQ(Sha256("").String(), kEmptySha256);
}

// Wraps data in a reader and drains it, so an error from New or from a later Read comes back as
// the result.
Result<std::string> ReadVerified(std::string data, const Hash& want, int64_t size) {
  auto r =
      VerifyingReader::New(std::make_unique<StringReader>(StringReader::Owning(data)), want, size);
  if (!r) return Fail(r.error());
  return ReadAll(**r);
}

TEST(VerifyingReader, StopsAtDeclaredSizeAndChecksDigest) {
  Hash h = Sha256("hello");
  EXPECT_EQ(ReadVerified("hello", h, 5).value(), "hello");
  EXPECT_EQ(ReadVerified("hello", h, -1).value(), "hello");

  auto longer = ReadVerified("hello world", h, 5);
  ASSERT_FALSE(longer.has_value());
  EXPECT_NE(longer.error().message().find("more than the declared 5 bytes"), std::string::npos);

  // The length is compared before the digest, so a short blob reports its byte counts.
  auto shorter = ReadVerified("hell", h, 5);
  ASSERT_FALSE(shorter.has_value());
  EXPECT_NE(shorter.error().message().find("4 bytes, declared 5"), std::string::npos);

  // Same length as the expected text, so only the digest can tell them apart.
  auto other = ReadVerified("jello", h, 5);
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().message().find("content has digest " + Sha256("jello").String()),
            std::string::npos);
}

}  // namespace
}  // namespace varnel::ociimage
