#include "internal/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace varnel {

// ---------------------------------------------------------------------------
// JsonValue

struct JsonValue::Children {
  std::vector<JsonValue> items;
  std::vector<Member> members;
};

JsonValue::JsonValue(const JsonValue& other)
    : kind_(other.kind_), bool_(other.bool_), text_(other.text_) {
  if (other.children_) children_ = std::make_unique<Children>(*other.children_);
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) *this = JsonValue(other);
  return *this;
}

JsonValue::JsonValue() noexcept = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

JsonValue::Children& JsonValue::Own() {
  if (!children_) children_ = std::make_unique<Children>();
  return *children_;
}

const std::vector<JsonValue>& JsonValue::items() const {
  static const std::vector<JsonValue> kNone;
  return children_ ? children_->items : kNone;
}

std::vector<JsonValue>& JsonValue::items() { return Own().items; }

const std::vector<JsonValue::Member>& JsonValue::members() const {
  static const std::vector<Member> kNone;
  return children_ ? children_->members : kNone;
}

std::vector<JsonValue::Member>& JsonValue::members() { return Own().members; }

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

JsonValue JsonValue::Number(std::string text) {
  JsonValue v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::Int(int64_t i) { return Number(fmt::format("{}", i)); }

JsonValue JsonValue::Uint(uint64_t u) { return Number(fmt::format("{}", u)); }

JsonValue JsonValue::String(std::string s) {
  JsonValue v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

JsonValue JsonValue::Array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind_ = Kind::kArray;
  if (!items.empty()) v.Own().items = std::move(items);
  return v;
}

JsonValue JsonValue::Object(std::vector<Member> members) {
  JsonValue v;
  v.kind_ = Kind::kObject;
  if (!members.empty()) v.Own().members = std::move(members);
  return v;
}

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

namespace {

bool IsIntegerText(std::string_view s) {
  return IsJsonNumber(s) && s.find_first_of(".eE") == std::string_view::npos;
}

Error NotANumber(const JsonValue& v) {
  if (!v.is_number()) return Error::New("JSON value is not a number");
  return Errorf("JSON number {} is not {}", v.text(), "an integer");
}

// True when the decimal text (a valid JSON number) is smaller in magnitude
// than 1, judged from the position of its first significant digit.
bool BelowOne(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = s.substr(e + 1);
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    // Exponents too large for long long are clamped: only the sign matters.
    auto [ptr, ec] = std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
    if (ec == std::errc::result_out_of_range) exponent = ex[0] == '-' ? -(1LL << 62) : (1LL << 62);
  }
  // Decimal exponent of the first non-zero digit, relative to the point.
  const size_t point = mantissa.find('.');
  const size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;  // zero
  const long long lead = first < int_end ? static_cast<long long>(int_end - first) - 1
                                         : -static_cast<long long>(first - int_end);
  return lead + exponent < 0;
}

}  // namespace

Result<int64_t> JsonValue::AsInt64() const {
  if (!is_number() || !IsIntegerText(text_)) return Fail(NotANumber(*this));
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec != std::errc() || ptr != text_.data() + text_.size()) {
    return Fail(Errorf("JSON number {} is out of range for a 64-bit integer", text_));
  }
  return v;
}

Result<uint64_t> JsonValue::AsUint64() const {
  if (!is_number() || !IsIntegerText(text_)) return Fail(NotANumber(*this));
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec != std::errc() || ptr != text_.data() + text_.size()) {
    return Fail(Errorf("JSON number {} is out of range for an unsigned 64-bit integer", text_));
  }
  return v;
}

