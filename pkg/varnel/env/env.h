// The registry of every environment variable the tool reads by a fixed name,
// and the only two ways to read them. Each row documents its variable (the
// `env` command lists them all) and says whether the value is a secret and
// whether the name belongs to another product.
//
// Getenv and LookupEnv abort the process when asked for a name that is not
// registered, or for a registered name of our own that lacks the "VARNEL_"
// prefix: both are programming errors, never user errors. Otherwise they read
// the process environment afresh on every call. The registry is built once,
// on first use, and never changes; any thread may read it without a lock.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace varnel::env {

// The name of one environment variable, such as "VARNEL_PASSWORD".
class Variable {
 public:
  explicit Variable(std::string_view name) : name_(name) {}

  const std::string& String() const { return name_; }

  friend auto operator<=>(const Variable&, const Variable&) = default;

 private:
  std::string name_;
};

// One row of the registry.
struct VariableOpts {
  std::string Description;  // what the variable does, one line
  std::string Expects;      // the value it takes and its default, one line
  bool Sensitive = false;   // a password, PIN or token: never show in the clear
  bool External = false;    // named by another product; exempt from "VARNEL_"
};

// All 29 registered variables. Read-only; ordered by name.
const std::map<Variable, VariableOpts>& environmentVariables();

// The value of a registered variable, or "" when it is unset.
std::string Getenv(const Variable& name);

// The value of a registered variable, or nullopt when it is unset (set to ""
// is set).
std::optional<std::string> LookupEnv(const Variable& name);

}  // namespace varnel::env

template <>
struct fmt::formatter<varnel::env::Variable> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const varnel::env::Variable& v, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};
