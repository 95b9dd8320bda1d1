/*
 * Builds, orders and converts the values a Rego policy works on, and does arithmetic on their
 * number texts. The factories put sets and objects in the order given by Compare, and Get and
 * Contains search by that same order, so the two sides must keep using one comparison. Numbers
 * stay text: CompareNumbers and NumberToInt64 split it with ParseDecimal, while Arith tries
 * 128-bit integers, then digit strings, then double, moving on when a stage does not suit the
 * operands. ToRegoText, ToJson and FromJson walk nested values recursively.
 */
#include "internal/rego/value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace varnel::rego {
namespace {

// The accessors return references, so a value without text needs an object that outlives the call.
// EmptyItems and EmptyMembers do the same for their types.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

const std::vector<Value>& EmptyItems() {
  static const std::vector<Value> empty;
  return empty;
}

const std::vector<Value::Member>& EmptyMembers() {
  static const std::vector<Value::Member> empty;
  return empty;
}

// A number as 0.digits x 10^point: digits without leading or trailing
// zeros (empty for zero). The exponent saturates far beyond any value a
// double or an int64 can hold, which keeps comparison exact for every text
// a document may reasonably carry.
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t point = 0;
};

// Splits a number text so that spellings such as "100" and "1e2" give the same parts, here digits
// 1 and point 3. Scanning stops at the first character that does not fit and reports nothing, so
// the caller must pass a valid number.
Decimal ParseDecimal(std::string_view text) {
  Decimal d;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    d.negative = text[i] == '-';
    ++i;
  }
  std::string all;
  int64_t int_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    all += text[i++];
    ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') all += text[i++];
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) exp_negative = text[i++] == '-';
    constexpr int64_t kCap = int64_t{1} << 40;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Capping after each digit keeps the next multiplication by ten inside int64, however many
      // exponent digits follow.
      exponent = std::min(kCap, exponent * 10 + (text[i++] - '0'));
    }
    if (exp_negative) exponent = -exponent;
  }
  d.point = int_digits + exponent;
  size_t lead = all.find_first_not_of('0');
  // Zero loses its sign, so "-0" equals "0". Its point stays unnormalised, so callers must check
  // for empty digits before they use it.
  if (lead == std::string::npos) {
    d.negative = false;
    return d;
  }
  // Each dropped leading zero lowers the point by one: "0.001" starts with point 1, drops three
  // zeros and ends as digits 1 with point -2, which is 0.1 x 10^-2.
  d.point -= static_cast<int64_t>(lead);
  size_t last = all.find_last_not_of('0');
  d.digits = all.substr(lead, last - lead + 1);
  return d;
}

int Sign(const Decimal& d) { return d.digits.empty() ? 0 : (d.negative ? -1 : 1); }

// Both operands must be nonzero. The first digit is then never 0, so the larger point wins
// outright. With equal points the digits are fractions and compare as text: for 1.5 and 1.25, "15"
// is above "125". Without trailing zeros, a longer text that extends a shorter one is strictly
// greater.
int CompareMagnitude(const Decimal& a, const Decimal& b) {
  if (a.point != b.point) return a.point < b.point ? -1 : 1;
  int c = a.digits.compare(b.digits);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Uses only operator<, so unsigned sizes compare without a subtraction that could wrap.
template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

void AppendRego(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "null";
      return;
    case Value::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::kNumber:
      out += v.text();
      return;
    case Value::Kind::kString:
      AppendJsonString(out, v.text(), JsonHtml::kKeepHtml);
      return;
    case Value::Kind::kArray:
    case Value::Kind::kSet: {
      // An empty set needs its own spelling, because {} is how an empty object prints.
      if (v.is_set() && v.items().empty()) {
        out += "set()";
        return;
      }
      out += v.is_array() ? '[' : '{';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ", ";
        first = false;
        AppendRego(out, item);
      }
      out += v.is_array() ? ']' : '}';
      return;
    }
    case Value::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.members()) {
        if (!first) out += ", ";
        first = false;
        AppendRego(out, key);
        out += ": ";
        AppendRego(out, value);
      }
      out += '}';
      return;
    }
  }
}

std::string FormatDouble(double d) {
  // Whole results below 2^53 print through int64 as plain digits, so 1.5 + 1.5 gives "3" and a
  // negative zero gives "0". The caller must have ruled out infinities and NaN.
  if (d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15) {
    return fmt::format("{}", static_cast<int64_t>(d));
  }
  return fmt::format("{}", d);
}

