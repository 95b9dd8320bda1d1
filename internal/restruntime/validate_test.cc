/*
 * Checks the validators' messages and codes, the values that just pass, and how composites are
 * built and renamed. Expected texts are written out in full, so a change of wording in a validator
 * shows up here. The later tests cover pattern matching on awkward and very long input, and the
 * abort on a malformed enumeration.
 */
#include "internal/restruntime/validate.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

TEST(ValidateTest, FieldErrorMessagesAndCodes) {
  const Pattern hex("^[0-9a-f]{2}$");
  struct Case {
    std::optional<Error> err;
    int code;
    const char* message;
  };
  // Each row holds the error already made, so the validators run while the table is being built.
  // The values lie just outside the limits where there is one: 0 against a minimum of 1, and 11
  // items against a maximum of 10.
  const Case cases[] = {
      {RequiredError("treeSize", "body"), 602, "treeSize in body is required"},
      {MinimumInt("treeSize", "body", 0, 1), 609,
       "treeSize in body should be greater than or equal to 1"},
      {EnumCase("operator", "body", "xor", {"and", "or"}), 606,
       "operator in body should be one of [and or]"},
      {MinItems("entryUUIDs", "body", 0, 1), 612, "entryUUIDs in body should have at least 1 items"},
      {MaxItems("entryUUIDs", "body", 11, 10), 611,
       "entryUUIDs in body should have at most 10 items"},
      {PatternMatch("logID", "body", "zz", hex), 605, "logID in body should match '^[0-9a-f]{2}$'"},
      {FormatOf("email", "body", "email", "not \"an\" address", DefaultFormats()), 601,
       "email in body must be of type email: \"not \\\"an\\\" address\""},
      {ReadOnly(ValidationContext(Context::Background(), OperationType::kRequest), "signatures",
                "body", true),
       619, "signatures in body is readOnly"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err.has_value()) << c.message;
    EXPECT_EQ(c.err->message(), c.message);
    EXPECT_EQ(ErrorCode(*c.err), c.code) << c.message;
    // The code is checked both through ErrorCode and in the detail, so the two cannot drift apart.
    const auto* f = c.err->As<FieldError>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->in, "body");
    EXPECT_EQ(f->code, c.code);
  }
}

TEST(ValidateTest, PassingChecksGiveNothing) {
  const Pattern hex("^[0-9a-f]{2}$");
  // Limits are inclusive: 1 passes a minimum of 1, and 10 items pass a maximum of 10.
  EXPECT_FALSE(MinimumInt("x", "body", 1, 1));
  EXPECT_FALSE(EnumCase("x", "body", "or", {"and", "or"}));
  EXPECT_FALSE(MinItems("x", "body", 1, 1));
  EXPECT_FALSE(MaxItems("x", "body", 10, 10));
  EXPECT_FALSE(PatternMatch("x", "body", "0a", hex));
  EXPECT_FALSE(FormatOf("x", "body", "email", "a@b.c", DefaultFormats()));
  // A default ValidationContext leaves the operation unspecified, so even a set member passes. In
  // the next check the operation is a request but the member is not set.
  EXPECT_FALSE(ReadOnly(ValidationContext(), "x", "body", true));
  EXPECT_FALSE(ReadOnly(ValidationContext(Context::Background(), OperationType::kRequest), "x",
                        "body", false));
}

TEST(ValidateTest, EnumIsCaseSensitive) {
  EXPECT_TRUE(EnumCase("x", "body", "AND", {"and", "or"}));
}

TEST(ValidateTest, PatternDollarOnlyAtEnd) {
  const Pattern hex("^[0-9a-f]{2}$");
  // In some other regex dialects "$" also matches before a final newline, which would let this
  // value through.
  EXPECT_FALSE(hex.Matches("0a\n"));
  EXPECT_FALSE(hex.Matches("x0a"));
}

TEST(ValidateTest, CompositeTextAndNestedPrefixing) {
  EXPECT_FALSE(CompositeValidationError({}).has_value());
  auto inner = CompositeValidationError({*RequiredError("treeSize", "body")});
  // The inner composite is prefixed before it is stored, as a record does with the errors of a
  // nested record. Its header appears as a line of its own in the outer text, which makes four
  // lines in all.
  auto outer = CompositeValidationError(
      {*RequiredError("body", "body"), PrefixName(*inner, "verification.inclusionProof")});
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->message(),
            "validation failure list:\n"
            "body in body is required\n"
            "validation failure list:\n"
            "verification.inclusionProof.treeSize in body is required");
  EXPECT_EQ(ErrorCode(*outer), 422);
  ASSERT_EQ(outer->causes().size(), 2u);
  // The second cause is the renamed composite, and its first cause is the field error with the
  // extended path.
  const auto* f = outer->causes()[1].causes()[0].As<FieldError>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "verification.inclusionProof.treeSize");
}

TEST(ValidateTest, PrefixLeavesOtherErrorsAlone) {
  Error plain = Error::New("boom");
  EXPECT_TRUE(PrefixName(plain, "x").SameAs(plain));
  // The field error now sits inside another error, so its path is not extended and its code 602 is
  // not reported for the wrapper.
  Error wrapped = Errorf("wrapped: {}", *RequiredError("a", "body"));
  EXPECT_EQ(PrefixName(wrapped, "x").message(), "wrapped: a in body is required");
  Error field = *RequiredError("a", "body");
  EXPECT_TRUE(PrefixName(field, "").SameAs(field));
  EXPECT_EQ(ErrorCode(wrapped), 0);
}

TEST(ValidateTest, LongInputsDoNotCrash) {
  const Pattern b64(
      R"(^(?:[A-Za-z0-9+\/]{4})*(?:[A-Za-z0-9+\/]{2}==|[A-Za-z0-9+\/]{3}=|[A-Za-z0-9+\/]{4})$)");
  // 1 << 20 is divisible by 4, giving 262144 full groups, so the text is valid without padding. A
  // backtracking matcher could exhaust the stack on such input.
  std::string big(1 << 20, 'A');
  EXPECT_TRUE(b64.Matches(big));
  // "-" is outside the pattern's alphabet, so one wrong character at the very end must fail the
  // whole text.
  big.back() = '-';
  EXPECT_FALSE(b64.Matches(big));
}

TEST(ValidateTest, MustDecodeEnum) {
  EXPECT_EQ(MustDecodeEnum(R"(["pgp","minisign","x509","ssh"])"),
            (std::vector<std::string>{"pgp", "minisign", "x509", "ssh"}));
  // "[1]" is valid JSON and an array, but its item is not a string. The abort happens in a child
  // process, whose standard error must contain the given words.
  EXPECT_DEATH(MustDecodeEnum("[1]"), "decoding enumeration");
}

}  // namespace
}  // namespace varnel
