// The body of a failed call to the log: a code and a message, both optional.
#pragma once

#include <cstdint>
#include <string>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct Error : Model<Error> {
  int64_t Code = 0;     // "code", written only when non-zero
  std::string Message;  // "message", written only when non-empty

  static const Schema<Error>& Describe();
};

}  // namespace varnel::models
