// The builtin functions the interpreter offers. Each takes its evaluated
// arguments and gives a value, or nothing when the call is undefined (wrong
// argument types, a text that does not parse, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/rego/value.h"

namespace varnel::rego {

struct BuiltinContext {
  int64_t now_ns = 0;
};

struct Builtin {
  std::string_view name;
  size_t arity;
  std::optional<Value> (*fn)(const BuiltinContext& ctx, const std::vector<Value>& args);
};

// nullptr when there is no builtin of that name.
const Builtin* FindBuiltin(std::string_view name);

}  // namespace varnel::rego
