/*
 * Table tests for PrefixSHA and UnprefixSHA, covering each known length, known and unknown
 * prefixes, and texts whose length names no algorithm.
 */
#include "tlog/pkg/util/sha.h"

#include <gtest/gtest.h>

namespace varnel::util {
namespace {

using signature::Hash;

// The last two rows come back unchanged for different reasons: "md5:abc" already has a colon, and
// ten digits match no known length.
TEST(ShaPrefixTest, Prefix) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string(40, 'a'), "sha1:" + std::string(40, 'a')},
      {std::string(64, 'a'), "sha256:" + std::string(64, 'a')},
      {std::string(96, 'a'), "sha384:" + std::string(96, 'a')},
      {std::string(128, 'a'), "sha512:" + std::string(128, 'a')},
      {"md5:abc", "md5:abc"},
      {"0123456789", "0123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrefixSHA(c.in), c.out) << c.in;
}

// "sha1:abc" shows that a known prefix is believed whatever the length of the hex. The two-colon
// row has 4 + 36 = 40 characters, so it counts as SHA-1 with its colons kept.
TEST(ShaPrefixTest, Unprefix) {
  const std::string h64(64, 'b');
  struct Case {
    std::string in;
    Hash hash;
    std::string hex;
  } cases[] = {
      {"sha256:" + h64, Hash::kSHA256, h64},
      {"sha1:abc", Hash::kSHA1, "abc"},
      {"SHA256:" + h64, Hash::kNone, ""},
      {"md5:abc", Hash::kNone, ""},
      {h64, Hash::kSHA256, h64},
      {std::string(128, 'c'), Hash::kSHA512, std::string(128, 'c')},
      // Two colons: the length rule over the whole text.
      {"a:b:" + std::string(36, 'd'), Hash::kSHA1, "a:b:" + std::string(36, 'd')},
      {"short", Hash::kNone, ""},
  };
  for (const auto& c : cases) {
    auto [hash, hex] = UnprefixSHA(c.in);
    EXPECT_EQ(hash, c.hash) << c.in;
    EXPECT_EQ(hex, c.hex) << c.in;
  }
}

}  // namespace
}  // namespace varnel::util
