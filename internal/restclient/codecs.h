// Body encoders and decoders of the REST runtime, chosen by media type.
//
// A decoder (Consumer) fills a BodyTarget: the JSON decoder hands the target
// the parsed document (numbers keep their exact decimal text), the text
// decoder the whole body as text. An empty JSON body is the end of input
// (ErrEndOfInput() of internal/io), which response readers treat as "no payload".
//
// The JSON encoder (Producer) writes a record with "<", ">" and "&" kept as
// they are and a final line feed; a model with its own JSON form is sent in
// that form, also followed by a line feed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "internal/restclient/client_request.h"

namespace varnel::restclient {

// What a body decodes into; a decoder calls the function of its kind and
// fails when the target has none.
struct BodyTarget {
  std::function<Status(const JsonValue&)> json;
  std::function<Status(std::string_view)> text;
};

class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual Status Consume(std::string_view body, const BodyTarget& target) const = 0;
};

class Producer {
 public:
  virtual ~Producer() = default;
  virtual Result<std::string> Produce(const RequestBody& body) const = 0;
};

// Reads the first JSON value of the body, as a stream decoder does.
class JSONConsumer final : public Consumer {
 public:
  Status Consume(std::string_view body, const BodyTarget& target) const override;
};

// The whole body as text.
class TextConsumer final : public Consumer {
 public:
  Status Consume(std::string_view body, const BodyTarget& target) const override;
};

// For answers in a media type without a decoder of its own ("text/html"
// error pages of proxies and gateways, and any type on an error status): a
// text target gets the body; any other target fails with the body as the
// error text, quoted and cut to kMaxErrorTextBytes.
inline constexpr size_t kMaxErrorTextBytes = 1024;
class ErrorTextConsumer final : public Consumer {
 public:
  Status Consume(std::string_view body, const BodyTarget& target) const override;
};

class JSONProducer final : public Producer {
 public:
  Result<std::string> Produce(const RequestBody& body) const override;
};

}  // namespace varnel::restclient
