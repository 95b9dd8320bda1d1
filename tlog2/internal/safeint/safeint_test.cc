/*
 * Pins both overloads at their edges: 0 and -1 for the signed one, 2^63 - 1 and 2^63 for the
 * unsigned one. The braced types choose the overload.
 */
#include "tlog2/internal/safeint/safeint.h"

#include <gtest/gtest.h>

namespace varnel::tlog2::safeint {
namespace {

TEST(SafeIntTest, Bounds) {
  EXPECT_EQ(NewSafeInt64(int64_t{0})->U(), 0u);
  EXPECT_EQ(NewSafeInt64(int64_t{42})->U(), 42u);
  EXPECT_EQ(NewSafeInt64(int64_t{-1}).error().message(), "negative integer: -1");
  EXPECT_EQ(NewSafeInt64(uint64_t{9223372036854775807u})->I(), INT64_MAX);
  EXPECT_EQ(NewSafeInt64(uint64_t{9223372036854775808u}).error().message(),
            "exceeded max int64: 9223372036854775808");
}

}  // namespace
}  // namespace varnel::tlog2::safeint
