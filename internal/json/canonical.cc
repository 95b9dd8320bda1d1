#include "internal/json/canonical.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>

#include "internal/base/format.h"

namespace varnel {
namespace {

// Integers that a double holds exactly (RFC 7493's range), so that both
// canonical forms of a document state the same numbers.
constexpr int64_t kMaxExactInteger = (int64_t{1} << 53) - 1;

bool IsExactIntegerText(const JsonValue& v) {
  std::string_view t = v.text();
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  auto n = v.AsInt64();
  return n && *n <= kMaxExactInteger && *n >= -kMaxExactInteger;
}

void OlpcString(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

Status OlpcNumber(const JsonValue& v, std::string& out) {
  if (!IsExactIntegerText(v)) {
    return Fail(Errorf("canonical JSON: number {} is not an integer of at most 2^53-1", v.text()));
  }
  out += v.text() == "-0" ? "0" : v.text();
  return {};
}

// UTF-16 code units of a UTF-8 text (the parser has already made it valid
// UTF-8), the order RFC 8785 sorts member names in.
std::u16string Utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    int cp = DecodeUtf8(s, i, n);
    if (cp < 0) cp = 0xFFFD;
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

void JcsString(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The ECMAScript Number-to-String form RFC 8785 prescribes: the shortest
// digits that read back as the same double, laid out in fixed notation for
// exponents from -6 to 20 and in exponent notation otherwise.
std::string EcmaScriptNumber(double d) {
  if (d == 0) return "0";
  std::string out;
  if (d < 0) out += '-', d = -d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;
  if (k <= n && n <= 21) {
    out += digits + std::string(n - k, '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, n) + "." + digits.substr(n);
  } else if (-6 < n && n <= 0) {
    out += "0." + std::string(-n, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

Status JcsNumber(const JsonValue& v, std::string& out) {
  auto d = v.AsDouble();
  if (!d) return Fail(Errorf("canonical JSON: number {}: {}", v.text(), d.error()));
  out += EcmaScriptNumber(*d);
  return {};
}

// What sets the two forms apart; structure, literals and the refusal of
// repeated names are shared.
struct Dialect {
  void (*string)(std::string_view, std::string&);
  Status (*number)(const JsonValue&, std::string&);
  bool utf16_order;  // member names sorted by UTF-16 code units, else by bytes
};

Status Encode(const JsonValue& v, const Dialect& d, std::string& out) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      out += "null";
      return {};
    case JsonValue::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return {};
    case JsonValue::Kind::kNumber:
      return d.number(v, out);
    case JsonValue::Kind::kString:
      d.string(v.text(), out);
      return {};
    case JsonValue::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ',';
        first = false;
        if (auto st = Encode(item, d, out); !st) return st;
      }
      out += ']';
      return {};
    }
    case JsonValue::Kind::kObject: {
      if (auto st = CheckUniqueNames(v); !st) return st;
      std::vector<std::pair<std::u16string, const JsonValue::Member*>> members;
      for (const auto& m : v.members()) {
        members.emplace_back(d.utf16_order ? Utf16(m.first) : std::u16string(), &m);
      }
      std::sort(members.begin(), members.end(), [&](const auto& a, const auto& b) {
        return d.utf16_order ? a.first < b.first : a.second->first < b.second->first;
      });
      out += '{';
      bool first = true;
      for (const auto& [_, m] : members) {
        if (!first) out += ',';
        first = false;
        d.string(m->first, out);
        out += ':';
        if (auto st = Encode(m->second, d, out); !st) return st;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace

// A repeated member name makes a document mean different things to
// different readers; a signature over it proves nothing.
Status CheckUniqueNames(const JsonValue& v) {
  std::set<std::string_view> seen;
  for (const auto& [name, _] : v.members()) {
    if (!seen.insert(name).second) {
      return Fail(Errorf("canonical JSON: member {} appears more than once", Quote(name)));
    }
  }
  return {};
}

Result<std::string> EncodeCanonical(const JsonValue& v) {
  std::string out;
  if (auto st = Encode(v, {OlpcString, OlpcNumber, false}, out); !st) return Fail(st.error());
  return out;
}

Result<std::string> EncodeRfc8785(const JsonValue& v) {
  std::string out;
  if (auto st = Encode(v, {JcsString, JcsNumber, true}, out); !st) return Fail(st.error());
  return out;
}

}  // namespace varnel
