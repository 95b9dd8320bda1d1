/*
 * Turns policy sources and a query into one compiled program. All files are parsed first, then
 * their rules are placed in a tree of nodes keyed by package path and rule name, and only then are
 * names resolved, so a rule can use one from a file later in the list. The tree points at the
 * rules owned by the modules, and resolving changes those rules in place, so the tree sees the
 * finished form. Errors found after parsing are thrown as CompileFailure and become an ordinary
 * error result at the end of Compile.
 */
#include "internal/rego/compile.h"

#include <set>

#include <fmt/format.h>

#include "internal/rego/builtins.h"
#include "internal/rego/parser.h"

namespace varnel::rego {

// An empty path gives the root itself. The returned node belongs to the tree.
const Node* FindNode(const Node& root, const std::vector<std::string>& path) {
  const Node* n = &root;
  for (const auto& p : path) {
    auto it = n->children.find(p);
    if (it == n->children.end()) return nullptr;
    n = it->second.get();
  }
  return n;
}

const RuleSet* FindRuleSet(const Node& root, const std::vector<std::string>& path) {
  const Node* n = FindNode(root, path);
  return n ? n->rules.get() : nullptr;
}

namespace {

// Carries an error out of the nested resolving calls; Compile catches it, so it does not reach
// callers.
struct CompileFailure {
  Error error;
};

// Resolves the names of one module: locals, rules of its package, imports,
// input and data; calls to builtins or functions. Checks what the evaluator
// relies on.
class Resolver {
 public:
  Resolver(const Node& root, const Module& module) : root_(root), module_(module) {}

  // The body comes before the key and value because they may use the locals it declares. Else
  // clauses start again from the arguments alone: a name declared in the main body is not a local
  // in them.
  void ResolveRule(Rule& rule) {
    std::set<std::string> scope;
    for (auto& arg : rule.args) {
      DeclarePattern(arg, scope);
      Resolve(arg, scope);
    }
    std::set<std::string> head_scope = scope;
    ResolveBody(rule.body, scope);
    if (rule.key) Resolve(rule.key, scope);
    if (rule.value) Resolve(rule.value, scope);
    for (auto& clause : rule.elses) {
      std::set<std::string> s = head_scope;
      ResolveBody(clause.body, s);
      if (clause.value) Resolve(clause.value, s);
    }
  }

  void ResolveQuery(TermPtr& t) {
    std::set<std::string> scope;
    Resolve(t, scope);
  }

 private:
  [[noreturn]] void Fail(Pos pos, const std::string& what) {
    throw CompileFailure{
        Error::New(fmt::format("{}:{}:{}: {}", module_.file, pos.line, pos.column, what))};
  }

  void ResolveBody(Body& body, std::set<std::string>& scope) {
    for (auto& lit : body) {
      switch (lit.kind) {
        case LiteralKind::kSome:
          for (const auto& v : lit.vars) scope.insert(v);
          break;
        case LiteralKind::kSomeIn:
          // The collection is resolved before the new names exist, so in `some x in x` the second
          // x has its outer meaning.
          Resolve(lit.expr, scope);
          if (lit.some_key) {
            DeclarePattern(lit.some_key, scope);
            Resolve(lit.some_key, scope);
          }
          DeclarePattern(lit.some_value, scope);
          Resolve(lit.some_value, scope);
          break;
        case LiteralKind::kEvery: {
          // The variables and the body's own are the body's alone.
          Resolve(lit.expr, scope);
          std::set<std::string> inner = scope;
          if (lit.some_key) {
            DeclarePattern(lit.some_key, inner);
            Resolve(lit.some_key, inner);
          }
          DeclarePattern(lit.some_value, inner);
          Resolve(lit.some_value, inner);
          ResolveBody(*lit.body, inner);
          break;
        }
        case LiteralKind::kExpr:
        case LiteralKind::kNot:
          if (lit.expr->kind == TermKind::kAssign) {
            // The order matters. The right side must not see the names being assigned, and the
            // check must run before they are declared, or each target would be found in scope and
            // refused as assigned above.
            Resolve(lit.expr->args[1], scope);
            CheckAssignable(lit.expr->args[0], scope);
            DeclarePattern(lit.expr->args[0], scope);
            Resolve(lit.expr->args[0], scope);
          } else {
            Resolve(lit.expr, scope);
          }
          break;
      }
    }
  }

  // The targets of := are new names.
  void CheckAssignable(const TermPtr& t, const std::set<std::string>& scope) {
    switch (t->kind) {
      case TermKind::kVar:
        if (t->name != "_" && scope.count(t->name)) {
          Fail(t->pos, fmt::format("var {} assigned above", t->name));
        }
        if (t->name == "input" || t->name == "data") {
          Fail(t->pos, fmt::format("cannot assign to {}", t->name));
        }
        return;
      case TermKind::kArray:
        for (const auto& a : t->args) CheckAssignable(a, scope);
        return;
      case TermKind::kObject:
        // In an object pattern the values are the targets; keys declare nothing.
        for (const auto& [k, v] : t->pairs) CheckAssignable(v, scope);
        return;
      case TermKind::kScalar:
        return;
      default:
        Fail(t->pos, "cannot assign to this expression");
    }
  }

