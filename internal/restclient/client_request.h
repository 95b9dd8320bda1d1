// What an operation's parameters record writes into: the request being
// built (timeout, path, query and header parameters, body). The runtime
// turns it into an HTTP request when the operation is submitted.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/restruntime/formats.h"

namespace varnel::restclient {

// The runtime's default per-request time limit.
inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);

// A request body as the body encoder of the request's media type sees it:
// a record the encoder writes itself, or a model with its own JSON form.
class RequestBody {
 public:
  // A record with WriteJson(JsonWriter&); the JSON encoder writes it.
  template <typename R>
  static RequestBody Record(std::shared_ptr<const R> record) {
    RequestBody b;
    b.write_ = [record](JsonWriter& w) { record->WriteJson(w); };
    return b;
  }
  // A model with MarshalJSON(); its own JSON form is sent as it is.
  template <typename M>
  static RequestBody Marshaler(std::shared_ptr<const M> model) {
    RequestBody b;
    b.marshal_ = [model]() { return model->MarshalJSON(); };
    return b;
  }

  bool has_own_json() const { return static_cast<bool>(marshal_); }
  Result<std::string> MarshalJSON() const { return marshal_(); }
  void WriteJson(JsonWriter& w) const { write_(w); }

 private:
  std::function<void(JsonWriter&)> write_;
  std::function<Result<std::string>()> marshal_;
};

class ClientRequest {
 public:
  // Zero: no time limit of the request's own.
  Status SetTimeout(std::chrono::milliseconds timeout);
  Status SetBodyParam(RequestBody body);
  // Values are written in URL query encoding, names in ascending order.
  Status SetQueryParam(std::string name, std::vector<std::string> values);
  // The value replaces "{name}" in the path pattern, escaped as one path
  // segment.
  Status SetPathParam(std::string name, std::string value);
  // Refuses values holding CR, LF or NUL.
  Status SetHeaderParam(std::string name, std::vector<std::string> values);

  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::optional<RequestBody>& body() const { return body_; }
  const std::map<std::string, std::vector<std::string>>& query() const { return query_; }
  const std::map<std::string, std::string>& path_params() const { return path_; }
  const HttpHeaders& headers() const { return headers_; }

 private:
  std::chrono::milliseconds timeout_{0};
  std::optional<RequestBody> body_;
  std::map<std::string, std::vector<std::string>> query_;
  std::map<std::string, std::string> path_;
  HttpHeaders headers_;
};

// A parameters record: writes itself into the request; the first failure
// ends the writing.
class RequestWriter {
 public:
  virtual ~RequestWriter() = default;
  virtual Status WriteToRequest(ClientRequest& request, const FormatRegistry& formats) const = 0;
};

}  // namespace varnel::restclient
