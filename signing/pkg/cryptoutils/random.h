// Random values drawn from the cryptographic random source.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace varnel {

// A serial number drawn uniformly from [0, 2^159 - 1], as its unsigned
// big-endian bytes without leading zero octets (empty for zero). Fails with
// "error generating serial number".
Result<std::string> GenerateSerialNumber();

// (bits + 7) / 8 random bytes in unpadded URL-safe base64; 0 bits gives "".
std::string GenerateRandomURLSafeString(unsigned bits);

}  // namespace varnel
