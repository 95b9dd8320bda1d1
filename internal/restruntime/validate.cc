/*
 * Builds the errors that failed checks report and rewrites their paths as they travel up through
 * nested records. A validator tests one member and returns either nothing or a field error made by
 * NewFieldError. The caller gathers these with CompositeValidationError, and the record that
 * contains it calls PrefixName to put its own member name in front. Message text is formed once,
 * when an error is made, so a changed path means a new error and not an edit. Patterns and
 * enumerations built into the program abort it when they are malformed.
 */
#include "internal/restruntime/validate.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/ui/messages.h"

namespace varnel {
namespace {

// A held composite brings its own header and line breaks, so nested lists come out flat, without
// indentation. Two errors "a" and "b" give the header line, then "a", then "b".
std::string CompositeText(const std::vector<Error>& errors) {
  std::string text = std::string(kCompositeMessage) + ":";
  for (const auto& e : errors) {
    text += '\n';
    text += e.message();
  }
  return text;
}

Error MakeComposite(std::vector<Error> errors) {
  // The text must be formed before the errors are moved away in the next statement.
  std::string text = CompositeText(errors);
  return Error::Typed(std::move(text), std::make_shared<CompositeError>(), std::move(errors));
}

// The detail of `err` itself, not one found among the errors it wraps.
template <typename T>
const T* OwnDetail(const Error& err) {
  // As() searches the whole chain, so the hit may belong to a held error. If a direct cause finds
  // the same object, it lies at or below that cause and is not ours. For a composite holding one
  // field error, asking for FieldError gives null, while asking for CompositeError gives the outer
  // detail even when a cause has a composite detail of its own.
  const T* d = err.As<T>();
  if (d == nullptr) return nullptr;
  for (const auto& c : err.causes()) {
    if (c.As<T>() == d) return nullptr;
  }
  return d;
}

}  // namespace

Error NewFieldError(std::string name, std::string in, JsonValue value, int code,
                    std::string message) {
  auto detail = std::make_shared<FieldError>();
  detail->name = std::move(name);
  detail->in = std::move(in);
  detail->value = std::move(value);
  detail->code = code;
  detail->message = std::move(message);
  // Copied out first, because the detail gives up its pointer in the call below and must keep its
  // own message.
  std::string text = detail->message;
  return Error::Typed(std::move(text), std::move(detail));
}

Error NewCodedError(int code, std::string message) {
  auto detail = std::make_shared<CodedError>();
  detail->code = code;
  detail->message = message;
  return Error::Typed(std::move(message), std::move(detail));
}

std::optional<Error> CompositeValidationError(std::vector<Error> errors) {
  if (errors.empty()) return std::nullopt;
  return MakeComposite(std::move(errors));
}

Error PrefixName(const Error& err, std::string_view name) {
  if (name.empty()) return err;
  // Only the error's own detail counts: a field error wrapped in some other
  // error is "an error of another kind" and passes up unchanged.
  if (const auto* f = OwnDetail<FieldError>(err)) {
    std::string prefix(name);
    // Name "a" on field "b" with the message "b in body is required" gives "a.b" and "a.b in body
    // is required". A field with an empty path has the message " in body is required", so joining
    // without a dot gives "a in body is required". This relies on messages that begin with the
    // path, as those of the validators here do.
    std::string new_name = f->name.empty() ? prefix : prefix + "." + f->name;
    std::string new_message = f->name.empty() ? prefix + f->message : prefix + "." + f->message;
    return NewFieldError(std::move(new_name), f->in, f->value, f->code, std::move(new_message));
  }
  if (OwnDetail<CompositeError>(err) == nullptr) return err;
  std::vector<Error> renamed;
  renamed.reserve(err.causes().size());
  // The recursion reaches composites inside composites, and errors of other kinds are carried over
  // as they are. Order and count stay the same.
  for (const auto& held : err.causes()) renamed.push_back(PrefixName(held, name));
  return MakeComposite(std::move(renamed));
}

// Looks only at the error's own detail, so an error that merely wraps a field error gives 0 and
// not the field's code.
int ErrorCode(const Error& err) {
  if (const auto* f = OwnDetail<FieldError>(err)) return f->code;
  if (const auto* c = OwnDetail<CompositeError>(err)) return c->code;
  if (const auto* k = OwnDetail<CodedError>(err)) return k->code;
  return 0;
}

// Makes no test itself: the caller has already found the member absent, so the result always holds
// an error.
std::optional<Error> RequiredError(std::string_view path, std::string_view in) {
  return NewFieldError(std::string(path), std::string(in), JsonValue::Null(), kRequiredFailCode,
                       fmt::format("{} in {} is required", path, in));
}

std::optional<Error> ReadOnly(const ValidationContext& ctx, std::string_view path,
                              std::string_view in, bool is_set) {
  // Responses and unspecified operations pass even when the member is set. The recorded value is
  // null because only the flag is passed in, not the value.
  if (ctx.operation != OperationType::kRequest || !is_set) return std::nullopt;
  return NewFieldError(std::string(path), std::string(in), JsonValue::Null(), kReadOnlyFailCode,
                       fmt::format("{} in {} is readOnly", path, in));
}

std::optional<Error> MinimumInt(std::string_view path, std::string_view in, int64_t value,
                                int64_t minimum) {
  if (value >= minimum) return std::nullopt;
  return NewFieldError(std::string(path), std::string(in), JsonValue::Int(value), kMinFailCode,
                       fmt::format("{} in {} should be greater than or equal to {}", path, in,
                                   minimum));
}

std::optional<Error> MinItems(std::string_view path, std::string_view in, size_t count,
                              int64_t minimum) {
  // The count is made signed so that a negative minimum compares as expected: 0 >= -1 holds,
  // whereas an unsigned comparison would turn -1 into a huge number and refuse the list.
  if (static_cast<int64_t>(count) >= minimum) return std::nullopt;
  return NewFieldError(std::string(path), std::string(in), JsonValue::Uint(count),
                       kMinItemsFailCode,
                       fmt::format("{} in {} should have at least {} items", path, in, minimum));
}

std::optional<Error> MaxItems(std::string_view path, std::string_view in, size_t count,
                              int64_t maximum) {
  // Signed here too: converted to unsigned, a negative maximum would become huge and let every
  // list pass.
  if (static_cast<int64_t>(count) <= maximum) return std::nullopt;
  return NewFieldError(std::string(path), std::string(in), JsonValue::Uint(count),
                       kMaxItemsFailCode,
                       fmt::format("{} in {} should have at most {} items", path, in, maximum));
}

std::optional<Error> EnumCase(std::string_view path, std::string_view in, std::string_view value,
                              const std::vector<std::string>& allowed) {
  // Compares exact bytes, so case matters, and an empty list of allowed values refuses everything.
  for (const auto& a : allowed) {
    if (a == value) return std::nullopt;
  }
  return NewFieldError(std::string(path), std::string(in), JsonValue::String(std::string(value)),
                       kEnumFailCode,
                       fmt::format("{} in {} should be one of {}", path, in, FormatList(allowed)));
}

std::optional<Error> FormatOf(std::string_view path, std::string_view in, std::string_view format,
                              std::string_view value, const FormatRegistry& formats) {
  if (formats.Validates(format, value)) return std::nullopt;
  return NewFieldError(std::string(path), std::string(in), JsonValue::String(std::string(value)),
                       kInvalidTypeCode,
                       fmt::format("{} in {} must be of type {}: {}", path, in, format,
                                   Quote(value)));
}

Pattern::Pattern(std::string text) : text_(std::move(text)) {
  RE2::Options options;
  // RE2's own logging is off because a failed compile is reported below.
  options.set_log_errors(false);
  // Room for the DFA on long inputs (a signature of a megabyte).
  options.set_max_mem(64 << 20);
  // Compiles from text_, since the parameter has already been moved from.
  re_ = std::make_unique<RE2>(text_, options);
  if (!re_->ok()) {
    ui::Infof(Context::Background(), "invalid built-in pattern {}: {}", text_, re_->error());
    std::abort();  // a built-in pattern that does not compile is a bug in the tool
  }
}

// Without anchors a part of the text is enough: "[0-9]{2}" would accept "x12y".
bool Pattern::Matches(std::string_view value) const { return RE2::PartialMatch(value, *re_); }

std::optional<Error> PatternMatch(std::string_view path, std::string_view in,
                                  std::string_view value, const Pattern& pattern) {
  if (pattern.Matches(value)) return std::nullopt;
  return NewFieldError(std::string(path), std::string(in), JsonValue::String(std::string(value)),
                       kPatternFailCode,
                       fmt::format("{} in {} should match '{}'", path, in, pattern.text()));
}

std::vector<std::string> MustDecodeEnum(std::string_view json_array) {
  auto parsed = ParseJson(json_array);
  std::vector<std::string> values;
  // The order matters: parsed may be looked into only once it is known to hold a value. An empty
  // array is valid and gives an empty list.
  bool ok = parsed.has_value() && parsed->is_array();
  if (ok) {
    for (const auto& item : parsed->items()) {
      if (!item.is_string()) {
        ok = false;
        break;
      }
      values.push_back(item.text());
    }
  }
  if (!ok) {
    ui::Infof(Context::Background(), "decoding enumeration {} failed", json_array);
    std::abort();  // a built-in enumeration that does not decode is a bug in the tool
  }
  return values;
}

}  // namespace varnel
