/*
 * Checks named, deprecated and unnamed enum values, using generated types from two proto packages.
 */
#include "trust/protos/enum_string.h"

#include <gtest/gtest.h>

#include "trust/protos/common.pb.h"
#include "trust/protos/trustroot.pb.h"

namespace varnel {
namespace {

namespace common = dev::bramwick::common::v1;

TEST(EnumStringTest, NameOrDecimalNumber) {
  EXPECT_EQ(EnumString(common::SHA2_256), "SHA2_256");
  EXPECT_EQ(EnumString(common::HASH_ALGORITHM_UNSPECIFIED), "HASH_ALGORITHM_UNSPECIFIED");
  EXPECT_EQ(EnumString(common::PKIX_ECDSA_P256_SHA_256), "PKIX_ECDSA_P256_SHA_256");
  // Deprecated values keep their names (6 is PKIX_ECDSA_P256_HMAC_SHA_256).
  EXPECT_EQ(EnumString(static_cast<common::PublicKeyDetails>(6)), "PKIX_ECDSA_P256_HMAC_SHA_256");
  // The cast stores a number that HashAlgorithm does not name, so the digits come back.
  EXPECT_EQ(EnumString(static_cast<common::HashAlgorithm>(99)), "99");
  // The decimal form keeps the minus sign of a negative number.
  EXPECT_EQ(EnumString(static_cast<common::PublicKeyDetails>(-7)), "-7");
  EXPECT_EQ(EnumString(dev::bramwick::trustroot::v1::EXACT), "EXACT");
}

}  // namespace
}  // namespace varnel
