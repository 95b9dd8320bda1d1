/*
 * Evaluates a compiled query against one input by searching for solutions: a step takes an
 * environment of bindings and appends to an output list one entry for each way it can succeed, so
 * an empty list means undefined or failed. Terms yield values paired with environments, while
 * literals and patterns yield environments alone, and a body feeds the environments of one literal
 * into the next. References and calls lead into rules, which run on demand from an empty
 * environment. One evaluator serves one evaluation and carries its step count, nesting depth,
 * current file, rule cache and set of running rules. Errors travel as exceptions and become a
 * failed result at the entry point.
 */
#include "internal/rego/eval.h"

#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "internal/rego/builtins.h"

namespace varnel::rego {
namespace {

struct Binding;
using Env = std::shared_ptr<const Binding>;
// One link of an environment, newest first. Links are shared: several solutions can extend the
// same tail without copying it, so a link must not change while an environment still reaches it.
struct Binding {
  Binding(std::string n, Value v, Env nx, bool hides = false)
      : name(std::move(n)), value(std::move(v)), next(std::move(nx)), hidden(hides) {}
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  // Releases a long chain link by link: a body with many variables must
  // not recurse once per binding when it ends.
  ~Binding() {
    Env n = std::move(next);
    // A count of one means this loop is the sole owner and may take the link apart. A link that
    // something else still holds ends the loop and stays intact for its other owners.
    while (n && n.use_count() == 1) {
      // Detaching the tail before the link is released leaves that link's own destructor with
      // nothing to walk, which keeps the recursion one level deep.
      Env after = std::move(n->next);
      n = std::move(after);
    }
  }

  std::string name;
  Value value;
  // Mutable because links are held through pointers to const, and the destructor must still be
  // able to move the tail out of them.
  mutable Env next;
  bool hidden = false;  // "some name" in an inner scope: unbound again there
};

// The binding of `name`, and how many links the search walked.
const Value* Lookup(const Env& env, const std::string& name, int64_t* walked = nullptr) {
  int64_t n = 0;
  const Value* found = nullptr;
  for (const Binding* b = env.get(); b != nullptr; b = b->next.get()) {
    ++n;
    if (b->name == name) {
      // The nearest link decides, even a hidden one: going on past it would find the outer value
      // that the inner scope has covered. The pointer returned is into the chain and lasts only as
      // long as the link does.
      found = b->hidden ? nullptr : &b->value;
      break;
    }
  }
  if (walked) *walked += n;
  return found;
}

// Puts a new link in front and leaves `env` as it was, so other solutions that share `env` don't
// see the name. An earlier binding of the same name is shadowed, not replaced.
Env Bind(const Env& env, const std::string& name, Value v) {
  return std::make_shared<const Binding>(name, std::move(v), env);
}

// Ends the whole evaluation: nothing inside the evaluator catches it, and Evaluate turns it into a
// failed result. Contrast UnsafeVar, which EvalBody catches and may recover from.
struct Halt {
  Error error;
};

// A variable used before anything bound it; the body may run the literal
// later, after the one that binds it.
struct UnsafeVar {
  Error error;
};

using Sols = std::vector<std::pair<Value, Env>>;
using Envs = std::vector<Env>;

// Keeps references to the compiled modules and the input, so both must outlive it. Cached rule
// values hold because the input and the time stay the same for the evaluator's life.
class Evaluator {
 public:
  Evaluator(const Compiled& c, const Value& input, int64_t now_ns, const EvalLimits& limits)
      : c_(c), input_(input), limits_(limits) {
    ctx_.now_ns = now_ns;
  }

  // Appends to `out` without clearing it, so callers can gather the solutions of several calls in
  // one list. A term that is undefined adds nothing.
  void Eval(const Term& t, const Env& env, Sols& out) {
    Guard guard(this);
    switch (t.kind) {
      case TermKind::kScalar:
        Push(out, t.value, env);
        return;
      case TermKind::kVar:
        EvalVar(t, env, out);
        return;
      case TermKind::kRef:
        EvalRef(t, env, out);
        return;
      case TermKind::kCall:
        EvalCall(t, env, out);
        return;
      case TermKind::kArray:
      case TermKind::kSet:
        EvalCollection(t, env, out);
        return;
      case TermKind::kObject:
        EvalObject(t, env, out);
        return;
      case TermKind::kArrayCompr:
      case TermKind::kSetCompr:
      case TermKind::kObjectCompr:
        EvalComprehension(t, env, out);
        return;
      case TermKind::kBinary:
        EvalBinary(t, env, out);
        return;
      case TermKind::kAssign:
      case TermKind::kUnify: {
        Envs envs;
        EvalUnification(t, env, envs);
        // As a value, a unification is true once for each way it succeeds. A failed one is
        // undefined, not false.
        for (auto& e : envs) Push(out, Value::Bool(true), e);
        return;
      }
    }
  }

