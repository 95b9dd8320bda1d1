/*
 * Converts flag text into typed variables and back. The typed FlagSet methods store the default in
 * the caller's variable, wrap its address in a Value and pass that to Add, which records the
 * default as text. A later Set on the Value parses new text and writes through the pointer, so the
 * variable must outlive the flag. Command-line parsing calls the Value directly and marks the flag
 * changed itself, whereas FlagSet::Set also runs the on_set_ callback.
 */
#include "internal/cli/flags.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace varnel::cli {
namespace {

// Prints {"a", "b"} as "[a,b]" and an empty list as "[]". Items are not escaped, so one containing
// a comma looks like two.
std::string JoinList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",";
    out += v[i];
  }
  return out + "]";
}

std::vector<std::string> SplitCommas(std::string_view text) {
  // Empty text means no items rather than one empty item.
  if (text.empty()) return {};
  const std::vector<std::string_view> parts = Split(text, ",");
  // Copies the views into strings, so the result does not depend on the lifetime of text.
  return {parts.begin(), parts.end()};
}

// Accepts any text, including empty, so Set cannot fail.
class StringValue final : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  Status Set(std::string_view text) override {
    *p_ = std::string(text);
    return {};
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
};

class BoolValue final : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  Status Set(std::string_view text) override {
    auto b = ParseBool(text);
    // On bad text the variable keeps its previous value; the int and duration values behave the
    // same way.
    if (!b) return Fail(b.error());
    *p_ = *b;
    return {};
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }

 private:
  bool* p_;
};

// Takes decimal digits with an optional sign; spaces, separators and prefixes such as "0x" are
// syntax errors.
class IntValue final : public Value {
 public:
  explicit IntValue(int* p) : p_(p) {}
  Status Set(std::string_view text) override {
    std::string s(text);
    if (s.empty()) return Fail(Errorf("parsing {}: invalid syntax", Quote(s)));
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // Rejects a sign with no digits after it.
    if (i == s.size()) return Fail(Errorf("parsing {}: invalid syntax", Quote(s)));
    int64_t v = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return Fail(Errorf("parsing {}: invalid syntax", Quote(s)));
      v = v * 10 + (s[i] - '0');
      // Checked after each digit, so the 64-bit v stays far from overflowing however long the text
      // is.
      if (v > std::numeric_limits<int>::max()) {
        return Fail(Errorf("parsing {}: value out of range", Quote(s)));
      }
    }
    *p_ = static_cast<int>(s[0] == '-' ? -v : v);
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "int"; }

 private:
  int* p_;
};

class DurationValue final : public Value {
 public:
  explicit DurationValue(std::chrono::nanoseconds* p) : p_(p) {}
  Status Set(std::string_view text) override {
    auto d = ParseDuration(text);
    if (!d) return Fail(d.error());
    *p_ = *d;
    return {};
  }
  std::string String() const override { return FormatDuration(*p_); }
  std::string Type() const override { return "duration"; }

 private:
  std::chrono::nanoseconds* p_;
};

// The first occurrence replaces the default; later ones append.
class ListValue final : public Value {
 public:
  // With split, "a,b" adds two items; without it, the text is added as one item, commas included.
  ListValue(std::vector<std::string>* p, bool split) : p_(p), split_(split) {}
  Status Set(std::string_view text) override {
    std::vector<std::string> items =
        split_ ? SplitCommas(text) : std::vector<std::string>{std::string(text)};
    // With a default of [a] and split on, Set("b,c") gives [b,c] and a following Set("d") gives
    // [b,c,d]. A first Set with empty text just clears the default.
    if (!set_) p_->clear();
    set_ = true;
    p_->insert(p_->end(), items.begin(), items.end());
    return {};
  }
  std::string String() const override { return JoinList(*p_); }
  // WriteOption in the spec writer compares against these names, so the two must change together.
  std::string Type() const override { return split_ ? "strings" : "stringArray"; }

 private:
  std::vector<std::string>* p_;
  bool split_;
  bool set_ = false;
};

