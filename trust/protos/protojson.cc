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
#include "internal/encoding/encoding.h"

namespace varnel {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

constexpr std::string_view kTimestampType = "google.protobuf.Timestamp";
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the range RFC 3339 can spell.
constexpr int64_t kMinTimestampSeconds = -62135596800;
constexpr int64_t kMaxTimestampSeconds = 253402300799;

bool IsWellKnown(const pb::Descriptor* d) {
  return d->file()->package() == "google.protobuf";
}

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
  return path.empty() ? std::string(member) : fmt::format("{}.{}", path, member);
}
std::string Item(const std::string& path, size_t index) {
  return fmt::format("{}[{}]", path, index);
}

// --- Timestamps ----------------------------------------------------------

std::string FormatTimestamp(int64_t seconds, int32_t nanos) {
  using namespace std::chrono;
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), rem / 3600,
                                (rem / 60) % 60, rem % 60);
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

// Reads exactly `width` decimal digits at text[pos].
std::optional<int> Digits(std::string_view text, size_t pos, size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM).
Result<std::pair<int64_t, int32_t>> ParseTimestamp(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return Fail(Errorf("invalid RFC 3339 time {}: {}", Quote(s), why));
  };
  auto year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  auto hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return bad("not of the form YYYY-MM-DDTHH:MM:SSZ");
  }
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                     std::chrono::day{unsigned(*day)}};
  if (!ymd.ok()) return bad("no such date");
  if (*hour > 23 || *minute > 59 || *second > 59) return bad("no such time of day");
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0) return bad("empty fraction");
    if (n > 9) return bad("more than nine fraction digits");
    nanos = *Digits(s, start, n);
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return bad("invalid offset");
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad("missing time zone");
  }
  if (pos != s.size()) return bad("trailing characters");
  int64_t seconds = int64_t{sys_days{ymd}.time_since_epoch().count()} * 86400 + *hour * 3600 +
                    *minute * 60 + *second - offset;
  if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds) {
    return bad("outside years 1 to 9999");
  }
  return std::pair{seconds, nanos};
}

// --- Numbers -------------------------------------------------------------

// An integer spelled as a JSON number: "12", "-3", also "1e2" or "1.0" when
// the value is integral. `negative` and `magnitude` hold the value.
struct ParsedInt {
  bool negative = false;
  uint64_t magnitude = 0;
};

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
  if (int_len == 0 || (int_len > 1 && t[int_start] == '0')) return std::nullopt;
  int64_t exponent = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    size_t frac_start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') digits += t[pos++];
    if (pos == frac_start) return std::nullopt;
    exponent -= int64_t(pos - frac_start);
  }
  if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
    ++pos;
    bool eneg = false;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) eneg = t[pos++] == '-';
    size_t exp_start = pos;
    int64_t e = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      if (e < 100000) e = e * 10 + (t[pos] - '0');
      ++pos;
    }
    if (pos == exp_start) return std::nullopt;
    exponent += eneg ? -e : e;
  }
  if (pos != t.size()) return std::nullopt;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return out;  // zero, whatever the exponent
  digits.erase(0, first);
  if (exponent < 0) {
    // The dropped digits must all be zero for the value to be integral.
    if (uint64_t(-exponent) >= digits.size()) return std::nullopt;
    size_t keep = digits.size() - size_t(-exponent);
    if (digits.find_first_not_of('0', keep) != std::string::npos) return std::nullopt;
    digits.resize(keep);
  } else {
    if (exponent > 20) return std::nullopt;
    digits.append(size_t(exponent), '0');
  }
  if (digits.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    uint64_t d = uint64_t(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  out.magnitude = v;
  return out;
}

// The JSON number text of a JSON value, whether written as a number or as a
// string (the mapping accepts both for integers and floats).
std::optional<std::string_view> NumberText(const JsonValue& v) {
  if (v.is_number() || v.is_string()) return std::string_view(v.text());
  return std::nullopt;
}

Result<int64_t> ReadSigned(const JsonValue& v, int64_t min, int64_t max) {
  auto text = NumberText(v);
  if (!text) return Fail(Error::New("expected an integer (number or string)"));
  auto p = ParseIntegerText(*text);
  if (!p) return Fail(Errorf("invalid integer {}", Quote(*text)));
  if (p->negative) {
    if (p->magnitude > uint64_t(-(min + 1)) + 1) {
      return Fail(Errorf("integer {} out of range", Quote(*text)));
    }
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
  if ((p->negative && p->magnitude != 0) || p->magnitude > max) {
    return Fail(Errorf("integer {} out of range", Quote(*text)));
  }
  return p->magnitude;
}

bool IsJsonNumberText(std::string_view t) {
  // Same grammar as integers, but without the integral requirement.
  size_t pos = 0;
  if (pos < t.size() && t[pos] == '-') ++pos;
  size_t s = pos;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
  if (pos == s || (pos - s > 1 && t[s] == '0')) return false;
  if (pos < t.size() && t[pos] == '.') {
    s = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == s) return false;
  }
  if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
    ++pos;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) ++pos;
    s = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == s) return false;
  }
  return pos == t.size();
}

