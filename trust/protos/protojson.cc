/*
 * Converts protobuf messages to and from JSON through descriptors and reflection, so no message
 * type needs code of its own. Going out, Printer walks a message and drives a JsonWriter; coming
 * in, the text is first parsed into a JsonValue tree, which Parser walks while filling the
 * message. Both recurse between Message and Value and pass down a path that only serves error
 * texts. The first error ends the walk: the reading functions then clear the message, while a
 * caller's JsonWriter is left with a half-written document.
 */
#include "trust/protos/protojson.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "internal/base/format.h"
#include "internal/base/rfc3339.h"
#include "internal/encoding/encoding.h"

namespace varnel {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Compared with a descriptor's full name. These four types have a JSON shape of their own; other
// types of the google.protobuf package are refused in both directions.
constexpr std::string_view kTimestampType = "google.protobuf.Timestamp";
// Free-form JSON inside a message (an in-toto predicate, annotations).
constexpr std::string_view kStructType = "google.protobuf.Struct";
constexpr std::string_view kValueType = "google.protobuf.Value";
constexpr std::string_view kListValueType = "google.protobuf.ListValue";
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the range RFC 3339 can spell.
constexpr int64_t kMinTimestampSeconds = -62135596800;
constexpr int64_t kMaxTimestampSeconds = 253402300799;

// Callers test the four supported names first, so what still matches here is refused. Without this
// check a Duration would be treated as a plain object with seconds and nanos, which is not its
// JSON form.
bool IsWellKnown(const pb::Descriptor* d) {
  return d->file()->package() == "google.protobuf";
}

// Steps through the text one sequence at a time, using the byte count that DecodeUtf8 leaves in n.
// Empty text is valid.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = 0;
    if (DecodeUtf8(s, i, n) < 0) return false;
    i += n;
  }
  return true;
}

// Where in the document a problem sits, for error texts:
// "verificationMaterial.tlogEntries[0].logIndex".
std::string Child(const std::string& path, std::string_view member) {
  // The root has an empty path, so its members get no leading dot.
  return path.empty() ? std::string(member) : fmt::format("{}.{}", path, member);
}
std::string Item(const std::string& path, size_t index) {
  return fmt::format("{}[{}]", path, index);
}

// --- Timestamps ----------------------------------------------------------

std::string FormatTimestamp(int64_t seconds, int32_t nanos) {
  using namespace std::chrono;
  // Callers must have checked the range first: the year has to fit four digits and nanos must lie
  // in 0 to 999999999.
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates toward zero, so times before 1970 give a negative remainder. For -1 second,
  // days 0 and rem -1 become days -1 and rem 86399, which is 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), rem / 3600,
                                (rem / 60) % 60, rem % 60);
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 500000000 gives
  // ".500", 2000 gives ".000002" and 1500 gives ".000001500".
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03d}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06d}", nanos / 1000);
    } else {
      out += fmt::format(".{:09d}", nanos);
    }
  }
  out += 'Z';
  return out;
}


// --- Numbers -------------------------------------------------------------

// An integer spelled as a JSON number: "12", "-3", also "1e2" or "1.0" when
// the value is integral. `negative` and `magnitude` hold the value.
struct ParsedInt {
  // Sign and magnitude are kept apart so that one parser covers both the lowest int64 and the
  // highest uint64. The text "-0" gives negative with magnitude 0.
  bool negative = false;
  uint64_t magnitude = 0;
};

