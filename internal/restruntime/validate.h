// Validation errors of the REST runtime and the validators that make them.
//
// A failing check gives a field error: the path of the failing member, where
// it sits ("body"), the offending value, a numeric code and a message formed
// when the error is made ("treeSize in body is required"). A record gathers
// the field errors of its members into one composite error, code 422,
// "validation failure list", whose text is that message, a colon, and the
// text of each held error on a line of its own.
//
// Both are ordinary Errors: find the details with As<FieldError>() (the first
// field error anywhere in the chain) or As<CompositeError>(); the held
// errors of a composite are its causes(), in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/restruntime/formats.h"

namespace varnel {

// Codes of the field errors.
inline constexpr int kInvalidTypeCode = 601;   // fails its string format
inline constexpr int kRequiredFailCode = 602;
inline constexpr int kPatternFailCode = 605;
inline constexpr int kEnumFailCode = 606;
inline constexpr int kMinFailCode = 609;
inline constexpr int kMaxItemsFailCode = 611;
inline constexpr int kMinItemsFailCode = 612;
inline constexpr int kReadOnlyFailCode = 619;
inline constexpr int kCompositeErrorCode = 422;

inline constexpr std::string_view kCompositeMessage = "validation failure list";

struct FieldError : ErrorDetail {
  std::string name;  // path of the failing member ("hashes.3")
  std::string in;    // "body", "header", ...
  JsonValue value;   // the offending value (null when it was absent)
  int code = 0;
  std::string message;
};

// The detail of a composite error; the held errors are the Error's causes.
struct CompositeError : ErrorDetail {
  int code = kCompositeErrorCode;
  std::string message{kCompositeMessage};
};

// The detail of other coded errors that are not about one member (for
// instance a wrong entry kind: code 422, "invalid kind value: %q").
struct CodedError : ErrorDetail {
  int code = 0;
  std::string message;
};

// A field error with a ready message.
Error NewFieldError(std::string name, std::string in, JsonValue value, int code,
                    std::string message);
// An error carrying only a code and a message.
Error NewCodedError(int code, std::string message);

// The composite of `errors` in order; none when the list is empty.
std::optional<Error> CompositeValidationError(std::vector<Error> errors);

// Puts `name` and a dot in front of the name and message of a field error,
// or of every field error a composite holds, at every depth. Other errors,
// and every error when `name` is empty, come back unchanged.
Error PrefixName(const Error& err, std::string_view name);

// The code of a field, composite or coded error; 0 for other errors.
int ErrorCode(const Error& err);

// The validators. Each gives the field error of its failure, or none.
std::optional<Error> RequiredError(std::string_view path, std::string_view in);
std::optional<Error> MinimumInt(std::string_view path, std::string_view in, int64_t value,
                                int64_t minimum);
std::optional<Error> MinItems(std::string_view path, std::string_view in, size_t count,
                              int64_t minimum);
std::optional<Error> MaxItems(std::string_view path, std::string_view in, size_t count,
                              int64_t maximum);
std::optional<Error> EnumCase(std::string_view path, std::string_view in, std::string_view value,
                              const std::vector<std::string>& allowed);
std::optional<Error> FormatOf(std::string_view path, std::string_view in, std::string_view format,
                              std::string_view value, const FormatRegistry& formats);

// A regular expression compiled once (RE2) and matched the way the API's
// schemas mean it: a search anywhere in the text, so the "^" and "$" the
// patterns carry are what anchors them. "$" matches only at the very end.
class Pattern {
 public:
  explicit Pattern(std::string text);
  const std::string& text() const { return text_; }
  bool Matches(std::string_view value) const;

 private:
  std::string text_;
  std::unique_ptr<RE2> re_;
};

std::optional<Error> PatternMatch(std::string_view path, std::string_view in,
                                  std::string_view value, const Pattern& pattern);

// Decodes a fixed JSON array of texts (an enumeration of allowed values).
// Such lists are filled once at start-up from constant texts: a failure is a
// broken build, so it stops the program.
std::vector<std::string> MustDecodeEnum(std::string_view json_array);

// What a request is being validated for. Read-only members are refused only
// when validating a request body.
enum class OperationType { kUnspecified, kRequest, kResponse };

// The context argument of ContextValidate: a cancellation context that may
// also carry the operation type. Converts from a plain Context.
struct ValidationContext {
  ValidationContext() : context(Context::Background()) {}
  ValidationContext(Context ctx, OperationType op = OperationType::kUnspecified)  // NOLINT
      : context(std::move(ctx)), operation(op) {}
  Context context;
  OperationType operation = OperationType::kUnspecified;
};

// Refuses a member that is set (not its type's zero value) in a request.
std::optional<Error> ReadOnly(const ValidationContext& ctx, std::string_view path,
                              std::string_view in, bool is_set);

}  // namespace varnel
