/*
 * Implements the functions a policy can call as builtins, with a table that maps their dotted
 * names to them. The compiler looks a name up with FindBuiltin and checks the number of arguments
 * against the entry's arity, so the functions index their arguments without testing the size. A
 * function returns nullopt when the call is undefined, for example for an argument of the wrong
 * type. The time comes in through the context, and the one state kept between calls is a cache of
 * compiled patterns per thread.
 */
#include "internal/rego/builtins.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/base/rfc3339.h"
#include "internal/base/strings.h"
#include "internal/json/json.h"

namespace varnel::rego {
namespace {

using Args = std::vector<Value>;
using Out = std::optional<Value>;

// Guards the functions whose arguments must all be text, before they call text() on them.
bool Strings(const Args& args) {
  for (const auto& a : args) {
    if (!a.is_string()) return false;
  }
  return true;
}

Out Count(const BuiltinContext&, const Args& a) {
  const Value& v = a[0];
  switch (v.kind()) {
    case Value::Kind::kString: {
      // Characters, not bytes.
      int64_t n = 0;
      const std::string& s = v.text();
      for (size_t i = 0; i < s.size();) {
        // The index moves by bytes while the count goes up by one, so a two-byte character such as
        // "é" counts as 1.
        size_t len = 1;
        DecodeUtf8(s, i, len);
        i += len;
        ++n;
      }
      return Value::Int(n);
    }
    case Value::Kind::kArray:
    case Value::Kind::kSet:
      return Value::Int(static_cast<int64_t>(v.items().size()));
    case Value::Kind::kObject:
      return Value::Int(static_cast<int64_t>(v.members().size()));
    default:
      return std::nullopt;
  }
}

Out StartsWith(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  return Value::Bool(a[0].text().starts_with(a[1].text()));
}

Out EndsWith(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  return Value::Bool(a[0].text().ends_with(a[1].text()));
}

Out Contains(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  return Value::Bool(a[0].text().find(a[1].text()) != std::string::npos);
}

Out Concat(const BuiltinContext&, const Args& a) {
  if (!a[0].is_string() || !(a[1].is_array() || a[1].is_set())) return std::nullopt;
  std::string out;
  bool first = true;
  for (const auto& item : a[1].items()) {
    if (!item.is_string()) return std::nullopt;
    // A flag is needed here, as testing for an empty `out` would lose a separator after an empty
    // first part: ["", "a"] joined with "," gives ",a".
    if (!first) out += a[0].text();
    first = false;
    out += item.text();
  }
  return Value::String(std::move(out));
}

Out SplitText(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  const std::string& s = a[0].text();
  const std::string& sep = a[1].text();
  std::vector<Value> parts;
  // An empty separator needs its own path: find would match it at `start` without moving on, and
  // the loop below would never end.
  if (sep.empty()) {
    // Each character on its own.
    for (size_t i = 0; i < s.size();) {
      size_t len = 1;
      DecodeUtf8(s, i, len);
      parts.push_back(Value::String(s.substr(i, len)));
      i += len;
    }
    return Value::Array(std::move(parts));
  }
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) break;
    parts.push_back(Value::String(s.substr(start, at - start)));
    start = at + sep.size();
  }
  // The rest after the last separator is a part even when empty: "a,b," gives "a", "b" and "". A
  // text without the separator comes back as one part.
  parts.push_back(Value::String(s.substr(start)));
  return Value::Array(std::move(parts));
}

Out Lower(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  return Value::String(AsciiLower(a[0].text()));
}

Out Upper(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  return Value::String(AsciiUpper(a[0].text()));
}

// A text that a user's %v or %s shows: strings bare, everything else in the
// policy language's own form.
std::string Plain(const Value& v) { return v.is_string() ? v.text() : ToRegoText(v); }

// One directive of a format: %[flags][width][.precision]verb.
struct Directive {
  bool left = false;  // '-'
  bool plus = false;  // '+'
  bool zero = false;  // '0'
  size_t width = 0;
  // Absent differs from zero: "%f" shows six decimals, while "%.f" and "%.0f" show none.
  std::optional<size_t> precision;
  char verb = 0;
};

// Widths and precisions beyond this are refused: a format from a policy
// must not ask for gigabytes of padding.
constexpr size_t kMaxWidth = 1024;

size_t Runes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len = 1;
    DecodeUtf8(s, i, len);
    i += len;
  }
  return n;
}

// The first `count` characters of `s`.
std::string_view FirstRunes(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n) {
    size_t len = 1;
    DecodeUtf8(s, i, len);
    i += len;
  }
  return s.substr(0, i);
}