// Works on the digits as text and not through a double, so 64-bit values stay exact. The point is
// dropped and remembered in the exponent: "1.50e2" gives digits "150" and exponent -2 + 2 = 0,
// hence 150.
std::optional<ParsedInt> ParseIntegerText(std::string_view t) {
  size_t pos = 0;
  ParsedInt out;
  if (pos < t.size() && t[pos] == '-') {
    out.negative = true;
    ++pos;
  }
  std::string digits;  // integer and fraction digits, without the point
  size_t int_start = pos;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') digits += t[pos++];
  size_t int_len = pos - int_start;
  // The JSON number grammar is enforced here because the text may come from a quoted string or a
  // map key: "", "-", ".5" and "007" fail, "0" passes.
  if (int_len == 0 || (int_len > 1 && t[int_start] == '0')) return std::nullopt;
  int64_t exponent = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    size_t frac_start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') digits += t[pos++];
    if (pos == frac_start) return std::nullopt;
    // Each fraction digit lowers the exponent by one, so "1.25" is 125 with exponent -2.
    exponent -= int64_t(pos - frac_start);
  }
  if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
    ++pos;
    bool eneg = false;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) eneg = t[pos++] == '-';
    size_t exp_start = pos;
    int64_t e = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      // Once e reaches 100000, further digits are read but not added. That keeps e below 1000000,
      // so a very long exponent cannot overflow it.
      if (e < 100000) e = e * 10 + (t[pos] - '0');
      ++pos;
    }
    if (pos == exp_start) return std::nullopt;
    exponent += eneg ? -e : e;
  }
  // Anything left over, even a space, makes the text invalid.
  if (pos != t.size()) return std::nullopt;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return out;  // zero, whatever the exponent
  // With leading zeros gone, the length of digits tells the size of the value: "0.5e1" leaves "5".
  digits.erase(0, first);
  // A negative exponent cuts digits off the end. "1200e-2" keeps "12" because "00" is cut, "1.5"
  // fails on the cut "5", and "0.5" fails because no digit would remain.
  if (exponent < 0) {
    // The dropped digits must all be zero for the value to be integral.
    if (uint64_t(-exponent) >= digits.size()) return std::nullopt;
    size_t keep = digits.size() - size_t(-exponent);
    if (digits.find_first_not_of('0', keep) != std::string::npos) return std::nullopt;
    digits.resize(keep);
  } else {
    // The largest uint64 has 20 digits, so a nonzero value with a higher exponent cannot fit.
    // Testing before the append also bounds how much memory a short text can claim.
    if (exponent > 20) return std::nullopt;
    digits.append(size_t(exponent), '0');
  }
  if (digits.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    uint64_t d = uint64_t(c - '0');
    // Tests v * 10 + d against the limit without computing it. For 18446744073709551616 the last
    // step has v = 1844674407370955161 and d = 6, the bound is 1844674407370955160, and the number
    // is refused; with d = 5 it passes.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  out.magnitude = v;
  return out;
}

// The JSON number text of a JSON value, whether written as a number or as a
// string (the mapping accepts both for integers and floats).
std::optional<std::string_view> NumberText(const JsonValue& v) {
  // The result is a view, so the JsonValue must outlive it.
  if (v.is_number() || v.is_string()) return std::string_view(v.text());
  return std::nullopt;
}

// Reads an integer and holds it to min..max, so callers may narrow the result to the type whose
// limits they passed. It expects min to be negative. Errors carry no path; the caller adds one
// with At.
Result<int64_t> ReadSigned(const JsonValue& v, int64_t min, int64_t max) {
  auto text = NumberText(v);
  if (!text) return Fail(Error::New("expected an integer (number or string)"));
  auto p = ParseIntegerText(*text);
  if (!p) return Fail(Errorf("invalid integer {}", Quote(*text)));
  if (p->negative) {
    // Negating min directly would overflow for the lowest int64. Adding 1 first avoids that: for
    // int32, -(min + 1) is 2147483647, and the 1 added back as unsigned gives 2147483648.
    if (p->magnitude > uint64_t(-(min + 1)) + 1) {
      return Fail(Errorf("integer {} out of range", Quote(*text)));
    }
    // The same detour for the result: magnitude 2^63 becomes -(2^63 - 1) - 1, the lowest int64,
    // with no step out of range. "-0" reads as plain 0.
    return p->magnitude == 0 ? 0 : -int64_t(p->magnitude - 1) - 1;
  }
  if (p->magnitude > uint64_t(max)) return Fail(Errorf("integer {} out of range", Quote(*text)));
  return int64_t(p->magnitude);
}

Result<uint64_t> ReadUnsigned(const JsonValue& v, uint64_t max) {
  auto text = NumberText(v);
  if (!text) return Fail(Error::New("expected an integer (number or string)"));
  auto p = ParseIntegerText(*text);
  if (!p) return Fail(Errorf("invalid integer {}", Quote(*text)));
  // "-0" is accepted as 0, while "-1" is reported as out of range and not as malformed.
  if ((p->negative && p->magnitude != 0) || p->magnitude > max) {
    return Fail(Errorf("integer {} out of range", Quote(*text)));
  }
  return p->magnitude;
}