std::string Int128Text(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Negating in the unsigned type is defined even for the lowest __int128, which has no positive
  // counterpart.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : v;
  std::string out;
  while (u != 0) {
    out += static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  if (negative) out += '-';
  std::reverse(out.begin(), out.end());
  return out;
}

// Stricter than NumberToInt64, which reads "2.0" as 2: here such a text yields nullopt and Arith
// treats it as floating point.
std::optional<int64_t> PlainInt64(std::string_view text) {
  // Only texts without fraction or exponent take the exact integer path, so
  // "1.5" never rounds.
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  return NumberToInt64(text);
}

// Integers beyond int64 (input numbers often are: sizes, nanosecond times,
// ids) add, subtract and multiply exactly as decimal digit strings, up to a
// length past which a hostile policy could grow them without end.
constexpr size_t kMaxExactDigits = 400;

struct BigInt {
  bool negative = false;
  std::string digits;  // most significant first, no leading zeros; "0" for zero
};

// Accepts integers of any length in plain notation. Leading zeros go and "-0" becomes a positive
// "0", since CompareDigits takes the longer string for the larger number and BigArith recognises
// zero by its text.
std::optional<BigInt> PlainBigInt(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  BigInt b;
  if (!text.empty() && text[0] == '-') {
    b.negative = true;
    text.remove_prefix(1);
  }
  size_t lead = text.find_first_not_of('0');
  b.digits = lead == std::string_view::npos ? "0" : std::string(text.substr(lead));
  if (b.digits == "0") b.negative = false;
  return b;
}

int CompareDigits(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string AddDigits(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  // The loop runs on while a carry is left, which adds the extra leading digit: 99 + 1 produces 0,
  // 0, 1 and reverses to "100".
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for a >= b.
std::string SubDigits(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Here d lies between -10 and 9, so one borrow from the next digit is enough. For 100 - 1 the
    // steps give 9, 9, 0; the final 0 is popped as a leading zero and "99" remains.
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0 ? 1 : 0;
    out += static_cast<char>('0' + (d + 10) % 10);
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out;
}

std::string MulDigits(const std::string& a, const std::string& b) {
  // Cells run from the most significant digit, and a product never needs more than the two lengths
  // together. For 12 x 34 they end as 0, 4, 0, 8, and skipping the leading zero gives "408".
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    // Carry per row keeps every cell far below int's range.
    for (size_t k = acc.size() - 1; k > 0; --k) {
      acc[k - 1] += acc[k] / 10;
      acc[k] %= 10;
    }
  }
  std::string out;
  for (int d : acc) {
    if (out.empty() && d == 0) continue;
    out += static_cast<char>('0' + d);
  }
  return out.empty() ? "0" : out;
}

// The exact sum, difference or product; nullopt when it is too long.
std::optional<std::string> BigArith(ArithOp op, BigInt x, BigInt y) {
  if (op == ArithOp::kSub) {
    // Subtraction becomes addition of the negated operand, so only the sign cases of a sum remain
    // below. Zero is kept positive.
    y.negative = !y.negative && y.digits != "0";
    op = ArithOp::kAdd;
  }
  std::string digits;
  bool negative = false;
  if (op == ArithOp::kMul) {
    digits = MulDigits(x.digits, y.digits);
    negative = x.negative != y.negative;
  } else if (x.negative == y.negative) {
    digits = AddDigits(x.digits, y.digits);
    negative = x.negative;
  } else if (CompareDigits(x.digits, y.digits) >= 0) {
    digits = SubDigits(x.digits, y.digits);
    negative = x.negative;
  } else {
    digits = SubDigits(y.digits, x.digits);
    negative = y.negative;
  }
  if (digits.size() > kMaxExactDigits) return std::nullopt;
  // Equal magnitudes of opposite sign, or a product with zero, can leave the sign set on "0", so
  // it is dropped here.
  return negative && digits != "0" ? "-" + digits : digits;
}

}  // namespace

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

// Stores the spelling instead of a parsed number, so 1.50 prints as 1.50 and is parsed again when
// it is compared.
Value Value::Number(std::string text) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::make_shared<const std::string>(std::move(text));
  return v;
}

Value Value::Int(int64_t i) { return Number(std::to_string(i)); }

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::make_shared<const std::string>(std::move(s));
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}

Value Value::Set(std::vector<Value> items) {
  // The sort is stable and unique keeps the first of each run, so of equal numbers the spelling
  // given first survives: 1.0 before 1 leaves 1.0.
  std::stable_sort(items.begin(), items.end(),
                   [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const Value& a, const Value& b) { return Compare(a, b) == 0; }),
              items.end());
  Value v;
  v.kind_ = Kind::kSet;
  v.items_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}