  // Literals run in written order, except that one using a variable a
  // later literal binds waits until that literal has run, as the language
  // orders bodies by the variables they bind.
  void EvalBody(const Body& body, const Env& env, Envs& out) {
    // The alternatives alive so far. An empty body leaves this one entry, so it succeeds once with
    // the bindings it was given.
    Envs current{env};
    std::vector<const Literal*> pending;
    pending.reserve(body.size());
    for (const auto& lit : body) pending.push_back(&lit);
    while (!pending.empty()) {
      std::optional<UnsafeVar> first_unsafe;
      bool ran = false;
      for (size_t i = 0; i < pending.size(); ++i) {
        // Made afresh for each attempt: if the literal throws partway through `current`, the
        // solutions it had already added are dropped and the later retry starts clean.
        Envs next;
        try {
          for (const auto& e : current) {
            EvalLiteral(*pending[i], e, next);
            CheckSolutions(next.size());
          }
        } catch (const UnsafeVar& u) {
          // Deferring costs a retry later; charged so that long bodies of
          // deferred literals stay within the budget.
          Step(16);
          // Keeps the error of the earliest waiting literal, which is the one reported if none of
          // them can run.
          if (!first_unsafe) first_unsafe = u;
          continue;
        }
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        current = std::move(next);
        ran = true;
        // Starts again from the first waiting literal, since the new bindings may have freed it.
        // With `x > 1; x = 3`, the first is deferred, the second binds x to 3, and then the first
        // runs and holds.
        break;
      }
      // A pass that ran nothing has thrown for each waiting literal, so `first_unsafe` is set
      // here. Another pass would meet the same bindings and fail the same way.
      if (!ran) throw *first_unsafe;
      // With no alternatives left the body has failed, and the literals still waiting are not run.
      if (current.empty()) return;
    }
    for (auto& e : current) {
      Step();
      out.push_back(std::move(e));
    }
  }

 private:
  // Counts nesting for as long as it lives. Eval, Unify, CallFunction and EvalRuleSet share the
  // one counter, so terms, patterns and rules nested in each other are limited together. With a
  // limit of 100, the 101st nested guard halts.
  struct Guard {
    Evaluator* e;
    explicit Guard(Evaluator* ev) : e(ev) {
      if (++e->depth_ > e->limits_.max_depth) {
        e->HaltWith("evaluation nested too deeply");
      }
    }
    ~Guard() { --e->depth_; }
  };

  [[noreturn]] void HaltWith(const std::string& what) { throw Halt{Error::New(what)}; }
  // The file comes from `file_`, which follows the rule being run, so it must be set before a
  // rule's terms are evaluated or the message names the wrong file.
  Error At(const Pos& pos, const std::string& what) const {
    return Error::New(fmt::format("{}:{}:{}: {}", file_, pos.line, pos.column, what));
  }
  [[noreturn]] void HaltAt(const Pos& pos, const std::string& what) { throw Halt{At(pos, what)}; }

  // Variable lookups walk the bindings; long bodies pay for it.
  const Value* Find(const Env& env, const std::string& name) {
    int64_t walked = 0;
    const Value* v = Lookup(env, name, &walked);
    // Integer division makes short walks free: 15 links cost nothing, 40 links cost 2 steps.
    Step(walked / 16);
    return v;
  }

  // The count runs over the whole evaluation and is never reset. Reaching the limit is allowed;
  // going past it halts.
  void Step(int64_t n = 1) {
    steps_ += n;
    if (steps_ > limits_.max_steps) HaltWith("evaluation exceeded its step limit");
  }

  void CheckSolutions(size_t n) {
    if (n > limits_.max_solutions) HaltWith("evaluation produced too many results at once");
  }

  // Eval's results go in through here, so each one costs a step and the list is checked before it
  // grows.
  void Push(Sols& out, Value v, Env env) {
    Step();
    CheckSolutions(out.size() + 1);
    out.emplace_back(std::move(v), std::move(env));
  }

  void EvalLiteral(const Literal& lit, const Env& env, Envs& out) {
    switch (lit.kind) {
      case LiteralKind::kSome: {
        // Declared names are new here even where an enclosing body bound
        // them.
        Env e = env;
        for (const auto& name : lit.vars) {
          // A name that isn't visible needs no link, as it already reads as unbound. The empty
          // value is never read, because Lookup returns nullptr for a hidden link. With x bound to
          // 1 outside, `some x; x = 2` binds x to 2 here instead of comparing 1 with 2.
          if (Find(e, name)) e = std::make_shared<const Binding>(name, Value(), e, true);
        }
        Step();
        out.push_back(std::move(e));
        return;
      }
      case LiteralKind::kSomeIn:
        EvalSomeIn(lit, env, out);
        return;
      case LiteralKind::kEvery:
        EvalEvery(lit, env, out);
        return;
      case LiteralKind::kExpr:
        EvalExprLiteral(*lit.expr, env, out);
        return;
      case LiteralKind::kNot: {
        // Bindings made under the negation stay in `inner`; on success the original environment
        // goes on unchanged. An unbound variable throws out of here to EvalBody, so the negation
        // waits for the literal that binds it.
        Envs inner;
        EvalExprLiteral(*lit.expr, env, inner);
        if (inner.empty()) {
          Step();
          out.push_back(env);
        }
        return;
      }
    }
  }

  void EvalExprLiteral(const Term& t, const Env& env, Envs& out) {
    // Taken directly to keep just the environments; going through Eval would wrap each in a true
    // value first.
    if (t.kind == TermKind::kAssign || t.kind == TermKind::kUnify) {
      EvalUnification(t, env, out);
      return;
    }
    Sols sols;
    Eval(t, env, sols);
    for (auto& [v, e] : sols) {
      // Only a boolean false fails. Null, zero and an empty string are values like others and let
      // the literal succeed, while an undefined term has left `sols` empty.
      if (v.is_bool() && !v.as_bool()) continue;
      out.push_back(std::move(e));
    }
  }

