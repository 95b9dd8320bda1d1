#include "internal/rego/builtins.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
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

Out Sprintf(const BuiltinContext&, const Args& a) {
  if (!a[0].is_string() || !a[1].is_array()) return std::nullopt;
  const std::string& f = a[0].text();
  const auto& values = a[1].items();
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    if (i + 1 >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= values.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const Value& v = values[next++];
    switch (verb) {
      case 'v':
      case 's':
        out += Plain(v);
        break;
      case 'd':
        if (v.is_number() && NumberToInt64(v.text())) {
          out += std::to_string(*NumberToInt64(v.text()));
        } else {
          out += fmt::format("%!d({})", Plain(v));
        }
        break;
      case 'f':
        if (v.is_number()) {
          out += fmt::format("{:f}", std::strtod(v.text().c_str(), nullptr));
        } else {
          out += fmt::format("%!f({})", Plain(v));
        }
        break;
      case 'q':
        out += Quote(Plain(v));
        break;
      default:
        out += fmt::format("%!{}({})", verb, Plain(v));
        break;
    }
  }
  for (; next < values.size(); ++next) out += fmt::format("%!(EXTRA {})", Plain(values[next]));
  return Value::String(std::move(out));
}

// Policies match the same few patterns against many values; compiling each
// pattern once per thread keeps loops over large inputs cheap.
const RE2* CompiledPattern(const std::string& pattern) {
  thread_local std::map<std::string, std::unique_ptr<RE2>> cache;
  auto it = cache.find(pattern);
  if (it != cache.end()) return it->second.get();
  if (cache.size() >= 64) cache.clear();
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  const RE2* raw = re.get();
  cache.emplace(pattern, std::move(re));
  return raw;
}

Out RegexMatch(const BuiltinContext&, const Args& a) {
  if (!Strings(a)) return std::nullopt;
  const RE2* re = CompiledPattern(a[0].text());
  if (!re->ok()) return std::nullopt;
  return Value::Bool(RE2::PartialMatch(a[1].text(), *re));
}

Out ParseRfc3339Ns(const BuiltinContext&, const Args& a) {
  if (!a[0].is_string()) return std::nullopt;
  auto instant = ParseRfc3339(a[0].text());
  if (!instant) return std::nullopt;
  __int128 ns = static_cast<__int128>(instant->seconds) * 1'000'000'000 + instant->nanos;
  if (ns > INT64_MAX || ns < INT64_MIN) return std::nullopt;
  return Value::Int(static_cast<int64_t>(ns));
}

Out NowNs(const BuiltinContext& ctx, const Args&) { return Value::Int(ctx.now_ns); }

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
      while (lead + 1 < text.size() && text[lead] == '0' && text[lead + 1] >= '0' &&
             text[lead + 1] <= '9') {
        ++lead;
      }
      text.erase(0, lead);
      if (negative) text.insert(0, "-");
      if (!IsJsonNumber(text)) return std::nullopt;
      if (!std::isfinite(std::strtod(text.c_str(), nullptr))) return std::nullopt;
      return Value::Number(std::move(text));
    }
    default:
      return std::nullopt;
  }
}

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
