// The parser of Rego modules in the language's version-0 syntax, for the
// subset this interpreter evaluates. Errors read "<file>:<line>:<column>:
// <what>"; constructs outside the subset fail with "unsupported: <what>" at
// their position. Nesting deeper than a fixed limit fails instead of
// exhausting the stack.
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "internal/rego/ast.h"

namespace varnel::rego {

// Nesting limit of brackets, parentheses, bodies and operators.
inline constexpr int kMaxParseDepth = 100;
// Height limit of one expression's tree (operators included), which bounds
// the evaluator's recursion.
inline constexpr int kMaxTermHeight = 200;

Result<Module> ParseModule(std::string_view file, std::string_view text);

// One query expression ("data.signature.allow").
Result<TermPtr> ParseQuery(std::string_view text);

}  // namespace varnel::rego
