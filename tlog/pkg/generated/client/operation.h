// What every log operation shares: the common part of the parameters
// records (time limit, context, HTTP client), the status-code behaviour of
// the response types, and the reading of bodies and headers into payloads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "internal/restclient/api_response.h"
#include "internal/restclient/client_request.h"
#include "internal/restclient/codecs.h"
#include "internal/restclient/round_tripper.h"
#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/generated/models/consistency_proof.h"
#include "tlog/pkg/generated/models/error.h"
#include "tlog/pkg/generated/models/log_entry.h"
#include "tlog/pkg/generated/models/log_info.h"

namespace varnel::client {

// The text of the error an operation returns for a 2xx answer other than
// its documented success.
inline constexpr std::string_view kUnexpectedSuccess =
    "unexpected success response: content available as default response in error";

// The fields every parameters record has after its own, and their setters.
// A record made by a constructor has the 30-second time limit; zero means
// no limit of its own.
template <typename Self>
class ParamsBase : public restclient::RequestWriter {
 public:
  std::chrono::milliseconds timeout = restclient::kDefaultTimeout;
  std::optional<varnel::Context> Context;  // none: a context that never ends
  // When set, used for this request instead of the client's HTTP stack.
  std::shared_ptr<const restclient::RoundTripper> HTTPClient;

  Self& WithTimeout(std::chrono::milliseconds t) {
    SetTimeout(t);
    return self();
  }
  void SetTimeout(std::chrono::milliseconds t) { timeout = t; }
  Self& WithContext(varnel::Context ctx) {
    SetContext(std::move(ctx));
    return self();
  }
  void SetContext(varnel::Context ctx) { Context = std::move(ctx); }
  Self& WithHTTPClient(std::shared_ptr<const restclient::RoundTripper> client) {
    SetHTTPClient(std::move(client));
    return self();
  }
  void SetHTTPClient(std::shared_ptr<const restclient::RoundTripper> client) {
    HTTPClient = std::move(client);
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// A response type that stands for one status.
template <int kStatus>
class FixedStatusResponse : public restclient::ApiResponse {
 public:
  int Code() const override { return kStatus; }
};

// The default response of an operation: any status it does not document.
class DefaultStatusResponse : public restclient::ApiResponse {
 public:
  explicit DefaultStatusResponse(int code) : status_code_(code) {}
  int Code() const override { return status_code_; }

 private:
  int status_code_;
};

// The JSON text of a payload in a response's text ("null" for none).
std::string PayloadText(const std::shared_ptr<models::Error>& p);
std::string PayloadText(const models::LogEntry& p);
std::string PayloadText(const std::vector<models::LogEntry>& p);
std::string PayloadText(const std::vector<std::string>& p);
std::string PayloadText(const std::string& p);
std::string PayloadText(const std::shared_ptr<models::LogInfo>& p);
std::string PayloadText(const std::shared_ptr<models::ConsistencyProof>& p);

// Decoding of a body into a payload; an empty body leaves it empty.
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::shared_ptr<models::Error>& p);
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c, models::LogEntry& p);
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::vector<models::LogEntry>& p);
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::vector<std::string>& p);
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c, std::string& p);
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::shared_ptr<models::LogInfo>& p);
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::shared_ptr<models::ConsistencyProof>& p);

// The "Location" header in the "uri" format; absent or empty leaves `out`
// as it is. A value that is no URI is a field error (601) naming Location
// in "header".
Status ReadLocationHeader(const HttpResponse& a, const FormatRegistry& formats, std::string& out);

// The response a reader made, as the reader's outcome.
template <typename R>
Result<restclient::ApiResponsePtr> Outcome(std::shared_ptr<R> response, const Status& read,
                                           bool as_result) {
  if (!read) return Fail(read.error());
  if (as_result) return restclient::ApiResponsePtr(std::move(response));
  return Fail(restclient::ResponseError(std::move(response)));
}

// Submits the operation and sorts the outcome: the documented success, or
// the unexpected-success error carrying the default response.
template <typename Success>
Result<std::shared_ptr<const Success>> SubmitOperation(const restclient::Runtime& transport,
                                                       const restclient::ClientOperation& op) {
  auto result = transport.Submit(op);
  if (!result) return Fail(result.error());
  if (auto ok = std::dynamic_pointer_cast<const Success>(*result)) return ok;
  return Fail(restclient::NewAPIError(std::string(kUnexpectedSuccess), *result, (*result)->Code()));
}

}  // namespace varnel::client
