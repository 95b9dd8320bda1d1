#include "tlog/pkg/generated/models/json_input.h"

namespace varnel::models {

const Error& ErrEndOfInput() {
  static const Error err = Error::Sentinel("EOF");
  return err;
}

Result<JsonValue> ParseFirstJsonValue(std::string_view input) {
  if (input.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail(ErrEndOfInput());
  JsonParseOptions options;
  options.first_value_only = true;
  return ParseJson(input, options);
}

}  // namespace varnel::models