  void EvalSomeIn(const Literal& lit, const Env& env, Envs& out) {
    Sols colls;
    Eval(*lit.expr, env, colls);
    for (const auto& [coll, e] : colls) {
      // With `some i, x in ["a", "b"]` the first entry gives i = 0, x = "a" and the second i = 1,
      // x = "b". An entry that doesn't fit the patterns is passed over.
      ForEachEntry(coll, [&](const Value& key, const Value& value) {
        Envs after_key{e};
        if (lit.some_key) {
          after_key.clear();
          // Matching as an assignment gives the declared names new bindings even where an outer
          // scope has bound them. The value pattern then starts from each environment the key
          // pattern left.
          Unify(*lit.some_key, key, e, after_key, true);
        }
        for (const auto& e2 : after_key) Unify(*lit.some_value, value, e2, out, true);
      });
    }
  }

  // Succeeds, binding nothing, when the body holds for each entry of the
  // collection (also when there is none).
  void EvalEvery(const Literal& lit, const Env& env, Envs& out) {
    Sols colls;
    Eval(*lit.expr, env, colls);
    for (const auto& [coll, e] : colls) {
      bool all = true;
      ForEachEntry(coll, [&](const Value& key, const Value& value) {
        // ForEachEntry can't be stopped from inside the callback, so the entries after a failure
        // are skipped one by one.
        if (!all) return;
        Envs starts{e};
        if (lit.some_key) {
          starts.clear();
          Unify(*lit.some_key, key, e, starts, true);
        }
        Envs bound;
        for (const auto& s : starts) Unify(*lit.some_value, value, s, bound, true);
        Envs held;
        for (const auto& b : bound) EvalBody(*lit.body, b, held);
        // An entry that doesn't fit the key or value pattern leaves `bound` empty and so fails the
        // literal, just as a failing body does.
        if (held.empty()) all = false;
      });
      if (all) {
        Step();
        // Passes on the environment from before the entries, so the key, the value and the body's
        // variables don't reach later literals.
        out.push_back(e);
      }
    }
  }

  // Keys and values of a collection: indexes of arrays, keys of objects,
  // members of sets (which are their own keys).
  template <typename F>
  void ForEachEntry(const Value& coll, F&& f) {
    if (coll.is_array()) {
      const auto& items = coll.items();
      for (size_t i = 0; i < items.size(); ++i) {
        // Charged per entry before the callback, so walking a large collection costs steps even if
        // no entry matches.
        Step();
        f(Value::Int(static_cast<int64_t>(i)), items[i]);
      }
    } else if (coll.is_set()) {
      for (const auto& item : coll.items()) {
        Step();
        f(item, item);
      }
    } else if (coll.is_object()) {
      for (const auto& [k, v] : coll.members()) {
        Step();
        f(k, v);
      }
    }
  }

  // Whether the term has a variable not yet bound in a place a value can
  // fill (a pattern).
  bool HasUnbound(const Term& t, const Env& env) {
    switch (t.kind) {
      case TermKind::kVar:
        return t.var_class == VarClass::kLocal && Find(env, t.name) == nullptr;
      case TermKind::kArray:
        for (const auto& a : t.args) {
          if (HasUnbound(*a, env)) return true;
        }
        return false;
      case TermKind::kObject:
        for (const auto& [k, v] : t.pairs) {
          // Only the values are looked at, not the keys: Unify evaluates an object pattern's keys,
          // so their variables must be bound already.
          if (HasUnbound(*v, env)) return true;
        }
        return false;
      // Calls, references, operators and the like can't be run backwards to fill a variable. They
      // count as having none unbound and are evaluated, and an unbound variable inside them then
      // throws UnsafeVar.
      default:
        return false;
    }
  }