Result<double> JsonValue::AsDouble() const {
  if (!is_number() || !IsJsonNumber(text_)) {
    if (!is_number()) return Fail(Error::New("JSON value is not a number"));
    return Fail(Errorf("JSON number {} is not a valid number", text_));
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec == std::errc::result_out_of_range && BelowOne(text_)) {
    // Underflow rounds to zero, as decimal-to-binary conversion does.
    return text_[0] == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != text_.data() + text_.size() || !std::isfinite(v)) {
    return Fail(Errorf("JSON number {} is out of range for a 64-bit float", text_));
  }
  return v;
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  const JsonValue* exact = nullptr;
  const JsonValue* folded = nullptr;
  for (const auto& [key, value] : members()) {
    if (key == name) {
      exact = &value;
    } else if (exact == nullptr && EqualFoldAscii(key, name)) {
      folded = &value;
    }
  }
  return exact != nullptr ? exact : folded;
}

const JsonValue* JsonValue::FindExact(std::string_view name) const {
  const JsonValue* found = nullptr;
  for (const auto& [key, value] : members()) {
    if (key == name) found = &value;
  }
  return found;
}

const JsonValue* JsonValue::FindExactPath(std::initializer_list<std::string_view> names) const {
  const JsonValue* v = this;
  for (std::string_view name : names) {
    v = v->FindExact(name);
    if (v == nullptr) return nullptr;
  }
  return v;
}

const JsonValue* JsonValue::FindField(std::string_view name,
                                      std::span<const std::string_view> declared) const {
  const JsonValue* found = nullptr;
  for (const auto& [key, value] : members()) {
    bool bound;
    if (key == name) {
      bound = true;
    } else if (std::find(declared.begin(), declared.end(), key) != declared.end()) {
      bound = false;  // another declared name claims it exactly
    } else {
      auto first = std::find_if(declared.begin(), declared.end(),
                                [&](std::string_view d) { return EqualFoldAscii(d, key); });
      bound = first != declared.end() ? *first == name : EqualFoldAscii(name, key);
    }
    if (bound) found = &value;
  }
  return found;
}

JsonValue& JsonValue::Add(std::string name, JsonValue value) {
  auto& members = Own().members;
  members.emplace_back(std::move(name), std::move(value));
  return members.back().second;
}

JsonValue& JsonValue::Push(JsonValue value) {
  auto& items = Own().items;
  items.push_back(std::move(value));
  return items.back();
}

