/*
 * Splits the work on a query in two: Prepare compiles it with its modules once, and Eval runs that
 * compiled form against each input.
 */
#include "internal/rego/rego.h"

#include "internal/rego/compile.h"
#include "internal/rego/eval.h"

namespace varnel::rego {

Result<PreparedQuery> PreparedQuery::Prepare(std::string_view query,
                                             const std::vector<SourceFile>& files) {
  auto compiled = Compile(query, files);
  if (!compiled) return Fail(compiled.error());
  // The default constructor is private, so outside code gets its first object from here.
  PreparedQuery p;
  p.compiled_ = std::move(*compiled);
  return p;
}

Result<std::vector<QueryResult>> PreparedQuery::Eval(const Value& input, int64_t now_ns,
                                                     const EvalLimits& limits) const {
  return Evaluate(*compiled_, input, now_ns, limits);
}

}  // namespace varnel::rego