  // Matches `pattern` against a value: unbound variables take their part of
  // it (with `assign`, every variable does), everything else must equal it.
  void Unify(const Term& pattern, const Value& v, const Env& env, Envs& out, bool assign) {
    Guard guard(this);
    switch (pattern.kind) {
      case TermKind::kVar:
        if (pattern.var_class == VarClass::kLocal) {
          // With `assign` the lookup is skipped, so an existing binding is shadowed instead of
          // compared.
          const Value* bound = assign ? nullptr : Find(env, pattern.name);
          Step();
          if (bound == nullptr) {
            out.push_back(Bind(env, pattern.name, v));
          } else if (*bound == v) {
            out.push_back(env);
          }
          return;
        }
        // Input, data and rule names can't be bound. They are evaluated below and compared with
        // the value.
        break;
      case TermKind::kArray: {
        // A pattern with nothing to bind is built as a plain value and compared whole. Under
        // `assign` it is still taken apart, because its variables must be bound anew even if they
        // have values.
        if (!HasUnbound(pattern, env) && !assign) break;
        if (!v.is_array() || v.items().size() != pattern.args.size()) return;
        Envs current{env};
        for (size_t i = 0; i < pattern.args.size() && !current.empty(); ++i) {
          Envs next;
          // Each item is matched under the bindings left by those before it. In a unification `[x,
          // x]` against `[1, 2]` binds x to 1 and then fails on 2, while `[1, 1]` matches.
          for (const auto& e : current) Unify(*pattern.args[i], v.items()[i], e, next, assign);
          current = std::move(next);
        }
        for (auto& e : current) out.push_back(std::move(e));
        return;
      }
      case TermKind::kObject: {
        if (!HasUnbound(pattern, env) && !assign) break;
        // The sizes must agree, so a pattern can't match part of an object: `{"a": x}` doesn't
        // match `{"a": 1, "b": 2}`.
        if (!v.is_object() || v.members().size() != pattern.pairs.size()) return;
        Envs current{env};
        for (const auto& [kt, vt] : pattern.pairs) {
          Envs next;
          for (const auto& e : current) {
            Sols keys;
            Eval(*kt, e, keys);
            for (const auto& [k, e2] : keys) {
              const Value* member = v.Get(k);
              if (member) Unify(*vt, *member, e2, next, assign);
            }
          }
          current = std::move(next);
          if (current.empty()) return;
        }
        for (auto& e : current) out.push_back(std::move(e));
        return;
      }
      default:
        break;
    }
    // The pattern is evaluated as an ordinary term, which may have several values; each one equal
    // to `v` is a separate success with its own bindings.
    Sols sols;
    Eval(pattern, env, sols);
    for (auto& [pv, e] : sols) {
      if (pv == v) out.push_back(std::move(e));
    }
  }

  void EvalUnification(const Term& t, const Env& env, Envs& out) {
    const Term& lhs = *t.args[0];
    const Term& rhs = *t.args[1];
    bool assign = t.kind == TermKind::kAssign;
    // An assignment evaluates its right side under the old bindings before the left side is bound.
    // For a unification, the side with nothing unbound supplies the value and the other is the
    // pattern.
    if (assign || !HasUnbound(rhs, env)) {
      Sols sols;
      Eval(rhs, env, sols);
      for (const auto& [v, e] : sols) Unify(lhs, v, e, out, assign);
      return;
    }
    // The mirror case: in `3 = x` with x unbound, the left side is the value and x takes 3.
    if (!HasUnbound(lhs, env)) {
      Sols sols;
      Eval(lhs, env, sols);
      for (const auto& [v, e] : sols) Unify(rhs, v, e, out, false);
      return;
    }
    // Both sides are patterns: arrays of the same length unify item by item.
    if (lhs.kind == TermKind::kArray && rhs.kind == TermKind::kArray &&
        lhs.args.size() == rhs.args.size()) {
      Envs current{env};
      for (size_t i = 0; i < lhs.args.size() && !current.empty(); ++i) {
        Envs next;
        // A temporary unification of the two items lets each pair choose its own direction. `[x,
        // 2] = [1, y]` becomes `x = 1`, which binds from the right, and `2 = y`, which binds from
        // the left.
        Term pair;
        pair.kind = TermKind::kUnify;
        pair.pos = t.pos;
        pair.args = {lhs.args[i], rhs.args[i]};
        for (const auto& e : current) EvalUnification(pair, e, next);
        current = std::move(next);
      }
      for (auto& e : current) out.push_back(std::move(e));
      return;
    }
    // Thrown as UnsafeVar, not Halt, since a later literal may bind one of the sides and EvalBody
    // then tries this one again.
    throw UnsafeVar{At(t.pos, "unsafe unification: both sides have unbound variables")};
  }

  void EvalVar(const Term& t, const Env& env, Sols& out) {
    switch (t.var_class) {
      case VarClass::kLocal: {
        const Value* v = Find(env, t.name);
        if (!v) throw UnsafeVar{At(t.pos, fmt::format("var {} is unsafe", t.name))};
        Push(out, *v, env);
        return;
      }
      case VarClass::kInput:
        Push(out, input_, env);
        return;
      case VarClass::kData:
        // Naming `data` as a whole evaluates each rule set reached that isn't a function. Inside
        // such a rule this comes back to the rule itself and halts as recursive.
        Push(out, Materialize(c_.root), env);
        return;
      case VarClass::kRule: {
        const RuleSet* rs = FindRuleSet(c_.root, t.path);
        // `t.path` must name a rule set in the tree. An undefined rule adds nothing, which makes
        // the term around it undefined as well.
        if (auto v = EvalRuleSet(*rs)) Push(out, *v, env);
        return;
      }
    }
  }

  // One step of a reference walk: a position in the data tree or a value.
  struct RefState {
    const Node* node = nullptr;
    Value value;
    Env env;
  };

  void EvalRef(const Term& t, const Env& env, Sols& out) {
    std::vector<RefState> states;
    const Term& head = *t.args[0];
    if (head.kind == TermKind::kVar && head.var_class == VarClass::kData) {
      // Starts at the tree's root without building a value for it, so `data.p.r` evaluates the
      // rule it names and not all the others.
      states.push_back({&c_.root, Value(), env});
    } else if (head.kind == TermKind::kVar && head.var_class == VarClass::kRule) {
      states.push_back({FindNode(c_.root, head.path), Value(), env});
      ResolveNodes(states);
    } else {
      Sols heads;
      Eval(head, env, heads);
      for (auto& [v, e] : heads) states.push_back({nullptr, std::move(v), std::move(e)});
    }
    for (size_t i = 1; i < t.args.size() && !states.empty(); ++i) {
      const Term& sel = *t.args[i];
      std::vector<RefState> next;
      for (const auto& st : states) Select(st, sel, next);
      states = std::move(next);
      // Done after each selector, so the next one meets a rule's value and not its node. For
      // `data.p.r[0]` the walk goes from the root to p, to r, which becomes its value, and then to
      // item 0.
      ResolveNodes(states);
    }
    for (auto& st : states) {
      // The walk ended on a package, so its whole value is built here.
      if (st.node) {
        Push(out, Materialize(*st.node), st.env);
      } else {
        Push(out, std::move(st.value), std::move(st.env));
      }
    }
  }

