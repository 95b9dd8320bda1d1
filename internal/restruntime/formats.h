// The REST runtime's string-format registry: named text formats, each with
// the type its values convert to and a check that says whether a text is of
// the format. Models consult it for members declared with a format ("email");
// response readers convert header values with it ("uri").
//
// DefaultFormats() is the process-wide registry. It starts with the formats
// the runtime itself needs and may gain more at run time (the log client
// registers "signedCheckpoint" on every construction), so every operation is
// safe to call from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "internal/base/error.h"

namespace varnel {

class FormatRegistry {
 public:
  using Check = std::function<bool(std::string_view)>;

  FormatRegistry() = default;
  FormatRegistry(const FormatRegistry& other);
  FormatRegistry& operator=(const FormatRegistry&) = delete;

  // Adds the format, or replaces the type and check of a format of the same
  // name. True when the name was new.
  bool Add(std::string name, std::type_index value_type, Check check);
  template <typename T>
  bool Add(std::string name, Check check) {
    return Add(std::move(name), std::type_index(typeid(T)), std::move(check));
  }

  bool Contains(std::string_view name) const;
  // The value type registered for `name`, if any.
  std::optional<std::type_index> ValueType(std::string_view name) const;
  // False for an unknown name.
  bool Validates(std::string_view name, std::string_view text) const;
  // The text itself when it is of the format; otherwise an error naming the
  // format (an unknown format is an error too).
  Result<std::string> Parse(std::string_view name, std::string_view text) const;

 private:
  struct Entry {
    std::string name;
    std::type_index type;
    Check check;
  };
  const Entry* FindLocked(std::string_view name) const;

  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
};

// The process-wide registry, holding "email" and "uri" from the start.
FormatRegistry& DefaultFormats();

// The registry to use for an optional argument: `formats`, or the default.
inline const FormatRegistry& FormatsOrDefault(const FormatRegistry* formats) {
  return formats != nullptr ? *formats : DefaultFormats();
}

// The built-in checks. An e-mail address is a bare addr-spec (local part of
// dot-atoms or a quoted string, "@", a domain of dot-atoms or a bracketed
// literal), without display name or angle brackets. A URI is a URI reference
// of RFC 3986 characters with well-formed percent escapes and, when it has a
// scheme, a well-formed one.
bool IsEmail(std::string_view text);
bool IsURI(std::string_view text);

}  // namespace varnel
