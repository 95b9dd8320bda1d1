// A Reader of `total` bytes of a repeating alphabet ('a' + offset % 26),
// made as they are read, at most `piece` bytes per read: large streamed
// bodies for tests and benchmarks without holding them. Test-only code.
#pragma once

#include <algorithm>
#include <cstdint>

#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel {

class PatternReader : public Reader {
 public:
  explicit PatternReader(uint64_t total, uint64_t piece = 1 << 20) : left_(total), piece_(piece) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>({size, left_, piece_}));
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (offset_ + i) % 26);
    offset_ += n;
    left_ -= n;
    return n;
  }

 private:
  uint64_t left_;
  uint64_t piece_;
  uint64_t offset_ = 0;
};

}  // namespace varnel
