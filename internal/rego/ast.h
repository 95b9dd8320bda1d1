// The syntax tree of Rego modules as the parser builds it and the compiler
// completes it (names resolved to locals, rules, input or data; imports
// expanded). Only the evaluator and the parser use it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/rego/value.h"

namespace varnel::rego {

// "a.b.c" of a package or data path.
inline std::string JoinPath(const std::vector<std::string>& path) {
  return fmt::format("{}", fmt::join(path, "."));
}

struct Pos {
  int line = 0;
  int column = 0;
};

struct Term;
using TermPtr = std::shared_ptr<Term>;
struct Literal;
using Body = std::vector<Literal>;

enum class TermKind {
  kScalar,       // value
  kVar,          // name, var_class
  kRef,          // args[0] the head, args[1..] the selectors
  kCall,         // name (dotted) and args; resolved to a builtin or a function
  kArray,        // args
  kSet,          // args
  kObject,       // pairs
  kArrayCompr,   // head, body
  kSetCompr,     // head, body
  kObjectCompr,  // head (key), head2 (value), body
  kBinary,       // op, args[0] and args[1]
  kAssign,       // args[0] := args[1]
  kUnify,        // args[0] = args[1]
};

enum class VarClass { kLocal, kRule, kInput, kData };

struct Term {
  TermKind kind = TermKind::kScalar;
  Pos pos;
  Value value;
  std::string name;  // variable name, call name, or operator
  VarClass var_class = VarClass::kLocal;
  std::vector<std::string> path;  // kRule: package path and rule name; kCall: function path
  bool builtin = false;           // kCall resolved to a builtin
  std::vector<TermPtr> args;
  std::vector<std::pair<TermPtr, TermPtr>> pairs;
  TermPtr head;
  TermPtr head2;
  std::shared_ptr<Body> body;
  int height = 1;  // of the tree below, this term included
};

enum class LiteralKind {
  kExpr,    // expr
  kNot,     // not expr
  kSome,    // some vars (declarations only)
  kSomeIn,  // some [key,] value in collection
  kEvery,   // every [key,] value in collection { body }
};

struct Literal {
  LiteralKind kind = LiteralKind::kExpr;
  Pos pos;
  TermPtr expr;                   // kExpr, kNot; kSomeIn, kEvery: the collection
  std::vector<std::string> vars;  // kSome
  TermPtr some_key;               // kSomeIn, kEvery: optional
  TermPtr some_value;             // kSomeIn, kEvery
  std::shared_ptr<Body> body;     // kEvery
};

enum class RuleKind { kComplete, kPartialSet, kPartialObject, kFunction };

struct ElseClause {
  Pos pos;
  TermPtr value;  // nullptr means true
  Body body;
};

struct Rule {
  std::string file;
  Pos pos;
  std::vector<std::string> package;
  std::string name;
  RuleKind kind = RuleKind::kComplete;
  bool is_default = false;
  std::vector<TermPtr> args;  // functions
  TermPtr key;                // partial rules
  TermPtr value;              // nullptr means true
  Body body;
  std::vector<ElseClause> elses;
};

struct Import {
  Pos pos;
  TermPtr ref;        // a ref rooted at input or data
  std::string alias;  // the name the module uses for it
};

struct Module {
  std::string file;
  std::vector<std::string> package;
  std::vector<Import> imports;
  bool in_keyword = false;  // "in" imported from the future keywords
  std::vector<std::shared_ptr<Rule>> rules;
};

}  // namespace varnel::rego