  // Turns positions at rule sets into their values (dropping undefined ones).
  void ResolveNodes(std::vector<RefState>& states) {
    std::vector<RefState> kept;
    for (auto& st : states) {
      if (st.node && st.node->rules) {
        // A function has no value without arguments, so a reference that lands on one is
        // undefined. This also drops functions when a variable runs over a package's names.
        if (st.node->rules->kind == RuleKind::kFunction) continue;
        auto v = EvalRuleSet(*st.node->rules);
        if (!v) continue;
        kept.push_back({nullptr, std::move(*v), std::move(st.env)});
      } else {
        kept.push_back(std::move(st));
      }
    }
    states = std::move(kept);
  }

  void Select(const RefState& st, const Term& sel, std::vector<RefState>& out) {
    // An unbound selector runs over all the keys: `arr[i]` gives one state per index, with i bound
    // to it. A partly bound pattern keeps the keys that fit. A selector with nothing unbound goes
    // to the direct lookup below.
    if (HasUnbound(sel, st.env)) {
      if (st.node) {
        for (const auto& [name, child] : st.node->children) {
          Envs envs;
          Unify(sel, Value::String(name), st.env, envs, false);
          for (auto& e : envs) out.push_back({child.get(), Value(), std::move(e)});
        }
        return;
      }
      ForEachEntry(st.value, [&](const Value& key, const Value& value) {
        Envs envs;
        Unify(sel, key, st.env, envs, false);
        for (auto& e : envs) out.push_back({nullptr, value, std::move(e)});
      });
      return;
    }
    Sols keys;
    Eval(sel, st.env, keys);
    // The selector may itself have several values, and each that finds something continues the
    // walk. A missing key adds nothing, so the reference is undefined there and no error is
    // raised.
    for (auto& [key, e] : keys) {
      if (st.node) {
        if (!key.is_string()) continue;
        auto it = st.node->children.find(key.text());
        if (it != st.node->children.end()) out.push_back({it->second.get(), Value(), std::move(e)});
        continue;
      }
      const Value& v = st.value;
      if (v.is_object()) {
        if (const Value* m = v.Get(key)) out.push_back({nullptr, *m, std::move(e)});
      } else if (v.is_array()) {
        if (!key.is_number()) continue;
        auto i = NumberToInt64(key.text());
        // In an array of 3 items the indexes 0 to 2 select; -1 and 3 are undefined. The sign is
        // tested first because the cast would turn a negative index into a huge one.
        if (i && *i >= 0 && static_cast<size_t>(*i) < v.items().size()) {
          out.push_back({nullptr, v.items()[*i], std::move(e)});
        }
      } else if (v.is_set()) {
        // A member is its own key, so selecting it gives the member back.
        if (v.Contains(key)) out.push_back({nullptr, key, std::move(e)});
      }
    }
  }

  // The value of a package: its defined rules and its packages.
  Value Materialize(const Node& node) {
    if (node.rules) {
      if (node.rules->kind == RuleKind::kFunction) return Value::Object({});
      auto v = EvalRuleSet(*node.rules);
      return v ? *v : Value::Object({});
    }
    std::vector<Value::Member> members;
    for (const auto& [name, child] : node.children) {
      if (child->rules) {
        if (child->rules->kind == RuleKind::kFunction) continue;
        // An undefined rule leaves its name out of the package's object: with a = 1 and b
        // undefined, the value is `{"a": 1}`.
        if (auto v = EvalRuleSet(*child->rules)) members.emplace_back(Value::String(name), *v);
      } else {
        members.emplace_back(Value::String(name), Materialize(*child));
      }
    }
    return Value::Object(std::move(members));
  }

  // Evaluates each of `terms` in turn, every way each can succeed, and
  // calls `f` with the values of one way and its bindings.
  template <typename F>
  void Product(const std::vector<const Term*>& terms, const Env& env, F&& f) {
    std::vector<std::pair<std::vector<Value>, Env>> states;
    states.emplace_back(std::vector<Value>{}, env);
    states.back().first.reserve(terms.size());
    for (const Term* t : terms) {
      std::vector<std::pair<std::vector<Value>, Env>> next;
      for (auto& [values, e] : states) {
        Sols sols;
        Eval(*t, e, sols);
        for (size_t k = 0; k < sols.size(); ++k) {
          // Each solution extends its own copy of the values so far. The last one takes the
          // original, which isn't needed after that; moving it sooner would leave the others
          // without their earlier values.
          std::vector<Value> vs = k + 1 == sols.size() ? std::move(values) : values;
          vs.push_back(std::move(sols[k].first));
          next.emplace_back(std::move(vs), std::move(sols[k].second));
          CheckSolutions(next.size());
        }
      }
      states = std::move(next);
      if (states.empty()) return;
    }
    for (auto& [values, e] : states) f(values, e);
  }

