// Values of the Rego policy language: null, booleans, numbers, strings,
// arrays, objects and sets.
//
// Numbers keep the decimal text they were written with (in a policy, in the
// input document or by a builtin), so a number like 12345678901234567890
// compares and prints exactly; numbers compare by their exact decimal value
// ("1.0" equals "1"). Values are immutable and share their contents, so
// copies are cheap. Objects and sets are kept in the language's sort order,
// which is also the order in which they print and iterate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"

namespace varnel::rego {

class Value {
 public:
  // In sort order: a value of an earlier kind is less than any of a later.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kSet };
  using Member = std::pair<Value, Value>;

  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  // `text` must be a JSON number (IsJsonNumber).
  static Value Number(std::string text);
  static Value Int(int64_t v);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items);
  // Sorted, duplicates removed.
  static Value Set(std::vector<Value> items);
  // Sorted by key; of members with equal keys the last one stays.
  static Value Object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_set() const { return kind_ == Kind::kSet; }

  bool as_bool() const { return bool_; }
  // The number's decimal text, or the string.
  const std::string& text() const;
  // Items of an array (in order) or a set (sorted).
  const std::vector<Value>& items() const;
  // Members of an object, sorted by key.
  const std::vector<Member>& members() const;

  // The object's value under `key`, or nullptr.
  const Value* Get(const Value& key) const;
  // Whether the set holds `v`.
  bool Contains(const Value& v) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const std::vector<Value>> items_;
  std::shared_ptr<const std::vector<Member>> members_;
};

// The language's total order: by kind first, then numbers by exact value,
// strings by bytes, arrays, objects and sets element by element.
int Compare(const Value& a, const Value& b);
inline bool operator==(const Value& a, const Value& b) { return Compare(a, b) == 0; }
inline bool operator<(const Value& a, const Value& b) { return Compare(a, b) < 0; }

// The policy-language text of a value: JSON with ", " and ": " separators,
// sets as {a, b} and the empty set as set(). What sprintf's %v prints.
std::string ToRegoText(const Value& v);

// The value as the JSON document a caller of the evaluator receives: sets
// become arrays; object keys that are not strings become their JSON text.
JsonValue ToJson(const Value& v);

// A parsed JSON document as a value; numbers keep their text; of repeated
// object members the last one counts.
Value FromJson(const JsonValue& json);

// Exact comparison of two JSON number texts: <0, 0 or >0.
int CompareNumbers(std::string_view a, std::string_view b);
// The number as an int64 when its value is an integer in range ("2.0" and
// "2e0" are 2).
std::optional<int64_t> NumberToInt64(std::string_view text);

enum class ArithOp { kAdd, kSub, kMul, kDiv, kRem };
// Integers in the int64 range compute exactly; other numbers as binary
// floating point. Fails on division by zero, a remainder of non-integers and
// results beyond the floating-point range.
Result<std::string> Arith(ArithOp op, std::string_view a, std::string_view b);

}  // namespace varnel::rego
