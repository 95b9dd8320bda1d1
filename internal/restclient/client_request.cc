/*
 * Collects an operation's parameters; setting a name again replaces its earlier values.
 */
#include "internal/restclient/client_request.h"

#include "internal/httpclient/httpclient.h"

namespace varnel::restclient {

Status ClientRequest::SetTimeout(std::chrono::milliseconds timeout) {
  // Zero is allowed and means no limit of its own.
  if (timeout.count() < 0) return Fail(Error::New("negative request timeout"));
  timeout_ = timeout;
  return {};
}

Status ClientRequest::SetBodyParam(RequestBody body) {
  body_ = std::move(body);
  return {};
}

Status ClientRequest::SetQueryParam(std::string name, std::vector<std::string> values) {
  query_[std::move(name)] = std::move(values);
  return {};
}

Status ClientRequest::SetPathParam(std::string name, std::string value) {
  path_[std::move(name)] = std::move(value);
  return {};
}

Status ClientRequest::SetHeaderParam(std::string name, std::vector<std::string> values) {
  // Checks each value before touching headers_, so a refused one leaves the request unchanged.
  for (const auto& v : values) {
    if (auto st = ValidateHeader(name, v); !st) return st;
  }
  // Old entries go first; an empty list therefore just removes the header.
  std::erase_if(headers_, [&](const auto& h) { return h.first == name; });
  for (auto& v : values) headers_.emplace_back(name, std::move(v));
  return {};
}

}  // namespace varnel::restclient