// ---------------------------------------------------------------------------
// Reader
//
// nlohmann's SAX parser checks the syntax and reports the values; three
// things it does differently from the decoder our peers use are settled
// around it:
//   - numbers: the SAX events carry the text only for non-integers, and the
//     parser refuses numbers beyond the double range. Each number's text is
//     therefore taken from the input itself (at the position the parser has
//     read up to), and numbers beyond the double range are shown to the
//     parser as "0" padded with spaces;
//   - a \u escape of an unpaired surrogate, which the parser refuses, becomes
//     \ufffd (same length);
//   - bytes inside strings that are not valid UTF-8, which the parser refuses,
//     become U+FFFD.
// With strict_utf8 the last two are left alone, so the parser refuses them.
// These rewrites go to a copy of the input, made only when needed; offsets of
// the copy are mapped back to the caller's input for numbers and errors.

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int Hex4(std::string_view s, size_t pos) {
  if (pos + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

bool IsHighSurrogate(int cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool IsLowSurrogate(int cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// The input as shown to the parser, and the way back to the caller's offsets.
class PreparedInput {
 public:
  PreparedInput(std::string_view original, bool repair_unicode)
      : original_(original), repair_unicode_(repair_unicode) {
    Prepare();
  }

  std::string_view text() const { return rewritten_ ? std::string_view(copy_) : original_; }
  std::string_view original() const { return original_; }

  // Offset in the caller's input of an offset in text().
  size_t OriginalOffset(size_t pos) const {
    // Checkpoints are (offset in text(), offset in original), ascending.
    auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), pos,
                               [](size_t p, const auto& cp) { return p < cp.first; });
    if (it == checkpoints_.begin()) return std::min(pos, original_.size());
    --it;
    return std::min(it->second + (pos - it->first), original_.size());
  }

 private:
  void EnsureCopy(size_t upto) {
    if (!rewritten_) {
      rewritten_ = true;
      copy_.reserve(original_.size() + 16);
    }
    copy_.append(original_.substr(copied_, upto - copied_));
    copied_ = upto;
  }

  // Replaces original_[pos, pos+len) by `with` in the copy.
  void Replace(size_t pos, size_t len, std::string_view with) {
    EnsureCopy(pos);
    copy_.append(with);
    copied_ = pos + len;
    if (with.size() != len) checkpoints_.emplace_back(copy_.size(), copied_);
  }

  void Prepare() {
    const std::string_view s = original_;
    bool in_string = false;
    size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (!in_string) {
        if (c == '"') {
          in_string = true;
          ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          size_t j = i;
          while (j < s.size() && IsNumberChar(s[j])) ++j;
          const std::string_view token = s.substr(i, j - i);
          if (IsJsonNumber(token)) {
            double d;
            auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
            if (ec == std::errc::result_out_of_range) {
              std::string zero(token.size(), ' ');
              zero[0] = '0';
              Replace(i, token.size(), zero);
            }
          }
          i = j;
        } else {
          ++i;
        }
        continue;
      }
      if (c == '"') {
        in_string = false;
        ++i;
      } else if (c == '\\') {
        if (i + 1 < s.size() && s[i + 1] == 'u') {
          const int cp = Hex4(s, i + 2);
          if (IsHighSurrogate(cp) && i + 11 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
              IsLowSurrogate(Hex4(s, i + 8))) {
            i += 12;  // a proper pair
          } else if (repair_unicode_ && (IsHighSurrogate(cp) || IsLowSurrogate(cp))) {
            Replace(i, 6, "\\ufffd");
            i += 6;
          } else {
            i += 2;  // the parser checks the digits
          }
        } else {
          i += 2;
        }
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        size_t len = 1;
        if (DecodeUtf8(s, i, len) < 0) {
          if (repair_unicode_) Replace(i, 1, "\xEF\xBF\xBD");
          i += 1;
        } else {
          i += len;
        }
      } else {
        ++i;
      }
    }
    if (rewritten_) EnsureCopy(s.size());
  }

  std::string_view original_;
  bool repair_unicode_;
  bool rewritten_ = false;
  std::string copy_;
  size_t copied_ = 0;
  std::vector<std::pair<size_t, size_t>> checkpoints_;
};

// An input iterator over the prepared text that records how far the parser
// has read, so that a number event can be matched to its text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** high) : p_(p), high_(high) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    if (p_ > *high_) *high_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const TrackingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_ = nullptr;
  const char** high_ = nullptr;
};

using Nlohmann = nlohmann::json;

// Makes a parse error text without the input's bytes: the parser quotes the
// token it stopped at, which may be part of a secret.
std::string ParserReason(const std::string& what) {
  std::string msg = what;
  if (msg.starts_with("[json.exception.")) {
    if (size_t k = msg.find("] "); k != std::string::npos) msg.erase(0, k + 2);
  }
  if (msg.starts_with("parse error")) {
    if (size_t k = msg.find(": "); k != std::string::npos) msg.erase(0, k + 2);
  }
  if (size_t k = msg.find("; last read: '"); k != std::string::npos) {
    std::string rest;
    const size_t exp = msg.rfind("'; expected ");
    if (exp != std::string::npos && exp >= k + 13) rest = msg.substr(exp + 1);
    msg = msg.substr(0, k) + rest;
  }
  return msg;
}

class Builder {
 public:
  Builder(const PreparedInput& input, const char* begin, const char** high, int max_depth)
      : input_(input), begin_(begin), high_(high), max_depth_(max_depth) {}

