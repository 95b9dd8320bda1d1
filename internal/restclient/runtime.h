// The REST runtime's transport: submits operation descriptions to one
// server (host, base path, schemes) through an HTTP stack, encoding bodies
// and decoding answers by media type.
//
// Submission: the parameters record writes the request; the request runs
// under the description's context (none: never ends), also bounded by the
// request's timeout when that is not zero; the URL is the scheme (the
// transport's own, else the operation's), the host, and the base path joined
// with the path pattern whose "{name}" parameters are replaced by their
// values escaped as single path segments; "Accept" lists the response media
// types and a request with a body carries "Content-Type". The answer's
// "Content-Type" (absent: "application/json") picks the decoder, and the
// operation's reader makes the typed response. Decoders to begin with:
// JSON, "text/plain", and "text/html" as error text (ErrorTextConsumer); an
// error answer (400 and above) in a type without a decoder is read as error
// text too, while a successful one fails with "no consumer".
//
// A Runtime is safe to use from several threads once configured.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/restclient/api_response.h"
#include "internal/restclient/client_request.h"
#include "internal/restclient/codecs.h"
#include "internal/restclient/round_tripper.h"
#include "internal/restruntime/formats.h"

namespace varnel::restclient {

// One operation of an OpenAPI description, ready to submit.
struct ClientOperation {
  std::string id;
  std::string method;
  std::string path_pattern;
  std::vector<std::string> produces;  // response media types ("Accept")
  std::vector<std::string> consumes;  // request media types
  std::vector<std::string> schemes;
  std::shared_ptr<const RequestWriter> params;
  std::shared_ptr<const ResponseReader> reader;
  std::optional<Context> context;
  // Used instead of the transport's stack when set.
  std::shared_ptr<const RoundTripper> client;
};

class Runtime {
 public:
  // `client` none: a plain HTTP client without retries.
  Runtime(std::string host, std::string base_path, std::vector<std::string> schemes,
          std::shared_ptr<const RoundTripper> client = nullptr);

  // Replace or add body codecs before the runtime is shared.
  void SetConsumer(std::string media_type, std::shared_ptr<const Consumer> consumer);
  void SetProducer(std::string media_type, std::shared_ptr<const Producer> producer);

  Result<ApiResponsePtr> Submit(const ClientOperation& operation) const;

  const std::string& host() const { return host_; }
  const std::string& base_path() const { return base_path_; }
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::string host_;
  std::string base_path_;
  std::vector<std::string> schemes_;
  std::shared_ptr<const RoundTripper> client_;
  std::map<std::string, std::shared_ptr<const Consumer>> consumers_;
  std::map<std::string, std::shared_ptr<const Producer>> producers_;
};

// The media type of a Content-Type value, lower-cased, without parameters.
Result<std::string> ParseMediaType(std::string_view content_type);

}  // namespace varnel::restclient
