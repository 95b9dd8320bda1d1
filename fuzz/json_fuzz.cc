// The JSON reader, as every document from outside reaches it. What it
// accepts must write out and read back to the very same bytes, and lay out
// over lines as the same document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/json/json.h"

namespace {

using varnel::JsonValue;
using varnel::fuzz::Require;

// Touches every number's conversions; they must fail cleanly, never trap.
void Walk(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNumber:
      (void)v.AsInt64();
      (void)v.AsUint64();
      (void)v.AsDouble();
      break;
    case JsonValue::Kind::kArray:
      for (const auto& item : v.items()) Walk(item);
      break;
    case JsonValue::Kind::kObject:
      for (const auto& [name, member] : v.members()) {
        (void)v.Find(name);
        Walk(member);
      }
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = varnel::ParseJson(text);
  if (parsed) {
    Walk(*parsed);
    for (bool sort_keys : {false, true}) {
      for (auto html : {varnel::JsonHtml::kEscapeHtml, varnel::JsonHtml::kKeepHtml}) {
        std::string written = varnel::WriteJson(*parsed, html, sort_keys);
        auto again = varnel::ParseJson(written);
        Require(again.has_value(), "written JSON does not parse");
        Require(varnel::WriteJson(*again, html, sort_keys) == written,
                "written JSON does not round-trip");
      }
    }
    // Laying a document out over lines changes only whitespace.
    auto indented = varnel::IndentJson(text, "\t");
    Require(indented.has_value(), "a document that parses does not indent");
    auto reread = varnel::ParseJson(*indented);
    Require(reread.has_value(), "indented JSON does not parse");
    Require(varnel::WriteJson(*reread) == varnel::WriteJson(*parsed),
            "indented JSON reads back to another document");
  }

  varnel::JsonParseOptions first_only;
  first_only.first_value_only = true;
  auto first = varnel::ParseJson(text, first_only);
  // A whole document is also a first value; the converse need not hold.
  if (parsed) Require(first.has_value(), "document accepted whole but not as first value");
  return 0;
}
