/*
 * Wraps typed responses as errors and decodes bodies for response readers.
 */
#include "internal/restclient/api_response.h"

#include <fmt/format.h>

namespace varnel::restclient {

varnel::Error ResponseError(ApiResponsePtr response) {
  // Read before the pointer is moved into the error below.
  std::string text = response->String();
  return varnel::Error::Typed(std::move(text), std::move(response));
}

varnel::Error NewAPIError(std::string operation_name, ApiResponsePtr response, int code) {
  auto detail = std::make_shared<APIError>();
  detail->OperationName = operation_name;
  detail->Response = response;
  detail->Code = code;
  std::string text = fmt::format("{} (status {}): {}", operation_name, code, response->String());
  // The response's own error is attached too, so callers can find either type.
  return varnel::Error::Typed(std::move(text), std::move(detail), {ResponseError(response)});
}

Status DecodeBody(std::string_view body, const Consumer& consumer, const BodyTarget& target) {
  auto st = consumer.Consume(body, target);
  // The consumer reports an empty body as end of input; other failures pass through.
  if (!st && st.error().Is(ErrEndOfInput())) return {};
  return st;
}

}  // namespace varnel::restclient