  bool null() { return Put(JsonValue::Null()); }
  bool boolean(bool b) { return Put(JsonValue::Bool(b)); }
  bool number_integer(Nlohmann::number_integer_t v) { return Put(NumberAtCursor(fmt::format("{}", v))); }
  bool number_unsigned(Nlohmann::number_unsigned_t v) { return Put(NumberAtCursor(fmt::format("{}", v))); }
  bool number_float(Nlohmann::number_float_t, const std::string& s) { return Put(NumberAtCursor(s)); }
  bool string(std::string& s) { return Put(JsonValue::String(std::move(s))); }
  bool binary(Nlohmann::binary_t&) { return false; }  // not produced by JSON input
  bool start_object(std::size_t) { return Open(JsonValue::Object()); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonValue::Array()); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = Errorf("invalid JSON at byte offset {}: {}", input_.OriginalOffset(position),
                    ParserReason(ex.what()));
    return false;
  }

  Result<JsonValue> Finish(bool ok) {
    if (error_) return Fail(*error_);
    if (!ok || !stack_.empty() || !done_) {
      return Fail(Errorf("invalid JSON at byte offset {}: syntax error",
                         input_.OriginalOffset(static_cast<size_t>(*high_ - begin_))));
    }
    return std::move(root_);
  }

 private:
  // The number that ends where the parser has read to: it has read the
  // number and, unless the input ended, one byte after it. `fallback` is the
  // text nlohmann reported or a rendering of its value.
  JsonValue NumberAtCursor(std::string fallback) {
    const std::string_view text = input_.text();
    size_t end = static_cast<size_t>(*high_ - begin_);
    if (end > 0 && end <= text.size() && !IsNumberChar(text[end - 1])) --end;
    size_t start = end;
    while (start > 0 && IsNumberChar(text[start - 1])) --start;
    // The same number in the caller's input (numbers beyond the double range
    // were shortened in the prepared text).
    const std::string_view original = input_.original();
    size_t o = input_.OriginalOffset(start);
    size_t oe = o;
    while (oe < original.size() && IsNumberChar(original[oe])) ++oe;
    std::string_view found = original.substr(o, oe - o);
    if (IsJsonNumber(found)) return JsonValue::Number(std::string(found));
    return JsonValue::Number(std::move(fallback));
  }

  bool Put(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    JsonValue* top = stack_.back();
    if (top->is_object()) {
      top->Add(std::move(key_), std::move(v));
      key_.clear();
    } else {
      top->Push(std::move(v));
    }
    return true;
  }

  bool Open(JsonValue v) {
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      error_ = Errorf("invalid JSON at byte offset {}: exceeds maximum nesting depth {}",
                      input_.OriginalOffset(static_cast<size_t>(*high_ - begin_)), max_depth_);
      return false;
    }
    JsonValue* slot;
    if (stack_.empty()) {
      root_ = std::move(v);
      slot = &root_;
    } else if (JsonValue* top = stack_.back(); top->is_object()) {
      slot = &top->Add(std::move(key_), std::move(v));
      key_.clear();
    } else {
      slot = &top->Push(std::move(v));
    }
    // Only the innermost open container grows, so pointers to the outer ones
    // stay valid.
    stack_.push_back(slot);
    return true;
  }

  bool Close() {
    if (stack_.empty()) return false;
    // The container is complete: give back what growing it reserved.
    JsonValue* done = stack_.back();
    const JsonValue& seen = *done;  // the const view allocates nothing
    if (!seen.members().empty()) done->members().shrink_to_fit();
    if (!seen.items().empty()) done->items().shrink_to_fit();
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  const PreparedInput& input_;
  const char* begin_;
  const char** high_;
  int max_depth_;
  JsonValue root_;
  bool done_ = false;
  std::vector<JsonValue*> stack_;
  std::string key_;
  std::optional<Error> error_;
};

}  // namespace

