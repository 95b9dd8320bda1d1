/*
 * Does the part of record reading that needs no knowledge of a member's C++ type; the header's
 * templates call it. Bind picks the document member for each declared name, and the readers then
 * convert it or return one of the error texts built here. On failure they leave their output
 * unchanged.
 */
#include "internal/json/record.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace varnel::json_record {
Error TypeError(std::string_view member, const JsonValue& got, std::string_view want) {
  if (member.empty()) {
    return Errorf("json: cannot read {} {} as {}", JsonKindName(got),
                  got.is_number() ? got.text() : std::string(), want);
  }
  // Only numbers are quoted in the message; other kinds are named without their content.
  if (got.is_number()) {
    return Errorf("json: cannot read number {} into member {} of type {}", got.text(),
                  Quote(member), want);
  }
  return Errorf("json: cannot read {} into member {} of type {}", JsonKindName(got), Quote(member),
                want);
}

Error Base64Error(std::string_view member, const Error& cause) {
  return Errorf("json: member {} is not valid base64: {}", Quote(member), cause);
}

Result<std::string> DecodeBytes(std::string_view text) { return Base64DecodeLenient(text); }

Status ReadInteger(const JsonValue& j, int64_t min, uint64_t max, bool is_signed,
                   std::string_view member, std::string_view want, int64_t& s, uint64_t& u) {
  if (!j.is_number()) return Fail(TypeError(member, j, want));
  if (is_signed) {
    auto n = j.AsInt64();
    // For int8_t max is 127, so 200 is refused. Negative values skip the cast, since -1 would
    // become 18446744073709551615 and exceed max.
    if (!n || *n < min || (*n > 0 && static_cast<uint64_t>(*n) > max)) {
      return Fail(TypeError(member, j, want));
    }
    s = *n;
  } else {
    auto n = j.AsUint64();
    if (!n || *n > max) return Fail(TypeError(member, j, want));
    u = *n;
  }
  return {};
}

std::vector<const JsonValue*> Bind(const JsonValue& object,
                                   std::span<const std::string_view> declared, JsonLookup lookup) {
  std::vector<const JsonValue*> bound(declared.size(), nullptr);
  for (const auto& [key, value] : object.members()) {
    // Exact names are tried over the whole list before folding, so with name and Name declared,
    // Name gets its own slot.
    auto it = std::find(declared.begin(), declared.end(), key);
    if (it == declared.end() && lookup == JsonLookup::kFolded) {
      it = std::find_if(declared.begin(), declared.end(),
                        [&](std::string_view d) { return EqualFoldAscii(d, key); });
    }
    // A later member replaces an earlier one, even with null. The pointers lead into object, which
    // must outlive the result.
    if (it != declared.end()) bound[static_cast<size_t>(it - declared.begin())] = &value;
  }
  return bound;
}

}  // namespace varnel::json_record

namespace varnel {

Status JsonCodec<std::chrono::system_clock::time_point>::Read(const JsonValue& j, Time& out,
                                                              std::string_view member) {
  if (j.is_null()) return {};
  if (!j.is_string()) return Fail(json_record::TypeError(member, j, "time"));
  auto t = ParseRfc3339Time(j.text());
  if (!t) return Fail(json_record::TypeError(member, j, "time"));
  out = *t;
  return {};
}

}  // namespace varnel
