/*
 * Each overload range-checks before it calls the private constructor, so a SafeInt64 holds 0 to
 * 9223372036854775807 and its signed view cannot turn negative.
 */
#include "tlog2/internal/safeint/safeint.h"

#include <limits>

namespace varnel::tlog2::safeint {

Result<SafeInt64> NewSafeInt64(int64_t v) {
  if (v < 0) return Fail(Errorf("negative integer: {}", v));
  return SafeInt64(static_cast<uint64_t>(v));
}

Result<SafeInt64> NewSafeInt64(uint64_t v) {
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Fail(Errorf("exceeded max int64: {}", v));
  }
  return SafeInt64(v);
}

}  // namespace varnel::tlog2::safeint