class MapValue final : public Value {
 public:
  explicit MapValue(std::map<std::string, std::string>* p) : p_(p) {}
  Status Set(std::string_view text) override {
    // Collected apart first, so one malformed item leaves the caller's map and its defaults
    // untouched.
    std::map<std::string, std::string> parsed;
    for (const auto& item : SplitCommas(text)) {
      // Splits at the first '=', so "k=a=b" maps k to "a=b". If a key repeats, the last item wins.
      size_t eq = item.find('=');
      if (eq == std::string::npos) return Fail(Errorf("{} must be formatted as key=value", item));
      parsed[item.substr(0, eq)] = item.substr(eq + 1);
    }
    // As with lists, the first successful Set drops the defaults; later ones add keys or overwrite
    // equal ones.
    if (!set_) p_->clear();
    set_ = true;
    for (auto& [k, v] : parsed) (*p_)[k] = v;
    return {};
  }
  std::string String() const override {
    std::vector<std::string> items;
    for (const auto& [k, v] : *p_) items.push_back(k + "=" + v);
    return JoinList(items);
  }
  std::string Type() const override { return "stringToString"; }

 private:
  std::map<std::string, std::string>* p_;
  bool set_ = false;
};

}  // namespace

// Matches these exact spellings only; mixed case such as "tRUE" or a word such as "yes" is an
// error.
Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (text == t) return true;
  }
  for (auto f : kFalse) {
    if (text == f) return false;
  }
  return Fail(Errorf("parsing {}: invalid syntax", Quote(text)));
}

// Reads an optional sign, then number and unit pairs that are summed: "1h30m" is 3600e9 + 30 *
// 60e9 = 5400e9 nanoseconds. The sign applies to the whole sum.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // Kept because s is eaten from the front, while errors quote the full text.
  const std::string orig(text);
  auto invalid = [&] { return Fail(Errorf("time: invalid duration {}", Quote(orig))); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, and a sign before it makes no difference.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t int_digits = i;
    size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t f = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      frac_digits = i - f;
    }
    // "1.s" and ".5s" pass, but a dot with no digit on either side does not.
    if (int_digits == 0 && frac_digits == 0) return invalid();
    // Whole digits beyond what a duration can hold end here, not in stold.
    if (int_digits > 20) return invalid();
    // A trailing dot gets a "0", so "1." is converted as "1.0".
    long double number = std::stold(std::string(s.substr(0, i)) + (i && s[i - 1] == '.' ? "0" : ""));
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    // The unit runs up to the next digit or dot. In "1h 30m" it is therefore "h " with the space,
    // which is unknown.
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    long double scale;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") scale = 1e3L;
    else if (unit == "ms") scale = 1e6L;
    else if (unit == "s") scale = 1e9L;
    else if (unit == "m") scale = 60e9L;
    else if (unit == "h") scale = 3600e9L;
    else if (unit.empty()) return Fail(Errorf("time: missing unit in duration {}", Quote(orig)));
    else return Fail(Errorf("time: unknown unit {} in duration {}", Quote(unit), Quote(orig)));
    total += number * scale;
    // Tested after each pair, so an oversized sum is refused before it is converted to an integer.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return invalid();
  }
  // Fractions of a nanosecond round half away from zero: "1.5ns" becomes 2.
  auto ns = static_cast<int64_t>(std::llround(total));
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

// Gives text that ParseDuration can read back. Below one second a single unit with a fraction is
// used; from there on it is hours, minutes and seconds.
std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t v = d.count();
  if (v == 0) return "0s";
  std::string sign = v < 0 ? "-" : "";
  // Adds one before negating, because the smallest 64-bit value has no positive counterpart; the
  // one is restored after the cast.
  uint64_t u = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  auto frac = [](uint64_t whole, uint64_t rem, int digits) {
    std::string out = std::to_string(whole);
    if (rem == 0) return out;
    // Zero-padding keeps the place value: a remainder of 50 with 3 digits is "050", trimmed to
    // "05", so 1050 ns prints as 1.05 microseconds.
    std::string f = fmt::format("{:0{}}", rem, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    return out + "." + f;
  };
  if (u < 1000000000ULL) {
    if (u < 1000ULL) return sign + std::to_string(u) + "ns";
    if (u < 1000000ULL) return sign + frac(u / 1000, u % 1000, 3) + "\u00b5s";
    return sign + frac(u / 1000000, u % 1000000, 6) + "ms";
  }
  uint64_t secs = u / 1000000000ULL, nanos = u % 1000000000ULL;
  uint64_t h = secs / 3600, m = (secs % 3600) / 60, s = secs % 60;
  std::string out = sign;
  if (h) out += std::to_string(h) + "h";
  // Minutes appear whenever hours do, even at zero: 3600 seconds prints as "1h0m0s".
  if (h || m) out += std::to_string(m) + "m";
  return out + frac(s, nanos, 9) + "s";
}

