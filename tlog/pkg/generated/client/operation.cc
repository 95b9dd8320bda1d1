/*
 * Converts payloads between HTTP bodies and C++ values: ReadPayload fills a response's Payload,
 * and PayloadText renders it for the response's String(). Overloads picked by payload type let one
 * PayloadResponse template serve different operations. Each reader gives DecodeBody callbacks for
 * the forms it accepts, and a callback reports a mismatch as a failed Status.
 */
#include "tlog/pkg/generated/client/operation.h"

#include <fmt/format.h>

#include "internal/json/json.h"
#include "internal/restruntime/validate.h"

namespace varnel::client {
namespace {

Error CannotDecode(const JsonValue& v, std::string_view into) {
  return Errorf("cannot decode JSON {} into {}", JsonKindName(v), into);
}

template <typename M>
std::string RecordText(const std::shared_ptr<M>& p) {
  if (p == nullptr) return "null";
  // A record that fails to marshal gives empty text, since String() has no way to report an error.
  return p->MarshalBinary().value_or("");
}

template <typename M>
Status ReadRecord(const HttpResponse& a, const restclient::Consumer& c, std::shared_ptr<M>& p) {
  // Allocated before decoding, so the pointer is non-null even after an empty body or a failed
  // read.
  p = std::make_shared<M>();
  restclient::BodyTarget target;
  target.json = [&p](const JsonValue& v) { return p->ReadJson(v); };
  return restclient::DecodeBody(a.body, c, target);
}

}  // namespace

std::string PayloadText(const std::shared_ptr<models::Error>& p) { return RecordText(p); }
std::string PayloadText(const std::shared_ptr<models::LogInfo>& p) { return RecordText(p); }
std::string PayloadText(const std::shared_ptr<models::ConsistencyProof>& p) {
  return RecordText(p);
}

std::string PayloadText(const models::LogEntry& p) { return p.MarshalJSON().value_or(""); }

std::string PayloadText(const std::vector<models::LogEntry>& p) {
  std::string out = "[";
  for (size_t i = 0; i < p.size(); ++i) {
    // Two entries A and B give [A,B]; no entries give [].
    if (i > 0) out += ',';
    auto one = p[i].MarshalJSON();
    // One entry that cannot be marshalled blanks the whole text instead of leaving a partial list.
    if (!one) return "";
    out += *one;
  }
  out += ']';
  return out;
}

std::string PayloadText(const std::vector<std::string>& p) {
  JsonWriter w;
  w.BeginArray();
  for (const auto& s : p) w.String(s);
  w.EndArray();
  return w.Take();
}

// The text comes out quoted and escaped, so line breaks in a PEM key do not split the message.
std::string PayloadText(const std::string& p) {
  std::string out;
  AppendJsonString(out, p, JsonHtml::kEscapeHtml);
  return out;
}

Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::shared_ptr<models::Error>& p) {
  return ReadRecord(a, c, p);
}
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::shared_ptr<models::LogInfo>& p) {
  return ReadRecord(a, c, p);
}
Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::shared_ptr<models::ConsistencyProof>& p) {
  return ReadRecord(a, c, p);
}

Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c, models::LogEntry& p) {
  restclient::BodyTarget target;
  target.json = [&p](const JsonValue& v) { return p.ReadJson(v); };
  return restclient::DecodeBody(a.body, c, target);
}

Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::vector<models::LogEntry>& p) {
  restclient::BodyTarget target;
  target.json = [&p](const JsonValue& v) -> Status {
    // JSON null is accepted and leaves the list as it was.
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(CannotDecode(v, "a list of log entries"));
    // Collected aside and moved in only at the end, so a bad item leaves p unchanged.
    std::vector<models::LogEntry> out;
    for (const auto& item : v.items()) {
      models::LogEntry e;
      if (auto st = e.ReadJson(item); !st) return st;
      out.push_back(std::move(e));
    }
    p = std::move(out);
    return {};
  };
  return restclient::DecodeBody(a.body, c, target);
}

Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c,
                   std::vector<std::string>& p) {
  restclient::BodyTarget target;
  target.json = [&p](const JsonValue& v) -> Status {
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(CannotDecode(v, "a list of texts"));
    std::vector<std::string> out;
    for (const auto& item : v.items()) {
      // Items are not coerced: ["a", 1] fails as a whole and p keeps its old value.
      if (!item.is_string()) return Fail(CannotDecode(item, "a text"));
      out.push_back(item.text());
    }
    p = std::move(out);
    return {};
  };
  return restclient::DecodeBody(a.body, c, target);
}

Status ReadPayload(const HttpResponse& a, const restclient::Consumer& c, std::string& p) {
  restclient::BodyTarget target;
  // Plain text is taken verbatim, while the JSON form below accepts a string and stores its
  // content without the quotes: "abc" becomes abc.
  target.text = [&p](std::string_view t) -> Status {
    p = std::string(t);
    return {};
  };
  target.json = [&p](const JsonValue& v) -> Status {
    if (v.is_null()) return {};
    if (!v.is_string()) return Fail(CannotDecode(v, "a text"));
    p = v.text();
    return {};
  };
  return restclient::DecodeBody(a.body, c, target);
}

Status ReadLocationHeader(const HttpResponse& a, const FormatRegistry& formats, std::string& out) {
  std::string value = a.Header("Location").value_or("");
  if (value.empty()) return {};
  // Checked before the move, so a value that is not a URI fails the read and leaves out untouched.
  if (auto err = FormatOf("Location", "header", "uri", value, formats)) return Fail(*err);
  out = std::move(value);
  return {};
}

}  // namespace varnel::client