  // The pointers are borrowed, so the terms must outlive the list.
  static std::vector<const Term*> Raw(const std::vector<TermPtr>& terms) {
    std::vector<const Term*> out;
    out.reserve(terms.size());
    for (const auto& t : terms) out.push_back(t.get());
    return out;
  }

  void EvalCollection(const Term& t, const Env& env, Sols& out) {
    Product(Raw(t.args), env, [&](std::vector<Value>& values, const Env& e) {
      Push(out,
           t.kind == TermKind::kArray ? Value::Array(std::move(values))
                                      : Value::Set(std::move(values)),
           e);
    });
  }

  void EvalObject(const Term& t, const Env& env, Sols& out) {
    std::vector<const Term*> terms;
    for (const auto& [k, v] : t.pairs) {
      terms.push_back(k.get());
      terms.push_back(v.get());
    }
    Product(terms, env, [&](std::vector<Value>& values, const Env& e) {
      std::vector<Value::Member> members;
      // The terms went in as key, value, key, value, so each even index holds a key and the next
      // one its value.
      for (size_t i = 0; i + 1 < values.size(); i += 2) {
        members.emplace_back(std::move(values[i]), std::move(values[i + 1]));
      }
      Push(out, Value::Object(std::move(members)), e);
    });
  }

  // Collects all solutions of the body into one value, so a body without solutions gives an empty
  // collection, not undefined.
  void EvalComprehension(const Term& t, const Env& env, Sols& out) {
    Envs envs;
    EvalBody(*t.body, env, envs);
    std::vector<Value> items;
    std::vector<Value::Member> members;
    for (const auto& e : envs) {
      Sols heads;
      Eval(*t.head, e, heads);
      for (auto& [h, e2] : heads) {
        if (t.kind != TermKind::kObjectCompr) {
          items.push_back(std::move(h));
          continue;
        }
        Sols values;
        Eval(*t.head2, e2, values);
        // The key is copied, not moved, because the value term may have several solutions and each
        // needs it.
        for (auto& [v, e3] : values) members.emplace_back(h, std::move(v));
      }
    }
    switch (t.kind) {
      case TermKind::kArrayCompr:
        // Returned with the outer environment, which keeps the body's variables inside the
        // comprehension.
        Push(out, Value::Array(std::move(items)), env);
        return;
      case TermKind::kSetCompr:
        Push(out, Value::Set(std::move(items)), env);
        return;
      default: {
        // Built from a copy, since KeysUnique needs the full list of members afterwards.
        Value obj = Value::Object(members);
        if (!KeysUnique(obj, members)) HaltAt(t.pos, "object keys must be unique");
        Push(out, std::move(obj), env);
        return;
      }
    }
  }

  // Whether `obj`, made from `members`, kept every member: a key given
  // twice must come with the same value.
  static bool KeysUnique(const Value& obj, const std::vector<Value::Member>& members) {
    for (const auto& [k, v] : members) {
      if (!(*obj.Get(k) == v)) return false;
    }
    return true;
  }

  // Returns nothing where the operator has no meaning for the operands, which makes the expression
  // undefined instead of halting. Comparisons accept two values of any kinds.
  std::optional<Value> Apply(const std::string& op, const Value& a, const Value& b) {
    if (op == "==") return Value::Bool(a == b);
    if (op == "!=") return Value::Bool(!(a == b));
    if (op == "<") return Value::Bool(Compare(a, b) < 0);
    if (op == "<=") return Value::Bool(Compare(a, b) <= 0);
    if (op == ">") return Value::Bool(Compare(a, b) > 0);
    if (op == ">=") return Value::Bool(Compare(a, b) >= 0);
    if (op == "in") {
      if (b.is_set()) return Value::Bool(b.Contains(a));
      if (b.is_array()) {
        for (const auto& item : b.items()) {
          Step();
          if (item == a) return Value::Bool(true);
        }
        return Value::Bool(false);
      }
      if (b.is_object()) {
        // Membership in an object is about its values, not its keys: `1 in {"a": 1}` is true and
        // `"a" in {"a": 1}` is false.
        for (const auto& [k, v] : b.members()) {
          Step();
          if (v == a) return Value::Bool(true);
        }
        return Value::Bool(false);
      }
      return Value::Bool(false);
    }
    // Must come before the number test, because `-` serves both sets and numbers.
    if (a.is_set() && b.is_set() && (op == "|" || op == "&" || op == "-")) {
      std::vector<Value> items;
      if (op == "|") {
        items = a.items();
        items.insert(items.end(), b.items().begin(), b.items().end());
      } else {
        for (const auto& item : a.items()) {
          // One test serves both operators: `&` keeps items that `b` contains, `-` those it
          // doesn't. For `{1, 2} - {2}`, item 1 gives false == false and stays, and item 2 gives
          // true == false and goes.
          if (b.Contains(item) == (op == "&")) items.push_back(item);
        }
      }
      Step(static_cast<int64_t>(items.size()));
      return Value::Set(std::move(items));
    }
    if (!a.is_number() || !b.is_number()) return std::nullopt;
    ArithOp aop = op == "+"   ? ArithOp::kAdd
                  : op == "-" ? ArithOp::kSub
                  : op == "*" ? ArithOp::kMul
                  : op == "/" ? ArithOp::kDiv
                              : ArithOp::kRem;
    // The choice above falls through to the remainder for an operator it doesn't know, so unknown
    // ones have to be turned away before Arith is called.
    if (op != "+" && op != "-" && op != "*" && op != "/" && op != "%") return std::nullopt;
    auto r = Arith(aop, a.text(), b.text());
    if (!r) return std::nullopt;
    return Value::Number(std::move(*r));
  }