Result<double> ReadFloating(const JsonValue& v, bool single) {
  if (v.is_string()) {
    if (v.text() == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (v.text() == "Infinity") return std::numeric_limits<double>::infinity();
    if (v.text() == "-Infinity") return -std::numeric_limits<double>::infinity();
  } else if (!v.is_number()) {
    return Fail(Error::New("expected a number"));
  }
  std::string_view t = v.text();
  if (!IsJsonNumberText(t)) return Fail(Errorf("invalid number {}", Quote(t)));
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size() || std::isinf(d) ||
      (single && std::fabs(d) > std::numeric_limits<float>::max())) {
    return Fail(Errorf("number {} out of range", Quote(t)));
  }
  return d;
}

template <typename F>
std::string FormatFloating(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// --- Writing -------------------------------------------------------------

class Printer {
 public:
  explicit Printer(JsonWriter& w) : w_(w) {}

  Status Message(const pb::Message& m, const std::string& path) {
    const pb::Descriptor* d = m.GetDescriptor();
    if (d->full_name() == kTimestampType) return Timestamp(m, path);
    if (IsWellKnown(d)) return Unsupported(d->full_name(), path);
    const pb::Reflection* r = m.GetReflection();
    w_.BeginObject();
    // Declaration order, not field-number order: peers compare bytes.
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      std::string fpath = Child(path, f->json_name());
      if (f->is_map()) return Unsupported("map", fpath);
      if (f->is_repeated()) {
        int n = r->FieldSize(m, f);
        if (n == 0) continue;
        w_.Key(f->json_name());
        w_.BeginArray();
        for (int j = 0; j < n; ++j) {
          if (auto st = Value(m, f, j, Item(fpath, size_t(j))); !st) return st;
        }
        w_.EndArray();
      } else {
        if (!r->HasField(m, f)) continue;
        w_.Key(f->json_name());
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

  Status Timestamp(const pb::Message& m, const std::string& path) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    int64_t seconds = r->GetInt64(m, d->FindFieldByName("seconds"));
    int32_t nanos = r->GetInt32(m, d->FindFieldByName("nanos"));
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
    bool rep = index >= 0;
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32:
        w_.Int(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
        return {};
      case FD::CPPTYPE_UINT32:
        w_.Uint(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
        return {};
      case FD::CPPTYPE_INT64:
        w_.String(fmt::format("{}", rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f)));
        return {};
      case FD::CPPTYPE_UINT64:
        w_.String(
            fmt::format("{}", rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f)));
        return {};
      case FD::CPPTYPE_FLOAT: {
        float v = rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f);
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
        if (const pb::EnumValueDescriptor* ev = f->enum_type()->FindValueByNumber(number)) {
          w_.String(ev->name());
        } else {
          w_.Int(number);
        }
        return {};
      }
      case FD::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                                   : r->GetStringReference(m, f, &scratch);
        if (f->type() == FD::TYPE_BYTES) {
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

std::unexpected<Error> At(const std::string& path, const Error& e) {
  return Fail(Errorf("{}: {}", path.empty() ? "document" : path, e));
}
std::unexpected<Error> At(const std::string& path, std::string_view what) {
  return Fail(Errorf("{}: {}", path.empty() ? "document" : path, what));
}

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
    const pb::EnumValueDescriptor* ev = e->FindValueByName(v.text());
    if (!ev) return Fail(Errorf("{} has no value named {}", e->full_name(), Quote(v.text())));
    return ev->number();
  }
  if (!v.is_number()) return Fail(Errorf("expected an enum name or number, got {}", KindName(v)));
  auto n = ReadSigned(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!n) return Fail(n.error());
  // Open (proto3) enums keep numbers without a name; closed ones cannot.
  if (!e->FindValueByNumber(int(*n)) && e->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3) {
    return Fail(Errorf("{} has no value numbered {}", e->full_name(), *n));
  }
  return int(*n);
}

class Parser {
 public:
  Status Message(const JsonValue& v, pb::Message* m, const std::string& path) {
    const pb::Descriptor* d = m->GetDescriptor();
    if (d->full_name() == kTimestampType) return Timestamp(v, m, path);
    if (IsWellKnown(d)) return At(path, fmt::format("{} has no supported JSON form", d->full_name()));
    if (!v.is_object()) return At(path, fmt::format("expected an object, got {}", KindName(v)));
    std::set<int> seen_fields;
    std::set<int> seen_oneofs;
    for (const auto& [name, value] : v.members()) {
      const FD* f = FindField(d, name);
      std::string fpath = Child(path, name);
      if (!f) return At(path, fmt::format("unknown member {} of {}", Quote(name), d->full_name()));
      if (!seen_fields.insert(f->number()).second) {
        return At(path, fmt::format("member {} given twice", Quote(f->json_name())));
      }
      if (value.is_null()) continue;
      if (f->is_map()) return At(fpath, "map fields have no supported JSON form");
      if (f->is_repeated()) {
        if (!value.is_array()) {
          return At(fpath, fmt::format("expected an array, got {}", KindName(value)));
        }
        size_t i = 0;
        for (const JsonValue& item : value.items()) {
          std::string ipath = Item(fpath, i++);
          if (item.is_null()) return At(ipath, "null is not a valid list item");
          if (auto st = Value(item, m, f, true, ipath); !st) return st;
        }
        continue;
      }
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
  Status Timestamp(const JsonValue& v, pb::Message* m, const std::string& path) {
    if (!v.is_string()) return At(path, fmt::format("expected an RFC 3339 string, got {}", KindName(v)));
    auto t = ParseTimestamp(v.text());
    if (!t) return At(path, t.error());
    const pb::Descriptor* d = m->GetDescriptor();
    const pb::Reflection* r = m->GetReflection();
    r->SetInt64(m, d->FindFieldByName("seconds"), t->first);
    r->SetInt32(m, d->FindFieldByName("nanos"), t->second);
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
        if (!v.is_bool()) return At(path, fmt::format("expected a boolean, got {}", KindName(v)));
        add ? r->AddBool(m, f, v.as_bool()) : r->SetBool(m, f, v.as_bool());
        return {};
      case FD::CPPTYPE_ENUM: {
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
        pb::Message* sub = add ? r->AddMessage(m, f) : r->MutableMessage(m, f);
        return Message(v, sub, path);
      }
    }
    return At(path, fmt::format("field type {} has no supported JSON form", f->type_name()));
  }
};

}  // namespace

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

Status ProtoFromJsonValue(const JsonValue& value, google::protobuf::Message* message) {
  message->Clear();
  if (auto st = Parser().Message(value, message, ""); !st) {
    message->Clear();
    return Fail(Errorf("parsing {} from JSON: {}", message->GetDescriptor()->full_name(), st.error()));
  }
  return {};
}

Status ProtoFromJson(std::string_view json, google::protobuf::Message* message) {
  // Protobuf JSON decoders refuse text that is not valid UTF-8 instead of
  // repairing it; a repaired string would change what a signature covers.
  JsonParseOptions options;
  options.strict_utf8 = true;
  auto value = ParseJson(json, options);
  if (!value) {
    message->Clear();
    return Fail(Errorf("parsing {} from JSON: {}", message->GetDescriptor()->full_name(),
                       value.error()));
  }
  return ProtoFromJsonValue(*value, message);
}

}  // namespace varnel
