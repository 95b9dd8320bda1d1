// Errors are values. An Error carries its rendered text, the errors it wraps
// (one for "step: %w", several for a join), and an identity callers can test
// for anywhere in the chain:
//   - sentinels: fixed values made once with Error::Sentinel; Is() matches
//     the very same value, however deeply it is wrapped;
//   - typed errors: an Error whose detail is an ErrorDetail subclass; As<T>()
//     finds the first such detail in the chain (depth first, causes in order).
// An Error is immutable and cheap to copy (shared, never mutated).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace varnel {

// Base of the payload of typed errors. Subclasses are plain records.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with the given text.
  static Error New(std::string text);
  // A fixed value to compare against with Is(). Make each one once (a
  // function-local static or an inline const) and hand out copies.
  static Error Sentinel(std::string text);
  // An error with its own text that wraps the given causes.
  static Error Wrap(std::string text, std::vector<Error> causes);
  // A typed error: text, the detail record callers find with As<T>(), and
  // optionally the causes it wraps.
  static Error Typed(std::string text, std::shared_ptr<const ErrorDetail> detail,
                     std::vector<Error> causes = {});
  // Joins several errors: the text is theirs, one per line; each stays
  // reachable through Is/As.
  static Error Join(std::vector<Error> errors);

  const std::string& message() const { return node_->text; }
  const std::vector<Error>& causes() const { return node_->causes; }

  // True when this error or any error it wraps is `target` (same identity).
  bool Is(const Error& target) const;

  // The first detail of type T in the chain, or nullptr.
  template <typename T>
  const T* As() const {
    static_assert(std::is_base_of_v<ErrorDetail, T>);
    if (auto* d = dynamic_cast<const T*>(node_->detail.get())) return d;
    for (const auto& c : node_->causes) {
      if (auto* d = c.As<T>()) return d;
    }
    return nullptr;
  }

  // Same identity (not same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Result of an operation with no value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace error_internal {
template <typename T>
void CollectCause(std::vector<Error>& out, const T& arg) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) out.push_back(arg);
}
}  // namespace error_internal

// Formats like fmt::format; every Error argument is rendered by its text and
// becomes a wrapped cause of the result (the "%w" of the messages we print).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  (error_internal::CollectCause(causes, args), ...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (causes.empty()) return Error::New(std::move(text));
  return Error::Wrap(std::move(text), std::move(causes));
}

}  // namespace varnel

template <>
struct fmt::formatter<varnel::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const varnel::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