  void EvalBinary(const Term& t, const Env& env, Sols& out) {
    Product({t.args[0].get(), t.args[1].get()}, env, [&](std::vector<Value>& v, const Env& e) {
      if (auto r = Apply(t.name, v[0], v[1])) Push(out, std::move(*r), e);
    });
  }

  void EvalCall(const Term& t, const Env& env, Sols& out) {
    Product(Raw(t.args), env, [&](std::vector<Value>& args, const Env& e) {
      if (t.builtin) {
        const Builtin* b = FindBuiltin(t.name);
        auto r = b->fn(ctx_, args);
        // A builtin that gives no result makes the call undefined for these arguments; the other
        // argument combinations still run.
        if (!r) return;
        // Large results are charged by size: a string of 1600 bytes costs 100 steps, an array one
        // step per item.
        if (r->is_string()) Step(static_cast<int64_t>(r->text().size() / 16));
        if (r->is_array()) Step(static_cast<int64_t>(r->items().size()));
        Push(out, std::move(*r), e);
        return;
      }
      const RuleSet* rs = FindRuleSet(c_.root, t.path);
      if (auto r = CallFunction(*rs, args)) Push(out, std::move(*r), e);
    });
  }

  // Values a rule definition gives: its first clause (the rule, then each
  // else) whose body succeeds, every way it succeeds.
  void DefinitionValues(const Rule& rule, const Envs& starts, std::vector<Value>& values) {
    auto clause = [&](const Body& body, const TermPtr& value) {
      Envs envs;
      for (const auto& start : starts) EvalBody(body, start, envs);
      for (const auto& e : envs) {
        if (!value) {
          values.push_back(Value::Bool(true));
          continue;
        }
        Sols sols;
        Eval(*value, e, sols);
        for (auto& [v, e2] : sols) values.push_back(std::move(v));
      }
      // Reports whether the body held, not whether it gave a value. If the body holds but its
      // value is undefined, the else clauses are still not tried.
      return !envs.empty();
    };
    if (clause(rule.body, rule.value)) return;
    for (const auto& e : rule.elses) {
      if (clause(e.body, e.value)) return;
    }
  }

  struct RuleScope {
    Evaluator* ev;
    const RuleSet* rs;
    std::string saved_file;
    RuleScope(Evaluator* e, const RuleSet& r) : ev(e), rs(&r), saved_file(e->file_) {
      // Tested before the insert: a constructor that throws runs no destructor, so the entry
      // belonging to the outer scope stays for that scope to erase. The test goes by rule set
      // alone, so a function that calls itself halts whatever the arguments.
      if (ev->active_.count(rs)) {
        ev->HaltWith(fmt::format("rule data.{} is recursive", JoinPath(rs->path)));
      }
      ev->active_.insert(rs);
    }
    ~RuleScope() {
      ev->active_.erase(rs);
      // Gives the caller its file name back, so that positions in its later errors are right.
      ev->file_ = saved_file;
    }
  };

  // The one value the definitions of a rule or a function agree on.
  std::optional<Value> Single(const std::vector<Value>& values, const RuleSet& rs) {
    if (values.empty()) return std::nullopt;
    for (const auto& v : values) {
      if (v == values[0]) continue;
      if (rs.kind == RuleKind::kFunction) {
        HaltWith(fmt::format("function data.{} produced conflicting outputs for the same inputs",
                             JoinPath(rs.path)));
      }
      HaltWith(
          fmt::format("complete rule data.{} produced conflicting outputs", JoinPath(rs.path)));
    }
    return values[0];
  }

  // Not cached, as the result depends on the arguments. All definitions are tried, and those whose
  // parameters match must agree on the value.
  std::optional<Value> CallFunction(const RuleSet& rs, const std::vector<Value>& args) {
    Guard guard(this);
    RuleScope scope(this, rs);
    std::vector<Value> values;
    for (const Rule* rule : rs.rules) {
      file_ = rule->file;
      // One start with no bindings at all, so the body can't see the caller's variables.
      Envs starts{Env()};
      for (size_t i = 0; i < args.size() && !starts.empty(); ++i) {
        Envs next;
        // Parameters are patterns: a variable takes the argument, a constant must equal it, and a
        // name used twice needs equal arguments. A definition that doesn't match is skipped. The
        // call must not pass more arguments than the definition has parameters.
        for (const auto& e : starts) Unify(*rule->args[i], args[i], e, next, false);
        starts = std::move(next);
      }
      if (!starts.empty()) DefinitionValues(*rule, starts, values);
    }
    return Single(values, rs);
  }

  std::optional<Value> EvalRuleSet(const RuleSet& rs) {
    // An undefined result is cached too, as an empty optional, so a rule set that finished once
    // isn't run again in this evaluation.
    if (auto it = cache_.find(&rs); it != cache_.end()) return it->second;
    Guard guard(this);
    std::optional<Value> result;
    {
      RuleScope scope(this, rs);
      result = ComputeRuleSet(rs);
    }
    cache_[&rs] = result;
    return result;
  }

