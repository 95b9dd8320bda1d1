/*
 * Collects key=value flags into a map and prints them back as one comma-separated line, in key
 * order.
 */
#include "pkg/signature/annotations.h"

namespace varnel::signature {

Status AnnotationsMap::Set(std::string_view value) {
  if (!Annotations) Annotations.emplace();
  // Only the first "=" separates, so "k=v=w" gives key "k" and value "v=w".
  size_t eq = value.find('=');
  if (eq == std::string_view::npos) {
    return Fail(Errorf("invalid flag: {}, expected key=value", value));
  }
  (*Annotations)[std::string(value.substr(0, eq))] =
      JsonValue::String(std::string(value.substr(eq + 1)));
  return {};
}

std::string AnnotationsMap::String() const {
  std::string out;
  if (!Annotations) return out;
  for (const auto& [key, value] : *Annotations) {
    if (!out.empty()) out += ',';
    out += key;
    out += '=';
    out += value.is_string() ? value.text() : WriteJson(value);
  }
  return out;
}

}  // namespace varnel::signature