Result<JsonValue> ParseJson(std::string_view text, const JsonParseOptions& options) {
  // A byte-order mark is not JSON; the parser would skip it silently.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail(Error::New("invalid JSON at byte offset 0: unexpected byte-order mark"));
  }
  // The parser takes a NUL byte for the end of the input, which would let
  // anything after one pass unread; NUL is never valid JSON text.
  // (After the first value of a stream it ends the input, as it should.)
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos && !options.first_value_only) {
    return Fail(Errorf("invalid JSON at byte offset {}: invalid character NUL", nul));
  }
  const PreparedInput input(text, /*repair_unicode=*/!options.strict_utf8);
  const std::string_view prepared = input.text();
  const char* begin = prepared.data();
  const char* high = begin;
  Builder builder(input, begin, &high, options.max_depth);
  try {
    const bool ok = Nlohmann::sax_parse(TrackingIterator(begin, &high),
                                        TrackingIterator(begin + prepared.size(), &high), &builder,
                                        Nlohmann::input_format_t::json,
                                        /*strict=*/!options.first_value_only,
                                        /*ignore_comments=*/false);
    return builder.Finish(ok);
  } catch (const std::exception& e) {
    return Fail(Errorf("parsing JSON: {}", ParserReason(e.what())));
  }
}

Result<std::vector<JsonValue>> ParseJsonStream(std::string_view text,
                                               const JsonParseOptions& options) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail(Error::New("invalid JSON at byte offset 0: unexpected byte-order mark"));
  }
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail(Errorf("invalid JSON at byte offset {}: invalid character NUL", nul));
  }
  // Prepared once: each value is parsed where the one before it ended, so a
  // long stream of small values costs no more than one document.
  const PreparedInput input(text, /*repair_unicode=*/!options.strict_utf8);
  const std::string_view prepared = input.text();
  const char* begin = prepared.data();
  std::vector<JsonValue> values;
  size_t pos = 0;
  for (;;) {
    while (pos < prepared.size() && IsJsonSpace(prepared[pos])) ++pos;
    if (pos == prepared.size() || prepared[pos] == ']' || prepared[pos] == '}') break;
    const char* high = begin + pos;
    Builder builder(input, begin, &high, options.max_depth);
    Result<JsonValue> value;
    try {
      const bool ok = Nlohmann::sax_parse(TrackingIterator(begin + pos, &high),
                                          TrackingIterator(begin + prepared.size(), &high),
                                          &builder, Nlohmann::input_format_t::json,
                                          /*strict=*/false, /*ignore_comments=*/false);
      value = builder.Finish(ok);
    } catch (const std::exception& e) {
      return Fail(Errorf("parsing JSON: {}", ParserReason(e.what())));
    }
    if (!value) return Fail(value.error());
    size_t end = static_cast<size_t>(high - begin);
    // A number is only known to end when the byte after it has been read.
    if (value->is_number() && end > pos && !IsNumberChar(prepared[end - 1])) --end;
    if (end <= pos) return Fail(Errorf("invalid JSON at byte offset {}: syntax error",
                                       input.OriginalOffset(pos)));
    values.push_back(std::move(*value));
    pos = end;
  }
  return values;
}

// ---------------------------------------------------------------------------
// Writer