// Takes ownership of the value. Duplicate names are not checked; Lookup returns the one added
// first.
Flag& FlagSet::Add(std::unique_ptr<Value> value, std::string_view name,
                   std::string_view shorthand, std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->shorthand = std::string(shorthand);
  f->usage = std::string(usage);
  // Must be read before the move below, and after the caller has stored the default in its
  // variable.
  f->def_value = value->String();
  f->value = std::move(value);
  flags_.push_back(std::move(f));
  // The set holds pointers to flags, so this reference stays valid as more are added.
  return *flags_.back();
}

Flag& FlagSet::String(std::string* p, std::string_view name, std::string_view shorthand,
                      std::string_view def, std::string_view usage) {
  *p = std::string(def);
  return Add(std::make_unique<StringValue>(p), name, shorthand, usage);
}

Flag& FlagSet::Bool(bool* p, std::string_view name, std::string_view shorthand, bool def,
                    std::string_view usage) {
  *p = def;
  return Add(std::make_unique<BoolValue>(p), name, shorthand, usage);
}

Flag& FlagSet::Int(int* p, std::string_view name, std::string_view shorthand, int def,
                   std::string_view usage) {
  *p = def;
  return Add(std::make_unique<IntValue>(p), name, shorthand, usage);
}

Flag& FlagSet::Duration(std::chrono::nanoseconds* p, std::string_view name,
                        std::string_view shorthand, std::chrono::nanoseconds def,
                        std::string_view usage) {
  *p = def;
  return Add(std::make_unique<DurationValue>(p), name, shorthand, usage);
}

Flag& FlagSet::StringSlice(std::vector<std::string>* p, std::string_view name,
                           std::string_view shorthand, std::vector<std::string> def,
                           std::string_view usage) {
  *p = std::move(def);
  return Add(std::make_unique<ListValue>(p, true), name, shorthand, usage);
}

Flag& FlagSet::StringArray(std::vector<std::string>* p, std::string_view name,
                           std::string_view shorthand, std::vector<std::string> def,
                           std::string_view usage) {
  *p = std::move(def);
  return Add(std::make_unique<ListValue>(p, false), name, shorthand, usage);
}

Flag& FlagSet::StringToString(std::map<std::string, std::string>* p, std::string_view name,
                              std::string_view shorthand, std::string_view usage) {
  // There is no default parameter: whatever the map held is discarded.
  p->clear();
  return Add(std::make_unique<MapValue>(p), name, shorthand, usage);
}

// For custom values: the default recorded is whatever the value prints at this moment.
Flag& FlagSet::Var(std::unique_ptr<Value> value, std::string_view name,
                   std::string_view shorthand, std::string_view usage) {
  return Add(std::move(value), name, shorthand, usage);
}

std::string FlagSet::Normalize(std::string_view name) const {
  return normalize_ ? normalize_(name) : std::string(name);
}

// Both sides are normalized on each call, so a normalizer installed after flags were added still
// applies. Null means no match.
Flag* FlagSet::Lookup(std::string_view name) const {
  const std::string n = Normalize(name);
  for (const auto& f : flags_) {
    if (Normalize(f->name) == n) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(char c) const {
  for (const auto& f : flags_) {
    // Only one-character shorthands can match, and they are not normalized.
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

// The changed mark and the callback follow only a value that was accepted.
Status FlagSet::Set(std::string_view name, std::string_view text) {
  Flag* f = Lookup(name);
  if (!f) return Fail(Errorf("no such flag -{}", name));
  if (auto st = f->value->Set(text); !st) return st;
  f->changed = true;
  if (on_set_) on_set_(*f);
  return {};
}

// An unknown name counts as not changed.
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f && f->changed;
}

// Returns pointers into the set in order of the stored names, not the normalized ones; the set
// keeps ownership.
std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

// A flag that is hidden or deprecated does not count, the same test the spec writer uses by
// default.
bool FlagSet::HasAvailable() const {
  return std::any_of(flags_.begin(), flags_.end(),
                     [](const auto& f) { return !f->hidden && f->deprecated.empty(); });
}

std::string DeprecationNotice(const Flag& flag) {
  return fmt::format("Flag --{} has been deprecated, {}\n", flag.name, flag.deprecated);
}

}  // namespace varnel::cli
