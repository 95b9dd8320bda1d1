// JSON with exact bytes.
//
// JsonValue is a parsed document that keeps what a round trip needs: member
// order and repeated members of objects, and each number's decimal text as
// written. Reading never validates beyond JSON syntax.
//
// JsonWriter emits compact JSON: no whitespace, members in the order the
// caller writes them (records in declared order; maps and untyped objects
// go through Value or WriteJson with sort_keys), strings with the
// escapes \" \\ \n \r \t and \u00XX for the other control characters, each
// byte that is not valid UTF-8 written as \ufffd, U+2028 and U+2029 escaped,
// and "<", ">", "&" written as \u003c, \u003e, \u0026 unless the writer is
// made with kKeepHtml. Other characters are written as they are.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace varnel {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() noexcept;  // null
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();
  static JsonValue Null() { return JsonValue(); }
  static JsonValue Bool(bool b);
  // `text` must be a JSON number; it is kept verbatim.
  static JsonValue Number(std::string text);
  static JsonValue Int(int64_t v);
  static JsonValue Uint(uint64_t v);
  static JsonValue String(std::string s);
  static JsonValue Array(std::vector<JsonValue> items = {});
  static JsonValue Object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  bool as_bool() const { return bool_; }
  // The number's text as written, or the string's value.
  const std::string& text() const { return text_; }
  const std::vector<JsonValue>& items() const;
  std::vector<JsonValue>& items();
  // Members in document order, repeats included.
  const std::vector<Member>& members() const;
  std::vector<Member>& members();

  // The number as an integer, when its text is an integer in range ("-0" is
  // an int64 but not a uint64; "1.0" and "1e2" are neither).
  Result<int64_t> AsInt64() const;
  Result<uint64_t> AsUint64() const;
  // The nearest double; an error beyond the double range ("1e400"), zero
  // below it ("1e-400").
  Result<double> AsDouble() const;

  // The member a decoder would bind to `name`: among members whose name
  // equals `name` exactly, or else (when none does) equals it without regard
  // to ASCII case, the last one. nullptr when absent.
  const JsonValue* Find(std::string_view name) const;
  // The last member whose name equals `name` exactly.
  const JsonValue* FindExact(std::string_view name) const;
  // FindExact one member name after another, from this value down; nullptr
  // when a step is missing or not an object.
  const JsonValue* FindExactPath(std::initializer_list<std::string_view> names) const;
  // The member a decoder of a record whose member names are `declared` (in
  // declaration order, `name` among them) binds to `name`: each member of the
  // object binds to the declared name it equals exactly, or else to the first
  // declared name it equals without regard to ASCII case; among the members
  // bound to `name`, the last one. nullptr when none is. Unlike Find, a later
  // case variant ("NAME") overrides an earlier exact match ("name") unless a
  // declared name claims it exactly, which is what the peers' decoders do.
  const JsonValue* FindField(std::string_view name,
                             std::span<const std::string_view> declared) const;

  // Appends a member (objects) or an item (arrays).
  JsonValue& Add(std::string name, JsonValue value);
  JsonValue& Push(JsonValue value);

 private:
  // A parsed document's memory is a small multiple of its text: a value is
  // 48 bytes (an object member 80) and the lists of an array or object live
  // behind one pointer, allocated only when it has something and trimmed to
  // size once read. The densest text ("[1,1,...]", two bytes a value) takes
  // about 24 times its size; documents as they come about 2 to 4 times.
  struct Children;

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::unique_ptr<Children> children_;
  Children& Own();
};

// The kind of a value in words, for error texts: "null", "bool", "number",
// "string", "array" or "object".
std::string_view JsonKindName(const JsonValue& v);

struct JsonParseOptions {
  // Nesting limit; deeper documents fail instead of exhausting the stack.
  int max_depth = 512;
  // Reads only the first JSON value of the text and ignores whatever follows
  // it, as a stream decoder does. Off: anything but whitespace after the
  // value is an error.
  bool first_value_only = false;
  // Refuses strings holding bytes that are not valid UTF-8 or a \u escape of
  // an unpaired surrogate, instead of turning them into U+FFFD. For formats
  // whose decoders reject such text (protobuf JSON).
  bool strict_utf8 = false;
};

// Whether `text` is a number in JSON syntax
// (-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?).
bool IsJsonNumber(std::string_view text);

// Parses one JSON document (surrounding whitespace allowed). Errors name the
// byte offset and never quote the input (it may hold secrets).
//
// Strings are decoded as the usual decoder does: an unpaired surrogate in a
// \u escape, and each byte that is not valid UTF-8, become U+FFFD (unless
// `strict_utf8`, which makes them errors). A
// byte-order mark or a NUL byte is an error. Numbers are kept as written,
// also beyond the range of int64, uint64 and double ("1e400").
Result<JsonValue> ParseJson(std::string_view text, const JsonParseOptions& options = {});

// The JSON values of `text` one after another, as a stream decoder reads
// them (whitespace between them optional): reading stops at the end of the
// input or where a closing bracket stands in place of a value, and whatever
// follows such a bracket is not read. A value that does not parse is an error.
Result<std::vector<JsonValue>> ParseJsonStream(std::string_view text,
                                               const JsonParseOptions& options = {});

enum class JsonHtml { kEscapeHtml, kKeepHtml };

class JsonWriter {
 public:
  explicit JsonWriter(JsonHtml html = JsonHtml::kEscapeHtml) : html_(html) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view s);
  // `text` must be a valid JSON number; written verbatim. An empty text (the
  // zero value of a number held as text) is written as 0.
  void Number(std::string_view text);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool b);
  void Null();
  // Writes `json`, one complete JSON value that another writer produced,
  // byte for byte (no re-escaping); the caller vouches for its validity.
  void Raw(std::string_view json);
  // Writes a parsed value; objects keep their member order unless
  // `sort_keys` is set (then ascending byte order, at every depth).
  void Value(const JsonValue& v, bool sort_keys = false);
  // Writes a parsed value as a decoder into maps reads it back: at every
  // depth, members in ascending byte order and a repeated name only once,
  // with its last value.
  void MapValue(const JsonValue& v);

  // The bytes written so far.
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separator();
  JsonHtml html_;
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal (with quotes) under the given HTML rule.
void AppendJsonString(std::string& out, std::string_view s, JsonHtml html);

// Compact text of a value. Objects keep member order unless sort_keys.
std::string WriteJson(const JsonValue& v, JsonHtml html = JsonHtml::kEscapeHtml,
                      bool sort_keys = false);

// `json`, one JSON text, laid out for people: each member and item on a
// line of its own, `indent` repeated once per nesting level, ": " between a
// name and its value, and empty objects and arrays kept as "{}" and "[]".
// Strings and numbers keep their bytes. Text that is not JSON is an error
// (as ParseJson words it).
Result<std::string> IndentJson(std::string_view json, std::string_view indent);

}  // namespace varnel
