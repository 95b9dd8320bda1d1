#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {
namespace schema_internal {

std::string JoinPath(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return fmt::format("{}.{}", prefix, name);
}

namespace {
std::string_view KindName(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return "bool";
    case JsonValue::Kind::kNumber: return "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kArray: return "array";
    case JsonValue::Kind::kObject: return "object";
  }
  return "value";
}
}  // namespace

varnel::Error TypeError(std::string_view member, const JsonValue& got, std::string_view want) {
  if (member.empty()) {
    return Errorf("json: cannot read {} {} as {}", KindName(got),
                  got.is_number() ? got.text() : std::string(), want);
  }
  if (got.is_number()) {
    return Errorf("json: cannot read number {} into member {} of type {}", got.text(),
                  Quote(member), want);
  }
  return Errorf("json: cannot read {} into member {} of type {}", KindName(got), Quote(member),
                want);
}

}  // namespace schema_internal

std::string_view StripNul(std::string_view data) {
  while (!data.empty() && data.front() == '\0') data.remove_prefix(1);
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  return data;
}

}  // namespace varnel::models
