// A running hash that names its function, as the engine takes an artifact's
// digest for a hashed log entry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {

class NamedHash {
 public:
  virtual ~NamedHash() = default;
  // Block size of the hash function in bytes.
  virtual size_t BlockSize() const = 0;
  virtual signature::Hash HashFunc() const = 0;
  // Back to the state of no bytes hashed.
  virtual void Reset() = 0;
  // Digest size in bytes.
  virtual size_t Size() const = 0;
  // `prefix` followed by the digest of what was hashed so far; hashing may
  // go on afterwards.
  virtual std::string Sum(std::string_view prefix = {}) const = 0;
  // Adds bytes; the count of bytes taken.
  virtual Result<size_t> Write(std::string_view data) = 0;
};

}  // namespace varnel
