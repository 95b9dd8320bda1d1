// A running sha256 with a byte count, for content hashed as it streams by.
// Internal to the registry client.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/registry/registry.h"

namespace varnel::registry::internal {

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view piece);
  uint64_t count() const { return count_; }
  // The digest of everything given; call once.
  Digest Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t count_ = 0;
};

}  // namespace varnel::registry::internal