// The value under one directive, before padding; nullopt for a verb that
// does not fit the value.
std::optional<std::string> FormatOne(const Directive& d, const Value& v) {
  switch (d.verb) {
    case 'v':
    case 's': {
      std::string text = Plain(v);
      // Precision shortens text under %s but not %v: "%.2s" of "abc" gives "ab".
      if (d.precision && d.verb == 's') return std::string(FirstRunes(text, *d.precision));
      return text;
    }
    case 'd': {
      if (!v.is_number()) return std::nullopt;
      auto i = NumberToInt64(v.text());
      if (!i) return std::nullopt;
      std::string text = std::to_string(*i);
      if (d.plus && *i >= 0) text.insert(0, "+");
      return text;
    }
    case 'f':
    case 'e':
    case 'g': {
      if (!v.is_number()) return std::nullopt;
      double x = std::strtod(v.text().c_str(), nullptr);
      std::string text;
      if (d.verb == 'f') text = fmt::format("{:.{}f}", x, d.precision.value_or(6));
      if (d.verb == 'e') text = fmt::format("{:.{}e}", x, d.precision.value_or(6));
      if (d.verb == 'g') {
        text = d.precision ? fmt::format("{:.{}g}", x, *d.precision) : fmt::format("{}", x);
      }
      if (d.plus && x >= 0) text.insert(0, "+");
      return text;
    }
    case 'x':
    case 'X': {
      std::string text;
      if (v.is_string()) {
        for (unsigned char c : v.text()) text += fmt::format("{:02x}", c);
      } else if (v.is_number() && NumberToInt64(v.text())) {
        int64_t i = *NumberToInt64(v.text());
        // Negating as unsigned also works for the lowest int64, where -i would overflow. For -255
        // the magnitude is 255 and the text "-ff".
        uint64_t magnitude = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
        text = (i < 0 ? "-" : "") + fmt::format("{:x}", magnitude);
      } else {
        return std::nullopt;
      }
      if (d.verb == 'X') text = AsciiUpper(text);
      return text;
    }
    case 'q':
      if (!v.is_string()) return std::nullopt;
      return Quote(v.text());
    case 't':
      if (!v.is_bool()) return std::nullopt;
      return std::string(v.as_bool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// Go-style formatting of the values a policy passes: the verbs v s d f e g
// x X q t with flags - + 0, width and precision.
Out Sprintf(const BuiltinContext&, const Args& a) {
  // These two types are required for a result. A verb that does not fit its value, or too few or
  // too many values, does not make the call undefined but leaves a "%!" note in the text.
  if (!a[0].is_string() || !a[1].is_array()) return std::nullopt;
  const std::string& f = a[0].text();
  const auto& values = a[1].items();
  std::string out;
  size_t next = 0;
  // Reads digits at `i` and moves `i` past them; no digits give 0. The limit is tested after each
  // digit, so a long run of digits cannot overflow `n`.
  auto number = [&](size_t& i) -> std::optional<size_t> {
    size_t n = 0;
    size_t start = i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      n = n * 10 + static_cast<size_t>(f[i] - '0');
      if (n > kMaxWidth) return std::nullopt;
      ++i;
    }
    return i == start ? 0 : n;
  };
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    ++i;
    Directive d;
    // A zero read here is a flag and not part of the width, so "%05d" has zero set and width 5.
    // Space and # are accepted without effect.
    for (; i < f.size() && std::string_view("-+0 #").find(f[i]) != std::string_view::npos; ++i) {
      if (f[i] == '-') d.left = true;
      if (f[i] == '+') d.plus = true;
      if (f[i] == '0') d.zero = true;
    }
    auto width = number(i);
    if (!width) return std::nullopt;
    d.width = *width;
    if (i < f.size() && f[i] == '.') {
      ++i;
      d.precision = number(i);
      if (!d.precision) return std::nullopt;
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    d.verb = f[i];
    if (d.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= values.size()) {
      out += fmt::format("%!{}(MISSING)", d.verb);
      continue;
    }
    // The value is used up even if the verb does not fit it, so later directives still get their
    // own values.
    const Value& v = values[next++];
    auto text = FormatOne(d, v);
    if (!text) {
      out += fmt::format("%!{}({})", d.verb, Plain(v));
      continue;
    }
    size_t runes = Runes(*text);
    if (runes >= d.width) {
      out += *text;
    } else if (d.left) {
      out += *text + std::string(d.width - runes, ' ');
    } else if (d.zero && v.is_number()) {
      // Zeros go between the sign and the digits.
      size_t sign = !text->empty() && (text->front() == '-' || text->front() == '+') ? 1 : 0;
      // For example, -42 under "%05d" has three characters, so two zeros go in after the sign and
      // give "-0042".
      out += text->substr(0, sign) + std::string(d.width - runes, '0') + text->substr(sign);
    } else {
      out += std::string(d.width - runes, ' ') + *text;
    }
  }
  for (; next < values.size(); ++next) out += fmt::format("%!(EXTRA {})", Plain(values[next]));
  return Value::String(std::move(out));
}

// Policies match the same few patterns against many values; compiling each
// pattern once per thread keeps loops over large inputs cheap.
const RE2* CompiledPattern(const std::string& pattern) {
  // The cache owns the patterns, so a returned pointer is good until a later call on the same
  // thread empties the cache. Use it before asking for another pattern. Being per thread, it needs
  // no lock.
  thread_local std::map<std::string, std::unique_ptr<RE2>> cache;
  auto it = cache.find(pattern);
  if (it != cache.end()) return it->second.get();
  if (cache.size() >= 64) cache.clear();
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  const RE2* raw = re.get();
  // A pattern that failed to compile is kept too, which saves trying it again, so callers must
  // test ok() before matching.
  cache.emplace(pattern, std::move(re));
  return raw;
}

Out RegexMatch(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  const RE2* re = CompiledPattern(a[0].text());
  if (!re->ok()) return std::nullopt;
  // The pattern may match anywhere in the text: "b" matches "abc" unless the policy anchors it.
  return Value::Bool(RE2::PartialMatch(a[1].text(), *re));
}

Out ParseRfc3339Ns(const BuiltinContext&, const Args& a) {
  if (!a[0].is_string()) return std::nullopt;
  auto instant = ParseRfc3339(a[0].text());
  if (!instant) return std::nullopt;
  // Widened before multiplying, because seconds times a billion can leave the int64 range.
  // Instants that do not fit, roughly those before 1677 or after 2262, are undefined.
  __int128 ns = static_cast<__int128>(instant->seconds) * 1'000'000'000 + instant->nanos;
  if (ns > INT64_MAX || ns < INT64_MIN) return std::nullopt;
  return Value::Int(static_cast<int64_t>(ns));
}

// Reads the context and not the clock, so calls given the same context agree on the time.
Out NowNs(const BuiltinContext& ctx, const Args&) { return Value::Int(ctx.now_ns); }

// Takes one step of a path, by key into an object or by index into an array. A missing key, an
// index out of range or a value of another kind gives nullptr.
const Value* Step(const Value& v, const Value& key) {
  if (v.is_object()) return v.Get(key);
  if (v.is_array() && key.is_number()) {
    auto i = NumberToInt64(key.text());
    if (i && *i >= 0 && static_cast<size_t>(*i) < v.items().size()) return &v.items()[*i];
  }
  return nullptr;
}

Out ObjectGet(const BuiltinContext&, const Args& a) {
  if (!a[0].is_object()) return std::nullopt;
  if (!a[1].is_array()) {
    const Value* found = a[0].Get(a[1]);
    return found ? *found : a[2];
  }
  // An array key is a path into nested objects and arrays.
  const Value* at = &a[0];
  // With the path ["a", 0], {"a": [5]} leads to [5] and then to 5. An empty path takes no step and
  // gives the object itself, and a failed step gives the default.
  for (const auto& key : a[1].items()) {
    at = Step(*at, key);
    if (at == nullptr) return a[2];
  }
  return *at;
}

Out ToNumber(const BuiltinContext&, const Args& a) {
  const Value& v = a[0];
  switch (v.kind()) {
    case Value::Kind::kNumber:
      return v;
    case Value::Kind::kBool:
      return Value::Int(v.as_bool() ? 1 : 0);
    case Value::Kind::kNull:
      return Value::Int(0);
    case Value::Kind::kString: {
      // Written as a JSON number: no "+", a zero before a leading point and
      // no trailing point.
      std::string text = v.text();
      bool negative = false;
      // The sign is set aside so that the steps below see the digits first. "-007." loses its
      // sign, then the trailing point, then two zeros, and ends as "-7".
      if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.erase(0, 1);
      }
      if (text.starts_with(".")) text.insert(0, "0");
      size_t dot = text.find('.');
      if (dot != std::string::npos &&
          (dot + 1 == text.size() || text[dot + 1] == 'e' || text[dot + 1] == 'E')) {
        text.erase(dot, 1);
      }
      // Leading zeros are allowed in the text but not in JSON.
      size_t lead = 0;
      // Keeps the last zero when no digit follows it, so "0.5" is unchanged and "00" becomes "0".
      while (lead + 1 < text.size() && text[lead] == '0' && text[lead + 1] >= '0' &&
             text[lead + 1] <= '9') {
        ++lead;
      }
      text.erase(0, lead);
      if (negative) text.insert(0, "-");
      if (!IsJsonNumber(text)) return std::nullopt;
      // Well-formed text can still exceed a double: "1e999" reads as infinity and is undefined.
      if (!std::isfinite(std::strtod(text.c_str(), nullptr))) return std::nullopt;
      return Value::Number(std::move(text));
    }
    default:
      return std::nullopt;
  }
}

// Each arity must match what the function beside it reads, because the compiler's check against
// this number is what keeps a[1] or a[2] in bounds. Names are compared whole, dots included.
const Builtin kBuiltins[] = {
    {"count", 1, Count},
    {"startswith", 2, StartsWith},
    {"endswith", 2, EndsWith},
    {"contains", 2, Contains},
    {"concat", 2, Concat},
    {"split", 2, SplitText},
    {"lower", 1, Lower},
    {"upper", 1, Upper},
    {"sprintf", 2, Sprintf},
    {"regex.match", 2, RegexMatch},
    {"time.parse_rfc3339_ns", 1, ParseRfc3339Ns},
    {"time.now_ns", 0, NowNs},
    {"object.get", 3, ObjectGet},
    {"to_number", 1, ToNumber},
};

}  // namespace

const Builtin* FindBuiltin(std::string_view name) {
  for (const auto& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

}  // namespace varnel::rego