void AppendJsonString(std::string& out, std::string_view s, JsonHtml html) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  const auto flush = [&] { out.append(s.substr(start, i - start)); };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool html_char = b == '<' || b == '>' || b == '&';
      if (b >= 0x20 && b != '"' && b != '\\' && !(html_char && html == JsonHtml::kEscapeHtml)) {
        ++i;
        continue;
      }
      flush();
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0x0F];
      }
      ++i;
      start = i;
      continue;
    }
    size_t len = 1;
    const int cp = DecodeUtf8(s, i, len);
    if (cp < 0) {
      flush();
      out += "\\ufffd";
      i += 1;
      start = i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source.
    if (cp == 0x2028 || cp == 0x2029) {
      flush();
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out += '"';
}

void JsonWriter::Separator() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::BeginObject() {
  Separator();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::EndObject() {
  out_ += '}';
  if (!first_.empty()) first_.pop_back();
}

void JsonWriter::BeginArray() {
  Separator();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  out_ += ']';
  if (!first_.empty()) first_.pop_back();
}

void JsonWriter::Key(std::string_view name) {
  Separator();
  AppendJsonString(out_, name, html_);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  Separator();
  AppendJsonString(out_, s, html_);
}

void JsonWriter::Number(std::string_view text) {
  Separator();
  // An empty number is the zero value of a number text.
  out_ += text.empty() ? std::string_view("0") : text;
}

void JsonWriter::Int(int64_t v) {
  Separator();
  out_ += fmt::format("{}", v);
}

void JsonWriter::Uint(uint64_t v) {
  Separator();
  out_ += fmt::format("{}", v);
}

void JsonWriter::Bool(bool b) {
  Separator();
  out_ += b ? "true" : "false";
}

void JsonWriter::Null() {
  Separator();
  out_ += "null";
}

void JsonWriter::Raw(std::string_view json) {
  Separator();
  out_ += json;
}

void JsonWriter::Value(const JsonValue& v, bool sort_keys) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: Null(); return;
    case JsonValue::Kind::kBool: Bool(v.as_bool()); return;
    case JsonValue::Kind::kNumber: Number(v.text()); return;
    case JsonValue::Kind::kString: String(v.text()); return;
    case JsonValue::Kind::kArray:
      BeginArray();
      for (const auto& item : v.items()) Value(item, sort_keys);
      EndArray();
      return;
    case JsonValue::Kind::kObject: {
      BeginObject();
      if (sort_keys) {
        std::vector<const JsonValue::Member*> order;
        order.reserve(v.members().size());
        for (const auto& m : v.members()) order.push_back(&m);
        // Byte order (std::string compares as unsigned char); repeated names
        // keep their document order (the pointers ascend with it).
        std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
          const int c = a->first.compare(b->first);
          return c < 0 || (c == 0 && a < b);
        });
        for (const auto* m : order) {
          Key(m->first);
          Value(m->second, sort_keys);
        }
      } else {
        for (const auto& [name, value] : v.members()) {
          Key(name);
          Value(value, sort_keys);
        }
      }
      EndObject();
      return;
    }
  }
}

void JsonWriter::MapValue(const JsonValue& v) {
  if (v.is_array()) {
    BeginArray();
    for (const auto& item : v.items()) MapValue(item);
    EndArray();
    return;
  }
  if (!v.is_object()) {
    Value(v);
    return;
  }
  std::vector<const JsonValue::Member*> order;
  order.reserve(v.members().size());
  for (const auto& m : v.members()) order.push_back(&m);
  // Repeated names sort next to each other in document order; the last wins.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  BeginObject();
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
    Key(order[i]->first);
    MapValue(order[i]->second);
  }
  EndObject();
}

std::string_view JsonKindName(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "bool";
    case JsonValue::Kind::kNumber:
      return "number";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "array";
    case JsonValue::Kind::kObject:
      return "object";
  }
  return "value";
}

std::string WriteJson(const JsonValue& v, JsonHtml html, bool sort_keys) {
  JsonWriter w(html);
  w.Value(v, sort_keys);
  return w.Take();
}

Result<std::string> IndentJson(std::string_view json, std::string_view indent) {
  if (auto parsed = ParseJson(json); !parsed) return Fail(parsed.error());
  std::string out;
  out.reserve(json.size() * 2);
  int depth = 0;
  // An opening bracket was written and its first member or item has not
  // come yet: a closing bracket next keeps the pair on one line.
  bool opened = false;
  const auto newline = [&] {
    out += '\n';
    for (int i = 0; i < depth; ++i) out.append(indent);
  };
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (IsJsonSpace(c)) continue;
    const bool closing = c == '}' || c == ']';
    const bool empty = opened && closing;
    if (opened && !closing) newline();
    opened = false;
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        opened = true;
        break;
      case '}':
      case ']':
        --depth;
        if (!empty) newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '"': {
        // The document parsed, so the string ends before the text does.
        size_t end = i + 1;
        while (json[end] != '"') end += json[end] == '\\' ? 2 : 1;
        out.append(json.substr(i, end + 1 - i));
        i = end;
        break;
      }
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace varnel