// Accepts a number, a string holding a number, or one of three special words that JSON numbers
// cannot express. With `single` set, the value must also fit a float.
Result<double> ReadFloating(const JsonValue& v, bool single) {
  if (v.is_string()) {
    if (v.text() == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (v.text() == "Infinity") return std::numeric_limits<double>::infinity();
    if (v.text() == "-Infinity") return -std::numeric_limits<double>::infinity();
  } else if (!v.is_number()) {
    return Fail(Error::New("expected a number"));
  }
  std::string_view t = v.text();
  // A quoted number has not been through the JSON parser's grammar, and from_chars alone would
  // take forms such as "inf" or ".5".
  if (!IsJsonNumber(t)) return Fail(Errorf("invalid number {}", Quote(t)));
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // "1e999" fails for both widths; "1e39" passes as a double but is beyond the largest float.
  if (ec != std::errc() || end != t.data() + t.size() || std::isinf(d) ||
      (single && std::fabs(d) > std::numeric_limits<float>::max())) {
    return Fail(Errorf("number {} out of range", Quote(t)));
  }
  return d;
}

// A template, so that to_chars sees the field's own type and picks the shortest text that reads
// back to it. A float 0.1 gives "0.1"; widened to double first it would give 0.10000000149011612.
template <typename F>
std::string FormatFloating(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  // The shortest form of a double needs at most 24 characters, so 64 are enough.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// --- Writing -------------------------------------------------------------

class Printer {
 public:
  explicit Printer(JsonWriter& w) : w_(w) {}

  // Types with their own JSON form branch off before the general walk. Struct and ListValue pass
  // their single field straight to Map and List, so they appear as a bare object or array with no
  // "fields" or "values" member around it.
  Status Message(const pb::Message& m, const std::string& path) {
    const pb::Descriptor* d = m.GetDescriptor();
    if (d->full_name() == kTimestampType) return Timestamp(m, path);
    if (d->full_name() == kStructType) return Map(m, d->FindFieldByName("fields"), path);
    if (d->full_name() == kValueType) return FreeValue(m, path);
    if (d->full_name() == kListValueType) return List(m, d->FindFieldByName("values"), path);
    if (IsWellKnown(d)) return Unsupported(d->full_name(), path);
    const pb::Reflection* r = m.GetReflection();
    w_.BeginObject();
    // Declaration order, not field-number order: peers compare bytes.
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      std::string fpath = Child(path, f->json_name());
      if (f->is_repeated()) {
        // Empty lists and maps are left out. The test has to come before Key, or the object would
        // hold a key without a value.
        if (r->FieldSize(m, f) == 0) continue;
        w_.Key(f->json_name());
        if (auto st = f->is_map() ? Map(m, f, fpath) : List(m, f, fpath); !st) return st;
      } else {
        // Fields without presence tracking count as unset at their default, so a plain proto3
        // integer of 0 is omitted, while a oneof member or an `optional` field set to 0 is
        // written.
        if (!r->HasField(m, f)) continue;
        w_.Key(f->json_name());
        // Index -1 selects the singular getters in Value.
        if (auto st = Value(m, f, -1, fpath); !st) return st;
      }
    }
    w_.EndObject();
    return {};
  }

 private:
  static std::unexpected<Error> Unsupported(std::string_view what, const std::string& path) {
    return Fail(Errorf("{}: {} has no supported JSON form", path.empty() ? "message" : path, what));
  }

  // Also serves ListValue, where an empty list is written as []; Message skips empty repeated
  // fields before they get here.
  Status List(const pb::Message& m, const FD* f, const std::string& path) {
    w_.BeginArray();
    for (int j = 0, n = m.GetReflection()->FieldSize(m, f); j < n; ++j) {
      if (auto st = Value(m, f, j, Item(path, size_t(j))); !st) return st;
    }
    w_.EndArray();
    return {};
  }

  // A map field as one object, entries in ascending key order so that equal
  // maps are written as equal bytes.
  Status Map(const pb::Message& m, const FD* f, const std::string& path) {
    const pb::Reflection* r = m.GetReflection();
    const FD* key_field = f->message_type()->map_key();
    const FD* value_field = f->message_type()->map_value();
    // The pointers refer to entries inside m, which must not change until the loop below is done.
    std::vector<std::pair<std::string, const pb::Message*>> entries;
    for (int j = 0, n = r->FieldSize(m, f); j < n; ++j) {
      const pb::Message& entry = r->GetRepeatedMessage(m, f, j);
      entries.emplace_back(MapKeyText(entry, key_field), &entry);
    }
    // Keys are compared as text, byte by byte, even for integer keys: "10" comes before "9".
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    w_.BeginObject();
    for (const auto& [key, entry] : entries) {
      // Can only fail for string keys, since integer and boolean keys are formatted as ASCII.
      if (!ValidUtf8(key)) return Fail(Errorf("{}: map key is not valid UTF-8", path));
      w_.Key(key);
      if (auto st = Value(*entry, value_field, -1, Child(path, key)); !st) return st;
    }
    w_.EndObject();
    return {};
  }

  // JSON member names are strings, so integer and boolean keys are spelled out. The default case
  // is the string key, the one remaining type protobuf allows for map keys.
  static std::string MapKeyText(const pb::Message& entry, const FD* key) {
    const pb::Reflection* r = entry.GetReflection();
    switch (key->cpp_type()) {
      case FD::CPPTYPE_INT32: return fmt::format("{}", r->GetInt32(entry, key));
      case FD::CPPTYPE_INT64: return fmt::format("{}", r->GetInt64(entry, key));
      case FD::CPPTYPE_UINT32: return fmt::format("{}", r->GetUInt32(entry, key));
      case FD::CPPTYPE_UINT64: return fmt::format("{}", r->GetUInt64(entry, key));
      case FD::CPPTYPE_BOOL: return r->GetBool(entry, key) ? "true" : "false";
      default: return r->GetString(entry, key);
    }
  }

  // google.protobuf.Value: whichever JSON value its one set member holds.
  Status FreeValue(const pb::Message& m, const std::string& path) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    // Yields null when no member of the oneof is set; JSON has nothing to write for that, so it is
    // an error.
    const FD* f = r->GetOneofFieldDescriptor(m, d->FindOneofByName("kind"));
    if (!f) return Fail(Errorf("{}: google.protobuf.Value has no value set", path));
    // Handled here because Value would write the enum's name as the string "NULL_VALUE" instead of
    // a JSON null.
    if (f->name() == "null_value") {
      w_.Null();
      return {};
    }
    // Value would write these as strings such as "NaN", and FreeValue on the reading side would
    // take them back as string_value, not as a number.
    if (f->name() == "number_value" && !std::isfinite(r->GetDouble(m, f))) {
      return Fail(Errorf("{}: {} has no JSON form", path, FormatFloating(r->GetDouble(m, f))));
    }
    // struct_value and list_value go through Value into Message, which is how nested free-form
    // JSON recurses.
    return Value(m, f, -1, path);
  }

  Status Timestamp(const pb::Message& m, const std::string& path) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    int64_t seconds = r->GetInt64(m, d->FindFieldByName("seconds"));
    int32_t nanos = r->GetInt32(m, d->FindFieldByName("nanos"));
    // nanos counts forward from seconds even before 1970, so it is never negative: -1 s with
    // 500000000 ns is 1969-12-31T23:59:59.500Z.
    if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds || nanos < 0 ||
        nanos > 999999999) {
      return Fail(Errorf("{}: timestamp ({}s, {}ns) has no RFC 3339 form",
                         path.empty() ? "message" : path, seconds, nanos));
    }
    w_.String(FormatTimestamp(seconds, nanos));
    return {};
  }

  // One value of field f: the singular value when index < 0, else item index.
  Status Value(const pb::Message& m, const FD* f, int index, const std::string& path) {
    const pb::Reflection* r = m.GetReflection();
    // Map values also use the singular form, because each map entry is a small message with one
    // key and one value field.
    bool rep = index >= 0;
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32:
        // 32-bit integers fit exactly in a double, so they are written as bare JSON numbers.
        w_.Int(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
        return {};
      case FD::CPPTYPE_UINT32:
        w_.Uint(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
        return {};
      case FD::CPPTYPE_INT64:
        // 64-bit integers are written as strings, because many JSON readers hold numbers as
        // doubles and would turn 9007199254740993 into 9007199254740992.
        w_.String(fmt::format("{}", rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f)));
        return {};
      case FD::CPPTYPE_UINT64:
        w_.String(
            fmt::format("{}", rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f)));
        return {};
      case FD::CPPTYPE_FLOAT: {
        float v = rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f);
        // JSON has no number syntax for NaN and the infinities, so they become strings, which
        // ReadFloating accepts back.
        if (std::isfinite(v)) w_.Number(FormatFloating(v)); else w_.String(FormatFloating(v));
        return {};
      }
      case FD::CPPTYPE_DOUBLE: {
        double v = rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f);
        if (std::isfinite(v)) w_.Number(FormatFloating(v)); else w_.String(FormatFloating(v));
        return {};
      }
      case FD::CPPTYPE_BOOL:
        w_.Bool(rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f));
        return {};
      case FD::CPPTYPE_ENUM: {
        int number = rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f);
        // A number without a name is written as a bare number, so that ReadEnum can restore it for
        // an open enum.
        if (const pb::EnumValueDescriptor* ev = f->enum_type()->FindValueByNumber(number)) {
          w_.String(ev->name());
        } else {
          w_.Int(number);
        }
        return {};
      }
      case FD::CPPTYPE_STRING: {
        // Reflection may build the string in scratch and return a reference to it, so scratch must
        // live as long as s.
        std::string scratch;
        const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                                   : r->GetStringReference(m, f, &scratch);
        if (f->type() == FD::TYPE_BYTES) {
          // Bytes may hold anything and skip the UTF-8 check, since their Base64 text is plain
          // ASCII.
          w_.String(Base64Encode(s));
        } else {
          // Writing replacement characters would silently change the value.
          if (!ValidUtf8(s)) return Fail(Errorf("{}: string is not valid UTF-8", path));
          w_.String(s);
        }
        return {};
      }
      case FD::CPPTYPE_MESSAGE:
        return Message(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f), path);
    }
    return Unsupported(f->type_name(), path);
  }

  // Borrowed from the caller, who keeps it alive and finishes the document.
  JsonWriter& w_;
};

