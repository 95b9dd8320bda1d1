// What every log operation shares: the common part of the parameters
// records (time limit, context, HTTP client), the response types and their
// reading of bodies and headers into payloads, and the group clients' way of
// describing and submitting a call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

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
  // Sets the operation's parameter defaults (Self::SetDefaults); the time
  // limit, context and HTTP client stay.
  Self& WithDefaults() {
    self().SetDefaults();
    return self();
  }
  // Most operations have no parameter defaults; one that has hides this.
  void SetDefaults() {}

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// A response type that stands for one status.
template <int kStatus>
class FixedStatusResponse : public restclient::ApiResponse {
 public:
  static constexpr int kCode = kStatus;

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

// A string usable as a template argument, so that a response type carries
// its operation's route and its own name as data.
template <size_t N>
struct FixedText {
  // Implicit, so that a string literal can be written as the argument.
  constexpr FixedText(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N] = {};
};

// A response whose body is one payload. `StatusBase` is FixedStatusResponse
// or DefaultStatusResponse; the text is "[<route>][<code>] <name> <payload
// JSON>". A response that also reads headers derives from this and hides
// readResponse with its own.
template <typename StatusBase, typename PayloadT, FixedText kRoute, FixedText kName>
class PayloadResponse : public StatusBase {
 public:
  using StatusBase::StatusBase;

  PayloadT Payload;

  const PayloadT& GetPayload() const { return Payload; }
  std::string String() const override {
    return fmt::format("[{}][{}] {} {}", kRoute.view(), this->Code(), kName.view(),
                       PayloadText(Payload));
  }
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats) {
    (void)formats;
    return ReadPayload(answer, consumer, Payload);
  }
};

// A response without a payload: the body is not read. The text is
// "[<route>][<code>] <name>".
template <int kStatus, FixedText kRoute, FixedText kName>
class EmptyResponse : public FixedStatusResponse<kStatus> {
 public:
  std::string String() const override {
    return fmt::format("[{}][{}] {}", kRoute.view(), this->Code(), kName.view());
  }
  Status readResponse(const HttpResponse& answer, const restclient::Consumer& consumer,
                      const FormatRegistry& formats) {
    (void)answer;
    (void)consumer;
    (void)formats;
    return {};
  }
};

// Reads the answer into a new response of type R made from `args`: the
// response is the outcome when `as_result`, otherwise the error
// (ResponseError); a reading failure is the error instead.
template <typename R, typename... Args>
Result<restclient::ApiResponsePtr> ReadAs(const HttpResponse& answer,
                                          const restclient::Consumer& consumer,
                                          const FormatRegistry& formats, bool as_result,
                                          Args&&... args) {
  auto response = std::make_shared<R>(std::forward<Args>(args)...);
  if (auto read = response->readResponse(answer, consumer, formats); !read) {
    return Fail(read.error());
  }
  if (as_result) return restclient::ApiResponsePtr(std::move(response));
  return Fail(restclient::ResponseError(std::move(response)));
}

// The reader of one operation's answers, sorted by status: its documented
// success is the outcome, each documented error status is the error carrying
// its response, and any other status is read as the Default response.
template <typename Default, typename Success, typename... Errors>
class OperationReader final : public restclient::ResponseReader {
 public:
  explicit OperationReader(const FormatRegistry* formats) : formats(formats) {}

  Result<restclient::ApiResponsePtr> ReadResponse(
      const HttpResponse& answer, const restclient::Consumer& consumer) const override {
    const FormatRegistry& registry = FormatsOrDefault(formats);
    if (answer.status == Success::kCode) return ReadAs<Success>(answer, consumer, registry, true);
    Result<restclient::ApiResponsePtr> error;
    if ((ReadError<Errors>(answer, consumer, registry, error) || ...)) return error;
    // An undocumented 2xx answer is still an answer the server meant as
    // success; SubmitOperation reports it as unexpected.
    return ReadAs<Default>(answer, consumer, registry, answer.status / 100 == 2, answer.status);
  }

  const FormatRegistry* formats;

 private:
  // Reads the answer into `out` as E when the status is E's.
  template <typename E>
  static bool ReadError(const HttpResponse& answer, const restclient::Consumer& consumer,
                        const FormatRegistry& registry, Result<restclient::ApiResponsePtr>& out) {
    if (answer.status != E::kCode) return false;
    out = ReadAs<E>(answer, consumer, registry, false);
    return true;
  }
};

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

// Changes the operation's description before it is submitted.
using ClientOption = std::function<void(restclient::ClientOperation&)>;

// What names an operation on the wire.
struct OperationRoute {
  std::string_view id;
  std::string_view method;
  std::string_view path_pattern;
  std::string_view produces = "application/json";  // the answer's media type
};

// What every group client shares: it holds only the transport and the
// string-format registry it was given; operations may run from several
// threads at once, but SetTransport must happen before the client is shared.
template <typename Service>
class GroupClient : public Service {
 public:
  GroupClient(std::shared_ptr<const restclient::Runtime> transport, const FormatRegistry* formats)
      : transport_(std::move(transport)), formats_(formats) {}

  void SetTransport(std::shared_ptr<const restclient::Runtime> transport) override {
    transport_ = std::move(transport);
  }

 protected:
  // One call of an operation: the parameters given (none: a record from
  // `make_params`), the caller's options, then SubmitOperation.
  template <typename Success, typename Reader, typename Params>
  Result<std::shared_ptr<const Success>> Run(const OperationRoute& route, const Params* params,
                                             Params (*make_params)(),
                                             const std::vector<ClientOption>& opts) const {
    auto p = std::make_shared<Params>(params != nullptr ? *params : make_params());
    restclient::ClientOperation op;
    op.id = std::string(route.id);
    op.method = std::string(route.method);
    op.path_pattern = std::string(route.path_pattern);
    op.produces = {std::string(route.produces)};
    op.consumes = {"application/json"};
    op.schemes = {"http"};
    op.params = p;
    op.reader = std::make_shared<Reader>(formats_);
    op.context = p->Context;
    op.client = p->HTTPClient;
    for (const auto& opt : opts) opt(op);
    return SubmitOperation<Success>(*transport_, op);
  }

 private:
  std::shared_ptr<const restclient::Runtime> transport_;
  const FormatRegistry* formats_;
};

}  // namespace varnel::client