  // The variables of a pattern (a variable, or an array or object of
  // patterns) become locals.
  void DeclarePattern(const TermPtr& t, std::set<std::string>& scope) {
    switch (t->kind) {
      case TermKind::kVar:
        if (t->name != "_") scope.insert(t->name);
        return;
      case TermKind::kArray:
        for (const auto& a : t->args) DeclarePattern(a, scope);
        return;
      case TermKind::kObject:
        for (const auto& [k, v] : t->pairs) DeclarePattern(v, scope);
        return;
      default:
        return;
    }
  }

  const Import* FindImport(const std::string& name) const {
    for (const auto& imp : module_.imports) {
      if (imp.alias == name) return &imp;
    }
    return nullptr;
  }

  // What a name that is not a local stands for; false when it is a local.
  bool ResolveGlobal(Term& t, const std::set<std::string>& scope) {
    // Each `_` gets a name of its own, "_$1", "_$2" and so on, so two wildcards in a module never
    // stand for the same variable.
    if (t.name == "_") {
      t.name = fmt::format("_${}", ++wildcards_);
      t.var_class = VarClass::kLocal;
      return false;
    }
    if (scope.count(t.name)) {
      t.var_class = VarClass::kLocal;
      return false;
    }
    std::vector<std::string> path = module_.package;
    path.push_back(t.name);
    // Reached after the scope check and before the imports, so a local hides a rule of the
    // package, and such a rule hides an import of the same name.
    if (const RuleSet* rs = FindRuleSet(root_, path)) {
      if (rs->kind == RuleKind::kFunction) {
        Fail(t.pos, fmt::format("function {} used as a value", t.name));
      }
      t.var_class = VarClass::kRule;
      t.path = std::move(path);
      return true;
    }
    if (const Import* imp = FindImport(t.name)) {
      Pos pos = t.pos;
      // The import's whole term replaces the name, but the position stays that of the use, so that
      // later errors point there.
      t = *imp->ref;
      t.pos = pos;
      return true;
    }
    if (t.name == "input") {
      t.var_class = VarClass::kInput;
      return true;
    }
    if (t.name == "data") {
      t.var_class = VarClass::kData;
      return true;
    }
    t.var_class = VarClass::kLocal;
    return false;
  }

  void Resolve(TermPtr& tp, std::set<std::string>& scope) {
    Term& t = *tp;
    switch (t.kind) {
      case TermKind::kScalar:
        return;
      case TermKind::kVar:
        // A copy, so an import's own term stays as it is.
        tp = std::make_shared<Term>(t);
        ResolveGlobal(*tp, scope);
        return;
      case TermKind::kRef: {
        TermPtr head = t.args[0];
        Resolve(head, scope);
        std::vector<TermPtr> args;
        // With `u` imported for data.lib.users, `u[0]` becomes data.lib.users[0]: one flat
        // reference, not a reference nested as the head of another.
        if (head->kind == TermKind::kRef) {
          // An import stood for a reference: splice it in.
          args = head->args;
        } else {
          args.push_back(head);
        }
        for (size_t i = 1; i < t.args.size(); ++i) {
          TermPtr sel = t.args[i];
          Resolve(sel, scope);
          args.push_back(sel);
        }
        auto copy = std::make_shared<Term>(t);
        copy->args = std::move(args);
        tp = copy;
        return;
      }
      case TermKind::kCall:
        ResolveCall(t);
        for (auto& a : t.args) Resolve(a, scope);
        return;
      case TermKind::kArray:
      case TermKind::kSet:
      case TermKind::kBinary:
      case TermKind::kUnify:
        for (auto& a : t.args) Resolve(a, scope);
        return;
      case TermKind::kAssign:
        // ResolveBody takes apart an assignment that is a whole expression, so one that arrives
        // here is nested in another term. Fail does not return, so control cannot run on into the
        // next case.
        Fail(t.pos, "assignment := is only allowed as a whole expression");
      case TermKind::kObject:
        for (auto& [k, v] : t.pairs) {
          Resolve(k, scope);
          Resolve(v, scope);
        }
        return;
      case TermKind::kArrayCompr:
      case TermKind::kSetCompr:
      case TermKind::kObjectCompr: {
        // A copy, so names declared inside the comprehension end with it. The body goes first
        // because the head uses its locals.
        std::set<std::string> inner = scope;
        ResolveBody(*t.body, inner);
        Resolve(t.head, inner);
        if (t.head2) Resolve(t.head2, inner);
        return;
      }
    }
  }