// --- Reading -------------------------------------------------------------

const char* KindName(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return "boolean";
    case JsonValue::Kind::kNumber: return "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kArray: return "array";
    case JsonValue::Kind::kObject: return "object";
  }
  return "value";
}

// Puts the path in front of an error from a helper that knows no path, such as ReadSigned. Apply
// it once, where the error arises; Status values passed up from nested calls already carry their
// path.
std::unexpected<Error> At(const std::string& path, const Error& e) {
  return Fail(Errorf("{}: {}", path.empty() ? "document" : path, e));
}
std::unexpected<Error> At(const std::string& path, std::string_view what) {
  return Fail(Errorf("{}: {}", path.empty() ? "document" : path, what));
}

// Accepts the JSON name or the name from the .proto file. All JSON names are tried before any
// proto name, so a field whose proto name equals another field's JSON name cannot take its place.
const FD* FindField(const pb::Descriptor* d, std::string_view name) {
  for (int i = 0; i < d->field_count(); ++i) {
    if (d->field(i)->json_name() == name) return d->field(i);
  }
  for (int i = 0; i < d->field_count(); ++i) {
    if (d->field(i)->name() == name) return d->field(i);
  }
  return nullptr;
}

Result<std::string> ReadBytes(const JsonValue& v) {
  if (!v.is_string()) return Fail(Errorf("expected a base64 string, got {}", KindName(v)));
  std::string_view s = v.text();
  // Either alphabet, padded or not; a value's alphabet shows in '-' or '_'.
  // Line ends inside the text are skipped and the unused bits of the last
  // group ignored, as the peers' readers do.
  Base64Alphabet alphabet = s.find_first_of("-_") != std::string_view::npos
                                ? Base64Alphabet::kUrlSafe
                                : Base64Alphabet::kStandard;
  // Line ends are left out of the count that decides on padding: "QUJD\nRA==" has 9 bytes, less 1
  // is 8, a multiple of 4, so padded; "QUJDRA" has 6, so unpadded.
  const size_t line_ends = static_cast<size_t>(std::count(s.begin(), s.end(), '\n') +
                                               std::count(s.begin(), s.end(), '\r'));
  Base64Padding padding =
      (s.size() - line_ends) % 4 == 0 ? Base64Padding::kPadded : Base64Padding::kUnpadded;
  auto decoded = Base64DecodeLenient(s, alphabet, padding);
  if (!decoded) return Fail(Errorf("invalid base64: {}", decoded.error()));
  return std::move(*decoded);
}

