// Our interpreter of the Rego policy language (version-0 syntax), for the
// subset policies over attestations use: packages; imports of input and
// data, and of "in", "if", "contains" and "every" from the future keywords;
// default, complete, partial set and partial object rules, else chains and
// functions; the operators = := == != < <= > >= + - * / % | & in; not, some
// (also some ... in) and every; references with iteration; array, set and
// object literals and comprehensions; and the builtins count, startswith,
// endswith, contains, concat, split, lower, upper, sprintf, regex.match,
// time.parse_rfc3339_ns, time.now_ns, object.get and to_number. Anything
// else fails at preparation as "<file>:<line>:<column>: unsupported:
// <what>"; no builtin touches the network or the runtime.
//
// An undefined reference makes its expression undefined and the rule body
// fails, as the language has it; a builtin given values it cannot work on
// is undefined too. Evaluation is bounded: recursion among rules is an
// error, nesting has fixed limits and each evaluation has a step budget, so
// a hostile policy ends with an error, never a crash or an endless loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/rego/value.h"

namespace varnel::rego {

struct SourceFile {
  std::string name;  // as errors show it
  std::string text;
};

struct QueryResult {
  std::vector<Value> expressions;                       // the query's one expression
  std::vector<std::pair<std::string, Value>> bindings;  // the query's variables
};

struct EvalLimits {
  int64_t max_steps = 10'000'000;
  int max_depth = 1000;  // nesting of expression and rule evaluation
  // Ways one expression or literal may succeed at once; they are all held
  // in memory together.
  size_t max_solutions = 1'000'000;
};

struct Compiled;

// A query prepared over a set of modules; immutable, cheap to copy, and
// safe to evaluate from several threads at once.
class PreparedQuery {
 public:
  // Parses and checks the modules (modules with the same package add to
  // one package) and the query.
  static Result<PreparedQuery> Prepare(std::string_view query,
                                       const std::vector<SourceFile>& files);

  // One result per way the query succeeds (none when it is undefined).
  // `now_ns` is what time.now_ns returns throughout this evaluation.
  Result<std::vector<QueryResult>> Eval(const Value& input, int64_t now_ns,
                                        const EvalLimits& limits = {}) const;

 private:
  PreparedQuery() = default;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace varnel::rego