  void ResolveCall(Term& t) {
    std::vector<std::string> target;
    // Targets are paths below data, without "data" itself. With `l` imported for data.lib, `l.f`
    // gives lib.f, the same target as a call written data.lib.f.
    const Import* imp = FindImport(t.path[0]);
    if (imp && imp->ref->kind == TermKind::kRef &&
        imp->ref->args[0]->var_class == VarClass::kData) {
      for (size_t i = 1; i < imp->ref->args.size(); ++i) {
        target.push_back(imp->ref->args[i]->value.text());
      }
      target.insert(target.end(), t.path.begin() + 1, t.path.end());
    } else if (t.path[0] == "data") {
      target.assign(t.path.begin() + 1, t.path.end());
    } else if (t.path.size() == 1) {
      target = module_.package;
      target.push_back(t.path[0]);
      // With no such rule in the package the target is emptied, and the name is tried as a
      // builtin. A function of the package therefore hides a builtin of the same name.
      if (!FindRuleSet(root_, target)) target.clear();
    }
    if (!target.empty()) {
      const RuleSet* rs = FindRuleSet(root_, target);
      if (!rs || rs->kind != RuleKind::kFunction) {
        Fail(t.pos, fmt::format("undefined function {}", t.name));
      }
      if (rs->arity != t.args.size()) {
        Fail(t.pos, fmt::format("function {} takes {} arguments, given {}", t.name, rs->arity,
                                t.args.size()));
      }
      t.path = target;
      t.builtin = false;
      return;
    }
    const Builtin* b = FindBuiltin(t.name);
    if (!b) Fail(t.pos, fmt::format("unsupported: function {}", t.name));
    // The builtins index their arguments without checks, so a wrong count has to be stopped here.
    if (b->arity != t.args.size()) {
      Fail(t.pos, fmt::format("function {} takes {} arguments, given {}", t.name, b->arity,
                              t.args.size()));
    }
    t.builtin = true;
  }

  const Node& root_;
  const Module& module_;
  int wildcards_ = 0;
};

// Stores a pointer to `rule`, which must outlive the tree; Compile keeps the modules and the tree
// in the same object.
void AddRule(Node& root, const Rule& rule) {
  Node* n = &root;
  std::vector<std::string> path = rule.package;
  path.push_back(rule.name);
  for (const auto& p : path) {
    auto& child = n->children[p];
    if (!child) child = std::make_unique<Node>();
    n = child.get();
  }
  auto fail = [&](const std::string& what) {
    throw CompileFailure{
        Error::New(fmt::format("{}:{}:{}: {}", rule.file, rule.pos.line, rule.pos.column, what))};
  };
  // Catches a rule placed where a package already has rules below it. CheckPackagePlacement covers
  // the opposite order, a package that comes after the rule.
  if (!n->children.empty())
    fail(fmt::format("rule data.{} conflicts with a package", JoinPath(path)));
  RuleKind kind = rule.kind;
  if (!n->rules) {
    n->rules = std::make_unique<RuleSet>();
    n->rules->path = path;
    n->rules->kind = kind;
    // The first rule of a name fixes its kind and number of arguments, so f(x) and f(x, y) in one
    // package conflict.
    n->rules->arity = rule.args.size();
  } else if (n->rules->kind != kind || n->rules->arity != rule.args.size()) {
    fail(fmt::format("conflicting rules data.{} found", JoinPath(path)));
  }
  if (rule.is_default) {
    if (n->rules->default_rule)
      fail(fmt::format("multiple default rules data.{} found", JoinPath(path)));
    n->rules->default_rule = &rule;
  } else {
    n->rules->rules.push_back(&rule);
  }
}

void CheckPackagePlacement(const Node& root, const Module& m) {
  const Node* n = &root;
  for (const auto& p : m.package) {
    auto it = n->children.find(p);
    // No rules have been placed at or below this point yet, so nothing can conflict.
    if (it == n->children.end()) return;
    n = it->second.get();
    if (n->rules) {
      throw CompileFailure{Error::New(
          fmt::format("{}:1:1: package {} conflicts with a rule", m.file, JoinPath(m.package)))};
    }
  }
}

}  // namespace

Result<std::shared_ptr<const Compiled>> Compile(std::string_view query,
                                                const std::vector<SourceFile>& files) {
  auto compiled = std::make_shared<Compiled>();
  compiled->modules.reserve(files.size());
  for (const auto& f : files) {
    auto m = ParseModule(f.name, f.text);
    if (!m) return Fail(m.error());
    compiled->modules.push_back(std::move(*m));
  }
  try {
    // Placement is checked before the module's own rules are added, against what earlier modules
    // put in the tree.
    for (const auto& m : compiled->modules) {
      CheckPackagePlacement(compiled->root, m);
      for (const auto& r : m.rules) AddRule(compiled->root, *r);
    }
    // A second pass, because resolving looks names up in the tree and needs the kind and arity of
    // rules from all modules.
    for (auto& m : compiled->modules) {
      Resolver resolver(compiled->root, m);
      for (auto& r : m.rules) resolver.ResolveRule(*r);
    }
    auto q = ParseQuery(query);
    if (!q) return Fail(q.error());
    compiled->query = *q;
    // The query has no package or imports, so it reaches rules by full paths such as data.a.b, and
    // its errors are reported under the name "query".
    Module query_module;
    query_module.file = "query";
    Resolver resolver(compiled->root, query_module);
    resolver.ResolveQuery(compiled->query);
  } catch (const CompileFailure& f) {
    return Fail(f.error);
  }
  return std::shared_ptr<const Compiled>(std::move(compiled));
}

}  // namespace varnel::rego