Result<int> ReadEnum(const JsonValue& v, const pb::EnumDescriptor* e) {
  if (v.is_string()) {
    // A string is matched against names only, so a quoted number such as "5" is refused here,
    // unlike for integer fields.
    const pb::EnumValueDescriptor* ev = e->FindValueByName(v.text());
    if (!ev) return Fail(Errorf("{} has no value named {}", e->full_name(), Quote(v.text())));
    return ev->number();
  }
  if (!v.is_number()) return Fail(Errorf("expected an enum name or number, got {}", KindName(v)));
  // Enum numbers are 32-bit, so these limits make the casts to int below exact.
  auto n = ReadSigned(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!n) return Fail(n.error());
  // Open (proto3) enums keep numbers without a name; closed ones cannot.
  if (!e->FindValueByNumber(int(*n)) && e->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3) {
    return Fail(Errorf("{} has no value numbered {}", e->full_name(), *n));
  }
  return int(*n);
}

// Fills a message from a JsonValue tree. It adds to what the message holds and leaves it partly
// filled on error, so clearing before and after is the caller's job.
class Parser {
 public:
  explicit Parser(const ProtoJsonReadOptions& options) : options_(options) {}

  Status Message(const JsonValue& v, pb::Message* m, const std::string& path) {
    const pb::Descriptor* d = m->GetDescriptor();
    if (d->full_name() == kTimestampType) return Timestamp(v, m, path);
    if (d->full_name() == kStructType) return Map(v, m, d->FindFieldByName("fields"), path);
    if (d->full_name() == kValueType) return FreeValue(v, m, path);
    if (d->full_name() == kListValueType) {
      // List does not check the kind of its input, so each caller must; Map checks for itself.
      if (!v.is_array()) return At(path, fmt::format("expected an array, got {}", KindName(v)));
      return List(v, m, d->FindFieldByName("values"), path);
    }
    if (IsWellKnown(d)) return At(path, fmt::format("{} has no supported JSON form", d->full_name()));
    if (!v.is_object()) return At(path, fmt::format("expected an object, got {}", KindName(v)));
    // Tracks field numbers and not member names, so that "logIndex" and "log_index" together are
    // caught as the same field given twice. A null member counts as well, as it is recorded before
    // nulls are skipped.
    std::set<int> seen_fields;
    std::set<int> seen_oneofs;
    for (const auto& [name, value] : v.members()) {
      const FD* f = FindField(d, name);
      std::string fpath = Child(path, name);
      if (!f) {
        // Skips the member with everything below it, without looking at its value.
        if (options_.discard_unknown) continue;
        return At(path, fmt::format("unknown member {} of {}", Quote(name), d->full_name()));
      }
      if (!seen_fields.insert(f->number()).second) {
        return At(path, fmt::format("member {} given twice", Quote(f->json_name())));
      }
      // A null Value member holds JSON null; any other null leaves its field unset.
      if (value.is_null() && !(f->message_type() && f->message_type()->full_name() == kValueType &&
                               !f->is_repeated())) {
        continue;
      }
      // Must come before the is_repeated test, because a map field also counts as repeated and
      // would then be required to be an array.
      if (f->is_map()) {
        if (auto st = Map(value, m, f, fpath); !st) return st;
        continue;
      }
      if (f->is_repeated()) {
        if (!value.is_array()) {
          return At(fpath, fmt::format("expected an array, got {}", KindName(value)));
        }
        if (auto st = List(value, m, f, fpath); !st) return st;
        continue;
      }
      // The one-field oneof that protobuf creates for a proto3 `optional` field is not reported
      // here. Skipped nulls never get this far, so {"a": null, "b": 1} is accepted for two members
      // of one oneof.
      if (const pb::OneofDescriptor* o = f->real_containing_oneof()) {
        if (!seen_oneofs.insert(o->index()).second) {
          return At(path, fmt::format("more than one member of oneof {} (another one and {})",
                                      Quote(o->name()), Quote(name)));
        }
      }
      if (auto st = Value(value, m, f, false, fpath); !st) return st;
    }
    return {};
  }

