// Typed answers of REST operations. Each documented status of an operation
// has its own response type, plus a default type for every other status;
// a reader turns the HTTP answer into one of them. Non-success responses are
// returned as errors: the Error's text is the response's text and the
// response itself is its detail, found with err.As<TheResponseType>().
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "internal/restclient/codecs.h"

namespace varnel::restclient {

class ApiResponse : public ErrorDetail {
 public:
  virtual int Code() const = 0;
  virtual std::string String() const = 0;
  std::string Error() const { return String(); }

  bool IsCode(int code) const { return Code() == code; }
  bool IsSuccess() const { return Code() / 100 == 2; }
  bool IsRedirect() const { return Code() / 100 == 3; }
  bool IsClientError() const { return Code() / 100 == 4; }
  bool IsServerError() const { return Code() / 100 == 5; }
};

using ApiResponsePtr = std::shared_ptr<const ApiResponse>;

// The response as an error value.
varnel::Error ResponseError(ApiResponsePtr response);

class ResponseReader {
 public:
  virtual ~ResponseReader() = default;
  // The response as the result, or as the error (ResponseError), or a
  // reading failure.
  virtual Result<ApiResponsePtr> ReadResponse(const HttpResponse& answer,
                                              const Consumer& consumer) const = 0;
};

// An answer the operation did not expect as its success: a 2xx status other
// than the documented one. The response is reachable as this detail's
// `Response` and through As<> of the error.
struct APIError : ErrorDetail {
  std::string OperationName;
  ApiResponsePtr Response;
  int Code = 0;
};

varnel::Error NewAPIError(std::string operation_name, ApiResponsePtr response, int code);

// Decodes the body into `target`; an empty body is no error (the payload
// stays empty).
Status DecodeBody(std::string_view body, const Consumer& consumer, const BodyTarget& target);

}  // namespace varnel::restclient