  std::optional<Value> ComputeRuleSet(const RuleSet& rs) {
    switch (rs.kind) {
      case RuleKind::kFunction:
        return std::nullopt;
      case RuleKind::kComplete: {
        std::vector<Value> values;
        for (const Rule* rule : rs.rules) {
          file_ = rule->file;
          DefinitionValues(*rule, {Env()}, values);
        }
        // The default applies only when no definition gave a value, and so never conflicts with
        // one.
        if (values.empty() && rs.default_rule) {
          file_ = rs.default_rule->file;
          Sols sols;
          Eval(*rs.default_rule->value, Env(), sols);
          if (!sols.empty()) return sols[0].first;
          return std::nullopt;
        }
        return Single(values, rs);
      }
      case RuleKind::kPartialSet: {
        std::vector<Value> items;
        for (const Rule* rule : rs.rules) {
          file_ = rule->file;
          Envs envs;
          EvalBody(rule->body, Env(), envs);
          for (const auto& e : envs) {
            Sols keys;
            Eval(*rule->key, e, keys);
            for (auto& [k, e2] : keys) items.push_back(std::move(k));
          }
        }
        // Without solutions this is an empty set, not undefined; partial objects likewise become
        // an empty object.
        return Value::Set(std::move(items));
      }
      case RuleKind::kPartialObject: {
        std::vector<Value::Member> members;
        for (const Rule* rule : rs.rules) {
          file_ = rule->file;
          Envs envs;
          EvalBody(rule->body, Env(), envs);
          for (const auto& e : envs) {
            Sols keys;
            Eval(*rule->key, e, keys);
            for (auto& [k, e2] : keys) {
              Sols values;
              Eval(*rule->value, e2, values);
              // The key is copied because several values may follow from it; differing ones are
              // caught by the check below.
              for (auto& [v, e3] : values) members.emplace_back(k, std::move(v));
            }
          }
        }
        Value obj = Value::Object(members);
        if (!KeysUnique(obj, members)) {
          HaltWith(fmt::format("object keys must be unique in data.{}", JoinPath(rs.path)));
        }
        return obj;
      }
    }
    return std::nullopt;
  }

  const Compiled& c_;
  const Value& input_;
  EvalLimits limits_;
  BuiltinContext ctx_;
  // Shared by the query and the rules it reaches, so the limit covers the evaluation as a whole.
  int64_t steps_ = 0;
  int depth_ = 0;
  // Stands in for a file name in errors from the query itself, until a rule sets its own.
  std::string file_ = "query";
  // Keyed by address, which works because the compiled tree stays unchanged during evaluation.
  std::map<const RuleSet*, std::optional<Value>> cache_;
  // Rule sets and functions now running, from the outermost to the innermost; RuleScope adds and
  // removes them.
  std::set<const RuleSet*> active_;
};

// Lists the query's variables in order of first appearance, each once, leaving out names that
// start with `_$`. Comprehension heads and bodies aren't walked, so variables found only there
// aren't reported.
void CollectVars(const Term& t, std::vector<std::string>& out) {
  if (t.kind == TermKind::kVar && t.var_class == VarClass::kLocal && !t.name.starts_with("_$")) {
    for (const auto& n : out) {
      if (n == t.name) return;
    }
    out.push_back(t.name);
  }
  for (const auto& a : t.args) CollectVars(*a, out);
  for (const auto& [k, v] : t.pairs) {
    CollectVars(*k, out);
    CollectVars(*v, out);
  }
}

}  // namespace

// No solutions is a success with an empty list; a failed result means the evaluation halted or a
// variable stayed unbound. For `x = 1` there is one result, with the expression true and x bound
// to 1.
Result<std::vector<QueryResult>> Evaluate(const Compiled& compiled, const Value& input,
                                          int64_t now_ns, const EvalLimits& limits) {
  Evaluator ev(compiled, input, now_ns, limits);
  std::vector<std::string> vars;
  CollectVars(*compiled.query, vars);
  try {
    Body body;
    Literal lit;
    lit.expr = compiled.query;
    body.push_back(lit);
    // The expression's own value, as well as the ways it succeeds.
    Sols sols;
    if (lit.expr->kind == TermKind::kAssign || lit.expr->kind == TermKind::kUnify) {
      Envs envs;
      ev.EvalBody(body, Env(), envs);
      for (auto& e : envs) sols.emplace_back(Value::Bool(true), e);
    } else {
      // A false value is a result of its own here, for the caller to judge.
      ev.Eval(*lit.expr, Env(), sols);
    }
    std::vector<QueryResult> results;
    for (const auto& [v, e] : sols) {
      QueryResult r;
      r.expressions.push_back(v);
      for (const auto& name : vars) {
        // A variable without a visible binding in this solution is left out of the result.
        if (const Value* b = Lookup(e, name)) r.bindings.emplace_back(name, *b);
      }
      results.push_back(std::move(r));
    }
    return results;
  } catch (const Halt& h) {
    return Fail(h.error);
  } catch (const UnsafeVar& u) {
    return Fail(u.error);
  }
}

}  // namespace varnel::rego
