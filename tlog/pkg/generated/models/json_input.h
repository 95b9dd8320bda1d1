// Reading the first JSON value of an input, the way a stream decoder does:
// leading whitespace is skipped, one complete value is taken, and whatever
// follows it is not looked at. Envelopes, the search query and the
// proposed-entry readers take their input this way.
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"

namespace varnel::models {

// The first JSON value of `input`; an input without any value fails with
// ErrEndOfInput() of internal/io.
Result<JsonValue> ParseFirstJsonValue(std::string_view input);

}  // namespace varnel::models
