// A Reader whose every read fails, for tests of how callers pass a stream's
// error on. Test-only code.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel {

class FailingReader : public Reader {
 public:
  explicit FailingReader(std::string message = "disk on fire") : message_(std::move(message)) {}
  Result<size_t> Read(char*, size_t) override { return Fail(Error::New(message_)); }

 private:
  std::string message_;
};

}  // namespace varnel
