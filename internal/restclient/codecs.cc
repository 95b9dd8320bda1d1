/*
 * Turns response bodies into values and request bodies into JSON text. A consumer passes what it
 * decoded to the target's callback and returns that callback's status as its own; the producer
 * returns the whole body as one string.
 */
#include "internal/restclient/codecs.h"

#include "internal/base/format.h"

namespace varnel::restclient {

Status JSONConsumer::Consume(std::string_view body, const BodyTarget& target) const {
  // A body of only whitespace counts as empty too: "\r\n" gives ErrEndOfInput(), where the parser
  // would see malformed JSON.
  const size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return Fail(ErrEndOfInput());
  JsonParseOptions options;
  options.first_value_only = true;
  auto parsed = ParseJson(body, options);
  if (!parsed) return Fail(parsed.error());
  if (!target.json) return Fail(Error::New("cannot decode a JSON body into this value"));
  return target.json(*parsed);
}

Status TextConsumer::Consume(std::string_view body, const BodyTarget& target) const {
  if (!target.text) return Fail(Error::New("cannot decode a text body into this value"));
  return target.text(body);
}

Status ErrorTextConsumer::Consume(std::string_view body, const BodyTarget& target) const {
  if (target.text) return target.text(body);
  // Counted in raw bytes before quoting: 1024 bytes stay whole, 1025 lose one and gain the mark.
  const bool cut = body.size() > kMaxErrorTextBytes;
  return Fail(Errorf("server answered {}{}", Quote(body.substr(0, kMaxErrorTextBytes)),
                     cut ? " (cut short)" : ""));
}

Result<std::string> JSONProducer::Produce(const RequestBody& body) const {
  std::string out;
  if (body.has_own_json()) {
    auto own = body.MarshalJSON();
    if (!own) return Fail(own.error());
    out = std::move(*own);
  } else {
    JsonWriter w(JsonHtml::kKeepHtml);
    body.WriteJson(w);
    out = w.Take();
  }
  out += '\n';
  return out;
}

}  // namespace varnel::restclient
