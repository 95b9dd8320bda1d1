// A non-negative integer that fits both a signed and an unsigned 64-bit
// integer, for values that cross between the log's signed message fields
// and the unsigned sizes and indexes of Merkle trees.
#pragma once

#include <cstdint>

#include "internal/base/error.h"

namespace varnel::tlog2::safeint {

class SafeInt64 {
 public:
  uint64_t U() const { return u_; }
  int64_t I() const { return static_cast<int64_t>(u_); }

 private:
  friend Result<SafeInt64> NewSafeInt64(int64_t v);
  friend Result<SafeInt64> NewSafeInt64(uint64_t v);
  explicit SafeInt64(uint64_t v) : u_(v) {}
  uint64_t u_ = 0;
};

// "negative integer: %d" below zero.
Result<SafeInt64> NewSafeInt64(int64_t v);
// "exceeded max int64: %d" above 9223372036854775807.
Result<SafeInt64> NewSafeInt64(uint64_t v);

}  // namespace varnel::tlog2::safeint