Value Value::Object(std::vector<Member> members) {
  // Stability matters here: it keeps equal keys in the order written, so the last of a run is the
  // last one given.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return Compare(a.first, b.first) < 0; });
  // Of equal keys the last written stays: keep the last of each run.
  std::vector<Member> unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    if (!unique.empty() && Compare(unique.back().first, m.first) == 0) {
      // Replaces the key together with the value, so the later spelling of an equal key stays as
      // well.
      unique.back() = std::move(m);
    } else {
      unique.push_back(std::move(m));
    }
  }
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::make_shared<const std::vector<Member>>(std::move(unique));
  return v;
}

const std::string& Value::text() const { return text_ ? *text_ : EmptyText(); }
const std::vector<Value>& Value::items() const { return items_ ? *items_ : EmptyItems(); }
const std::vector<Value::Member>& Value::members() const {
  return members_ ? *members_ : EmptyMembers();
}

// The binary search relies on the order and unique keys that Object sets up. A value of another
// kind has no members and gives nullptr. The pointer refers into the shared members, so it is
// valid only while some Value still holds them.
const Value* Value::Get(const Value& key) const {
  const auto& m = members();
  auto it = std::lower_bound(m.begin(), m.end(), key, [](const Member& member, const Value& k) {
    return Compare(member.first, k) < 0;
  });
  if (it == m.end() || Compare(it->first, key) != 0) return nullptr;
  return &it->second;
}

// Meant for sets only: array items keep their given order, which a binary search cannot use.
bool Value::Contains(const Value& v) const {
  const auto& s = items();
  return std::binary_search(s.begin(), s.end(), v,
                            [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
}

int Compare(const Value& a, const Value& b) {
  // The order of the enumerators is the sort order between kinds, so reordering Kind would change
  // how sets and objects are laid out.
  if (a.kind() != b.kind()) return Cmp(static_cast<int>(a.kind()), static_cast<int>(b.kind()));
  switch (a.kind()) {
    case Value::Kind::kNull:
      return 0;
    case Value::Kind::kBool:
      return Cmp(a.as_bool(), b.as_bool());
    case Value::Kind::kNumber:
      return CompareNumbers(a.text(), b.text());
    case Value::Kind::kString: {
      int c = a.text().compare(b.text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Value::Kind::kArray:
    case Value::Kind::kSet: {
      const auto& x = a.items();
      const auto& y = b.items();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (int c = Compare(x[i], y[i]); c != 0) return c;
      }
      // When one sequence is a prefix of the other, the shorter sorts first: [] comes before [1].
      return Cmp(x.size(), y.size());
    }
    case Value::Kind::kObject: {
      const auto& x = a.members();
      const auto& y = b.members();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // Key and value of one member are compared before the next key, so an early value
        // difference outweighs later keys.
        if (int c = Compare(x[i].first, y[i].first); c != 0) return c;
        if (int c = Compare(x[i].second, y[i].second); c != 0) return c;
      }
      return Cmp(x.size(), y.size());
    }
  }
  return 0;
}

std::string ToRegoText(const Value& v) {
  std::string out;
  AppendRego(out, v);
  return out;
}

JsonValue ToJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return JsonValue::Null();
    case Value::Kind::kBool:
      return JsonValue::Bool(v.as_bool());
    case Value::Kind::kNumber:
      return JsonValue::Number(v.text());
    case Value::Kind::kString:
      return JsonValue::String(v.text());
    case Value::Kind::kArray:
    case Value::Kind::kSet: {
      std::vector<JsonValue> items;
      items.reserve(v.items().size());
      for (const auto& item : v.items()) items.push_back(ToJson(item));
      return JsonValue::Array(std::move(items));
    }
    case Value::Kind::kObject: {
      std::vector<JsonValue::Member> members;
      members.reserve(v.members().size());
      for (const auto& [key, value] : v.members()) {
        // JSON allows only string keys, so the number key 1 becomes the name "1" and an array key
        // becomes its JSON text.
        std::string name = key.is_string() ? key.text() : WriteJson(ToJson(key));
        members.emplace_back(std::move(name), ToJson(value));
      }
      return JsonValue::Object(std::move(members));
    }
  }
  return JsonValue::Null();
}

Value FromJson(const JsonValue& json) {
  switch (json.kind()) {
    case JsonValue::Kind::kNull:
      return Value::Null();
    case JsonValue::Kind::kBool:
      return Value::Bool(json.as_bool());
    case JsonValue::Kind::kNumber:
      return Value::Number(json.text());
    case JsonValue::Kind::kString:
      return Value::String(json.text());
    case JsonValue::Kind::kArray: {
      std::vector<Value> items;
      items.reserve(json.items().size());
      for (const auto& item : json.items()) items.push_back(FromJson(item));
      return Value::Array(std::move(items));
    }
    case JsonValue::Kind::kObject: {
      std::vector<Value::Member> members;
      members.reserve(json.members().size());
      for (const auto& [name, member] : json.members()) {
        members.emplace_back(Value::String(name), FromJson(member));
      }
      // Repeated names are still in document order here; Object sorts them and keeps the last.
      return Value::Object(std::move(members));
    }
  }
  return Value::Null();
}