 private:
  Status List(const JsonValue& v, pb::Message* m, const FD* f, const std::string& path) {
    const bool free_values = f->message_type() && f->message_type()->full_name() == kValueType;
    size_t i = 0;
    for (const JsonValue& item : v.items()) {
      std::string ipath = Item(path, i++);
      // In a list of google.protobuf.Value a null is an item like others; elsewhere it has no
      // meaning and is refused, not dropped, so that later items do not move up.
      if (item.is_null() && !free_values) return At(ipath, "null is not a valid list item");
      if (auto st = Value(item, m, f, true, ipath); !st) return st;
    }
    return {};
  }

  Status Map(const JsonValue& v, pb::Message* m, const FD* f, const std::string& path) {
    if (!v.is_object()) return At(path, fmt::format("expected an object, got {}", KindName(v)));
    const pb::Reflection* r = m->GetReflection();
    const FD* key_field = f->message_type()->map_key();
    const FD* value_field = f->message_type()->map_value();
    // Holds views of the member names in v, which stay in place during the loop.
    std::set<std::string_view> seen;
    for (const auto& [key, value] : v.members()) {
      std::string kpath = Child(path, key);
      if (!seen.insert(key).second) return At(path, fmt::format("map key {} given twice", Quote(key)));
      // Catches scalar and enum values only. For message values null goes on to Message, where
      // google.protobuf.Value stores it as JSON null and the other types refuse it.
      if (value.is_null() && value_field->message_type() == nullptr) {
        return At(kpath, "null is not a valid map value");
      }
      // Reflection shows a map field as a repeated list of entry messages, so an entry is added
      // first and then given its key and value.
      pb::Message* entry = r->AddMessage(m, f);
      if (auto st = SetMapKey(key, entry, key_field); !st) return At(kpath, st.error());
      if (auto st = Value(value, entry, value_field, false, kpath); !st) return st;
    }
    return {};
  }

