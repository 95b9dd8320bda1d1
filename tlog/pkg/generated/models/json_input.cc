/*
 * Turns away blank input, then lets ParseJson stop after one value.
 */
#include "tlog/pkg/generated/models/json_input.h"

namespace varnel::models {

Result<JsonValue> ParseFirstJsonValue(std::string_view input) {
  // Gives blank input its own error, distinct from malformed JSON.
  if (input.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail(ErrEndOfInput());
  JsonParseOptions options;
  options.first_value_only = true;
  return ParseJson(input, options);
}

}  // namespace varnel::models