int CompareNumbers(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  Decimal x = ParseDecimal(a);
  Decimal y = ParseDecimal(b);
  int sx = Sign(x);
  int sy = Sign(y);
  if (sx != sy) return sx < sy ? -1 : 1;
  // Two zeros must stop here because their points can differ: "0.0" has point 1 and "-0e5" has
  // point 6.
  if (sx == 0) return 0;
  int m = CompareMagnitude(x, y);
  return sx < 0 ? -m : m;
}

std::optional<int64_t> NumberToInt64(std::string_view text) {
  Decimal d = ParseDecimal(text);
  // Tested before the range check, since a zero such as "0e99" has a large point and would be
  // refused there.
  if (d.digits.empty()) return 0;
  // More digits than the point means a fraction: "1.5" has two digits and point 1. A point above
  // 19 exceeds int64, whose maximum has 19 digits; "2e3" has digit 2 and point 4, and the loop
  // pads it to 2000.
  if (d.point < static_cast<int64_t>(d.digits.size()) || d.point > 19) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (int64_t i = 0; i < d.point; ++i) {
    int digit = i < static_cast<int64_t>(d.digits.size()) ? d.digits[i] - '0' : 0;
    magnitude = magnitude * 10 + digit;
  }
  constexpr unsigned __int128 kMax = std::numeric_limits<int64_t>::max();
  if (!d.negative && magnitude > kMax) return std::nullopt;
  // The negative range reaches one further, to 2^63. That magnitude does not fit int64, so the
  // negation below happens in 128 bits.
  if (d.negative && magnitude > kMax + 1) return std::nullopt;
  return d.negative ? static_cast<int64_t>(-static_cast<__int128>(magnitude))
                    : static_cast<int64_t>(magnitude);
}

Result<std::string> Arith(ArithOp op, std::string_view a, std::string_view b) {
  auto ia = PlainInt64(a);
  auto ib = PlainInt64(b);
  if (ia && ib) {
    // Widening first means no sum, difference or product of two int64 values can overflow, nor can
    // the lowest int64 divided by -1.
    __int128 x = *ia;
    __int128 y = *ib;
    switch (op) {
      case ArithOp::kAdd:
        return Int128Text(x + y);
      case ArithOp::kSub:
        return Int128Text(x - y);
      case ArithOp::kMul:
        return Int128Text(x * y);
      case ArithOp::kDiv:
        if (y == 0) return Fail(Error::New("divide by zero"));
        if (x % y == 0) return Int128Text(x / y);
        break;  // a fraction: computed below
      case ArithOp::kRem:
        if (y == 0) return Fail(Error::New("modulo by zero"));
        // The remainder takes the sign of the dividend, as in C++: -7 and 3 give -1.
        return Int128Text(x % y);
    }
  }
  if (op == ArithOp::kAdd || op == ArithOp::kSub || op == ArithOp::kMul) {
    auto ba = PlainBigInt(a);
    auto bb = PlainBigInt(b);
    // Limiting the operands first bounds the work of the digit-by-digit multiplication.
    if (ba && bb && ba->digits.size() <= kMaxExactDigits && bb->digits.size() <= kMaxExactDigits) {
      // A result that is too long falls through to double, where it overflows and ends as "number
      // out of range".
      if (auto r = BigArith(op, *ba, *bb)) return *r;
    }
  }
  if (op == ArithOp::kRem) return Fail(Error::New("modulo on floating-point number"));
  // strtod needs a terminating NUL, which a string_view does not promise, hence the copies.
  double x = std::strtod(std::string(a).c_str(), nullptr);
  double y = std::strtod(std::string(b).c_str(), nullptr);
  double r = 0;
  switch (op) {
    case ArithOp::kAdd:
      r = x + y;
      break;
    case ArithOp::kSub:
      r = x - y;
      break;
    case ArithOp::kMul:
      r = x * y;
      break;
    case ArithOp::kDiv:
      if (y == 0) return Fail(Error::New("divide by zero"));
      r = x / y;
      break;
    // A remainder has already returned above; the case only completes the switch.
    case ArithOp::kRem:
      break;
  }
  // Catches overflow, as in 1e308 * 10, and operands that strtod itself turned into infinity.
  if (!std::isfinite(r)) return Fail(Error::New("number out of range"));
  return FormatDouble(r);
}

}  // namespace varnel::rego