  static Status SetMapKey(const std::string& key, pb::Message* entry, const FD* f) {
    const pb::Reflection* r = entry->GetReflection();
    // Wrapping the key as a JSON string lets integer keys share the grammar and range checks of
    // ordinary integer fields.
    const JsonValue text = JsonValue::String(key);
    switch (f->cpp_type()) {
      case FD::CPPTYPE_STRING:
        if (!ValidUtf8(key)) return Fail(Error::New("map key is not valid UTF-8"));
        r->SetString(entry, f, key);
        return {};
      case FD::CPPTYPE_BOOL:
        if (key != "true" && key != "false") return Fail(Errorf("invalid boolean key {}", Quote(key)));
        r->SetBool(entry, f, key == "true");
        return {};
      case FD::CPPTYPE_INT32:
      case FD::CPPTYPE_INT64: {
        const bool narrow = f->cpp_type() == FD::CPPTYPE_INT32;
        auto n = ReadSigned(text, narrow ? std::numeric_limits<int32_t>::min()
                                         : std::numeric_limits<int64_t>::min(),
                            narrow ? std::numeric_limits<int32_t>::max()
                                   : std::numeric_limits<int64_t>::max());
        if (!n) return Fail(n.error());
        narrow ? r->SetInt32(entry, f, int32_t(*n)) : r->SetInt64(entry, f, *n);
        return {};
      }
      // Only uint32 and uint64 remain here, since protobuf allows no floating, bytes, enum or
      // message keys.
      default: {
        const bool narrow = f->cpp_type() == FD::CPPTYPE_UINT32;
        auto n = ReadUnsigned(text, narrow ? std::numeric_limits<uint32_t>::max()
                                           : std::numeric_limits<uint64_t>::max());
        if (!n) return Fail(n.error());
        narrow ? r->SetUInt32(entry, f, uint32_t(*n)) : r->SetUInt64(entry, f, *n);
        return {};
      }
    }
  }

  // google.protobuf.Value: any JSON value, kept as its kind.
  Status FreeValue(const JsonValue& v, pb::Message* m, const std::string& path) {
    const pb::Descriptor* d = m->GetDescriptor();
    const pb::Reflection* r = m->GetReflection();
    switch (v.kind()) {
      case JsonValue::Kind::kNull:
        // NullValue has the single number 0. Setting it still selects this oneof member, which is
        // how a stored null differs from a Value with nothing set.
        r->SetEnumValue(m, d->FindFieldByName("null_value"), 0);
        return {};
      case JsonValue::Kind::kBool:
        r->SetBool(m, d->FindFieldByName("bool_value"), v.as_bool());
        return {};
      case JsonValue::Kind::kNumber: {
        // Numbers are kept as doubles, so integers beyond 2^53 may be rounded: 9007199254740993
        // becomes 9007199254740992.
        auto n = ReadFloating(v, false);
        if (!n) return At(path, n.error());
        r->SetDouble(m, d->FindFieldByName("number_value"), *n);
        return {};
      }
      case JsonValue::Kind::kString:
        if (!ValidUtf8(v.text())) return At(path, "string is not valid UTF-8");
        r->SetString(m, d->FindFieldByName("string_value"), v.text());
        return {};
      case JsonValue::Kind::kArray:
        // MutableMessage selects the oneof member even if nothing is added to it, so an empty
        // array stays an array; the same holds for an empty object below.
        return Message(v, r->MutableMessage(m, d->FindFieldByName("list_value")), path);
      case JsonValue::Kind::kObject:
        return Message(v, r->MutableMessage(m, d->FindFieldByName("struct_value")), path);
    }
    return At(path, "unknown JSON value");
  }

  Status Timestamp(const JsonValue& v, pb::Message* m, const std::string& path) {
    if (!v.is_string()) return At(path, fmt::format("expected an RFC 3339 string, got {}", KindName(v)));
    auto t = ParseRfc3339(v.text());
    if (!t) return At(path, t.error());
    const pb::Descriptor* d = m->GetDescriptor();
    const pb::Reflection* r = m->GetReflection();
    r->SetInt64(m, d->FindFieldByName("seconds"), t->seconds);
    r->SetInt32(m, d->FindFieldByName("nanos"), t->nanos);
    return {};
  }

