/*
 * Checks the length and alphabet of the random strings and the range and minimal encoding of
 * serial numbers, with a repeat of a value counted as a failure.
 */
#include "signing/pkg/cryptoutils/random.h"

#include <gtest/gtest.h>

#include <set>

namespace varnel {
namespace {

TEST(RandomTest, UrlSafeStringLengths) {
  EXPECT_EQ(GenerateRandomURLSafeString(0), "");
  // Bits round up to whole bytes: 1 bit gives 1 byte and 2 characters, 128 give 16 and 22, 384
  // give 48 and 64.
  EXPECT_EQ(GenerateRandomURLSafeString(1).size(), 2u);
  EXPECT_EQ(GenerateRandomURLSafeString(128).size(), 22u);
  EXPECT_EQ(GenerateRandomURLSafeString(384).size(), 64u);
  for (char c : GenerateRandomURLSafeString(384)) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  }
  EXPECT_NE(GenerateRandomURLSafeString(128), GenerateRandomURLSafeString(128));
}

TEST(RandomTest, SerialNumbersStayBelow2To159) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto serial = GenerateSerialNumber();
    ASSERT_TRUE(serial);
    ASSERT_LE(serial->size(), 20u);
    // Only a full 20-byte value can reach 2^159; shorter ones are below 2^152.
    if (serial->size() == 20) {
      EXPECT_LT(static_cast<unsigned char>((*serial)[0]), 0x80);
    }
    if (!serial->empty()) {
      EXPECT_NE((*serial)[0], '\0');
    }
    seen.insert(*serial);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace varnel
