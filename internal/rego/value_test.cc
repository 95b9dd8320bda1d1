/*
 * Checks number comparison, conversion and arithmetic on texts, then the ordering, lookup and
 * conversion of whole values. The number tests run tables of cases and print the operands on a
 * mismatch. The value tests compare mostly through ToRegoText or WriteJson, so they pin the
 * printed spelling along with the content, which equality alone would not do because 1 equals 1.0.
 */
#include "internal/rego/value.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/json/json.h"

namespace varnel::rego {
namespace {

// The table covers the limits of double precision, several spellings of one value, zeros with
// signs and exponents, and magnitudes that double would turn into infinity or zero.
TEST(NumberTest, CompareExactly) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const std::vector<Case> cases = {
      {"12345678901234567890", "12345678901234567890", 0},
      // Beyond a double's precision: neighbours stay apart.
      {"12345678901234567890", "12345678901234567891", -1},
      {"9007199254740993", "9007199254740992", 1},
      {"1", "1.0", 0},
      {"1", "1e0", 0},
      {"100", "1e2", 0},
      {"0.1", "1e-1", 0},
      {"-0", "0", 0},
      {"0.0", "-0e5", 0},
      {"-1", "1", -1},
      {"-2", "-1", -1},
      {"1.5", "1.25", 1},
      {"0.001", "0.01", -1},
      {"1e400", "1e399", 1},
      {"-1e400", "1e-400", -1},
      {"1e-400", "0", 1},
      {"123.456e1", "1234.56", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareNumbers(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign, since sorting and searching depend on a
    // consistent order. The expected values are exactly -1, 0 or 1.
    EXPECT_EQ(CompareNumbers(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// Both ends of the int64 range are included along with the first value above it. The last case
// shows that zero converts whatever its exponent, even one that reaches the parser's cap.
TEST(NumberTest, ToInt64) {
  EXPECT_EQ(NumberToInt64("42"), 42);
  EXPECT_EQ(NumberToInt64("2.0"), 2);
  EXPECT_EQ(NumberToInt64("2e3"), 2000);
  EXPECT_EQ(NumberToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(NumberToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(NumberToInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(NumberToInt64("1.5"), std::nullopt);
  EXPECT_EQ(NumberToInt64("1e30"), std::nullopt);
  EXPECT_EQ(NumberToInt64("0e99999999999999999999"), 0);
}

// The cases reach each stage of Arith: int64 operands, longer digit strings and double. Expected
// results are exact texts, so a change in formatting fails too.
TEST(NumberTest, Arithmetic) {
  struct Case {
    ArithOp op;
    const char* a;
    const char* b;
    const char* want;  // nullptr: fails
  };
  const std::vector<Case> cases = {
      {ArithOp::kAdd, "1", "2", "3"},
      {ArithOp::kSub, "1", "2", "-1"},
      {ArithOp::kMul, "-3", "4", "-12"},
      // Products of int64 values stay exact.
      {ArithOp::kMul, "9223372036854775807", "2", "18446744073709551614"},
      {ArithOp::kDiv, "10", "2", "5"},
      {ArithOp::kDiv, "1", "4", "0.25"},
      {ArithOp::kDiv, "1", "0", nullptr},
      {ArithOp::kRem, "7", "3", "1"},
      {ArithOp::kRem, "-7", "3", "-1"},
      {ArithOp::kRem, "7", "0", nullptr},
      {ArithOp::kRem, "7.5", "2", nullptr},
      // Integers beyond int64 stay exact.
      {ArithOp::kAdd, "12345678901234567890", "1", "12345678901234567891"},
      {ArithOp::kSub, "1", "12345678901234567890", "-12345678901234567889"},
      {ArithOp::kSub, "-12345678901234567890", "-12345678901234567890", "0"},
      {ArithOp::kAdd, "-99999999999999999999", "1", "-99999999999999999998"},
      {ArithOp::kSub, "100000000000000000000", "1", "99999999999999999999"},
      {ArithOp::kMul, "12345678901234567890", "-1000", "-12345678901234567890000"},
      {ArithOp::kMul, "-12345678901234567890", "0", "0"},
      {ArithOp::kAdd, "0.5", "0.25", "0.75"},
      {ArithOp::kAdd, "1.5", "1.5", "3"},
      {ArithOp::kMul, "1e308", "10", nullptr},
  };
  for (const auto& c : cases) {
    auto got = Arith(c.op, c.a, c.b);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.a << " " << c.b;
    } else {
      // ASSERT leaves the whole test at the first unexpected failure, so the result is never
      // dereferenced without a value; later cases then do not run.
      ASSERT_TRUE(got.has_value()) << c.a << " " << c.b << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.a << " " << c.b;
    }
  }
}

TEST(ValueTest, SetsAndObjectsAreSortedAndUnique) {
  // Here 1.0 stands before 1 in the input. The two are equal, and the printed set below shows that
  // the first spelling is the one kept.
  Value set = Value::Set(
      {Value::Int(2), Value::String("a"), Value::Number("1.0"), Value::Int(1), Value::Null()});
  EXPECT_EQ(ToRegoText(set), R"({null, 1.0, 2, "a"})");
  // Lookup goes by value: 1e0 finds the member that is spelled 1.0.
  EXPECT_TRUE(set.Contains(Value::Number("1e0")));
  EXPECT_FALSE(set.Contains(Value::Int(3)));

  // The key b appears twice with another key between, so this needs both the sorting and the rule
  // that the last value, 3, wins.
  Value obj = Value::Object({{Value::String("b"), Value::Int(1)},
                             {Value::String("a"), Value::Int(2)},
                             {Value::String("b"), Value::Int(3)}});
  EXPECT_EQ(ToRegoText(obj), R"({"a": 2, "b": 3})");
  ASSERT_NE(obj.Get(Value::String("b")), nullptr);
  EXPECT_EQ(obj.Get(Value::String("c")), nullptr);
  EXPECT_EQ(ToRegoText(Value::Set({})), "set()");
}

// Neighbours in the list are compared in both directions. Within a kind it also checks that false
// precedes true and that an empty string or array precedes a longer one. Empty containers differ
// by kind alone.
TEST(ValueTest, OrderAcrossKinds) {
  std::vector<Value> ascending = {
      Value::Null(),      Value::Bool(false),    Value::Bool(true),
      Value::Int(-5),     Value::Number("1e30"), Value::String(""),
      Value::String("a"), Value::Array({}),      Value::Array({Value::Int(1)}),
      Value::Object({}),  Value::Set({}),
  };
  // Writing i + 1 < size avoids subtracting from an unsigned size, which would wrap for an empty
  // list.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(Compare(ascending[i], ascending[i + 1]), 0) << i;
    EXPECT_GT(Compare(ascending[i + 1], ascending[i]), 0) << i;
  }
}

TEST(ValueTest, JsonKeepsNumberTextBothWays) {
  // The name n occurs twice with different numbers, and 1.50 and -0 are spellings that a trip
  // through double or int64 would lose.
  auto json = ParseJson(R"({"n":12345678901234567890,"f":1.50,"a":[1,{"b":null}],"n":-0})");
  ASSERT_TRUE(json.has_value());
  Value v = FromJson(*json);
  // The repeated member: the last one counts.
  EXPECT_EQ(ToRegoText(v), R"({"a": [1, {"b": null}], "f": 1.50, "n": -0})");
  // Covers both conversions JSON needs: a number as key becomes a string, and a set becomes an
  // array.
  Value set_and_keys = Value::Object({{Value::Int(1), Value::Set({Value::String("x")})}});
  EXPECT_EQ(WriteJson(ToJson(set_and_keys)), R"({"1":["x"]})");
  // This number is beyond int64 and double precision, so it survives only if its text is carried
  // through.
  EXPECT_EQ(WriteJson(ToJson(FromJson(*ParseJson("[12345678901234567890]")))),
            "[12345678901234567890]");
}

}  // namespace
}  // namespace varnel::rego
