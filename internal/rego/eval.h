// Evaluation of a compiled query against one input document. Bodies are
// evaluated breadth first (every way a literal succeeds, then the next
// literal over all of them), so the stack grows with the nesting of
// expressions and rules, never with the length of a body or of the data.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/error.h"
#include "internal/rego/compile.h"
#include "internal/rego/rego.h"

namespace varnel::rego {

Result<std::vector<QueryResult>> Evaluate(const Compiled& compiled, const Value& input,
                                          int64_t now_ns, const EvalLimits& limits);

}  // namespace varnel::rego
