// Modules parsed and checked together with a query: names resolved
// (locals, rules, imports, input, data), calls bound to builtins or
// functions, and the rules arranged as the data document's tree. What a
// prepared query holds; the evaluator reads it and never changes it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/rego/ast.h"
#include "internal/rego/rego.h"

namespace varnel::rego {

// All definitions of one name in one package.
struct RuleSet {
  std::vector<std::string> path;  // data path: package and name
  RuleKind kind = RuleKind::kComplete;
  std::vector<const Rule*> rules;
  const Rule* default_rule = nullptr;
  size_t arity = 0;
};

// The data document's tree: packages hold packages and rule sets.
struct Node {
  std::map<std::string, std::unique_ptr<Node>> children;
  std::unique_ptr<RuleSet> rules;
};

struct Compiled {
  std::vector<Module> modules;
  Node root;
  TermPtr query;
};

// Parses and checks the modules and the query. Errors name the file, line
// and column.
Result<std::shared_ptr<const Compiled>> Compile(std::string_view query,
                                                const std::vector<SourceFile>& files);

// The node at a data path below `root`, or nullptr.
const Node* FindNode(const Node& root, const std::vector<std::string>& path);
// The rule set at a data path, or nullptr.
const RuleSet* FindRuleSet(const Node& root, const std::vector<std::string>& path);

}  // namespace varnel::rego