  // Sets field f (or appends to it when `add`) from one JSON value.
  Status Value(const JsonValue& v, pb::Message* m, const FD* f, bool add,
               const std::string& path) {
    const pb::Reflection* r = m->GetReflection();
    constexpr auto i32min = std::numeric_limits<int32_t>::min();
    constexpr auto i32max = std::numeric_limits<int32_t>::max();
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32: {
        // The limits given to the reader match the field type, so the narrowing casts in these
        // cases lose nothing.
        auto n = ReadSigned(v, i32min, i32max);
        if (!n) return At(path, n.error());
        add ? r->AddInt32(m, f, int32_t(*n)) : r->SetInt32(m, f, int32_t(*n));
        return {};
      }
      case FD::CPPTYPE_INT64: {
        auto n = ReadSigned(v, std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max());
        if (!n) return At(path, n.error());
        add ? r->AddInt64(m, f, *n) : r->SetInt64(m, f, *n);
        return {};
      }
      case FD::CPPTYPE_UINT32: {
        auto n = ReadUnsigned(v, std::numeric_limits<uint32_t>::max());
        if (!n) return At(path, n.error());
        add ? r->AddUInt32(m, f, uint32_t(*n)) : r->SetUInt32(m, f, uint32_t(*n));
        return {};
      }
      case FD::CPPTYPE_UINT64: {
        auto n = ReadUnsigned(v, std::numeric_limits<uint64_t>::max());
        if (!n) return At(path, n.error());
        add ? r->AddUInt64(m, f, *n) : r->SetUInt64(m, f, *n);
        return {};
      }
      case FD::CPPTYPE_FLOAT: {
        // The range is checked against float before the cast, which can then only round.
        auto n = ReadFloating(v, true);
        if (!n) return At(path, n.error());
        add ? r->AddFloat(m, f, float(*n)) : r->SetFloat(m, f, float(*n));
        return {};
      }
      case FD::CPPTYPE_DOUBLE: {
        auto n = ReadFloating(v, false);
        if (!n) return At(path, n.error());
        add ? r->AddDouble(m, f, *n) : r->SetDouble(m, f, *n);
        return {};
      }
      case FD::CPPTYPE_BOOL:
        // Strictly a JSON boolean; the string "true" is accepted only as a map key.
        if (!v.is_bool()) return At(path, fmt::format("expected a boolean, got {}", KindName(v)));
        add ? r->AddBool(m, f, v.as_bool()) : r->SetBool(m, f, v.as_bool());
        return {};
      case FD::CPPTYPE_ENUM: {
        // With discard_unknown an unknown enum name is no error: a singular field stays unset and
        // a list gets no item for it. Unknown numbers still go through ReadEnum.
        if (options_.discard_unknown && v.is_string() &&
            f->enum_type()->FindValueByName(v.text()) == nullptr) {
          return {};
        }
        auto n = ReadEnum(v, f->enum_type());
        if (!n) return At(path, n.error());
        add ? r->AddEnumValue(m, f, *n) : r->SetEnumValue(m, f, *n);
        return {};
      }
      case FD::CPPTYPE_STRING: {
        std::string s;
        if (f->type() == FD::TYPE_BYTES) {
          auto b = ReadBytes(v);
          if (!b) return At(path, b.error());
          s = std::move(*b);
        } else {
          if (!v.is_string()) return At(path, fmt::format("expected a string, got {}", KindName(v)));
          if (!ValidUtf8(v.text())) return At(path, "string is not valid UTF-8");
          s = v.text();
        }
        add ? r->AddString(m, f, std::move(s)) : r->SetString(m, f, std::move(s));
        return {};
      }
      case FD::CPPTYPE_MESSAGE: {
        // The submessage exists before its content is read, so an empty object {} still marks the
        // field as set or adds an empty item.
        pb::Message* sub = add ? r->AddMessage(m, f) : r->MutableMessage(m, f);
        return Message(v, sub, path);
      }
    }
    return At(path, fmt::format("field type {} has no supported JSON form", f->type_name()));
  }

  // A reference, so the options must outlive the parser; ProtoFromJsonValue uses the parser within
  // one expression.
  const ProtoJsonReadOptions& options_;
};

}  // namespace

// Writes into the caller's writer, so a message can be one value within a larger document. On
// error, the output so far is incomplete and should be dropped.
Status WriteProtoJson(JsonWriter& writer, const google::protobuf::Message& message) {
  return Printer(writer).Message(message, "");
}

Result<std::string> ProtoToJson(const google::protobuf::Message& message) {
  // Strings are written as they are: the mapping does not escape HTML
  // characters, and peers compare documents byte for byte.
  JsonWriter writer(JsonHtml::kKeepHtml);
  if (auto st = WriteProtoJson(writer, message); !st) {
    return Fail(Errorf("writing {} as JSON: {}", message.GetDescriptor()->full_name(), st.error()));
  }
  return writer.Take();
}

Status ProtoFromJsonValue(const JsonValue& value, google::protobuf::Message* message,
                          const ProtoJsonReadOptions& options) {
  // Parser only sets what the JSON mentions, so old content would otherwise mix with the new.
  message->Clear();
  if (auto st = Parser(options).Message(value, message, ""); !st) {
    // The walk may have filled some fields before it failed; clearing keeps callers from using
    // half a message.
    message->Clear();
    return Fail(Errorf("parsing {} from JSON: {}", message->GetDescriptor()->full_name(), st.error()));
  }
  return {};
}

Status ProtoFromJson(std::string_view json, google::protobuf::Message* message,
                     const ProtoJsonReadOptions& options) {
  // Protobuf JSON decoders refuse text that is not valid UTF-8 instead of
  // repairing it; a repaired string would change what a signature covers.
  JsonParseOptions parse_options;
  parse_options.strict_utf8 = true;
  auto value = ParseJson(json, parse_options);
  if (!value) {
    // Parsing failed before ProtoFromJsonValue could run, so the message is cleared here too:
    // after any error it is empty.
    message->Clear();
    return Fail(Errorf("parsing {} from JSON: {}", message->GetDescriptor()->full_name(),
                       value.error()));
  }
  return ProtoFromJsonValue(*value, message, options);
}

}  // namespace varnel
