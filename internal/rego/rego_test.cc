/*
 * Runs small policies through the interpreter and compares each outcome as text. A table row goes
 * from RunCases through Allow to Query, which prepares the modules, parses the JSON input,
 * evaluates, and turns a value, an undefined outcome or an error into one string. Where a wanted
 * error is given in full, it also fixes the wording and the line and column reported, so changing
 * a message or a token's position changes these tests. Tests that need several modules, another
 * query or their own limits call Query directly, and the last test uses PreparedQuery itself to
 * look at results and bindings.
 */
#include "internal/rego/rego.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/json/json.h"

namespace varnel::rego {
namespace {

// The instant 2023-11-14T22:13:20Z in nanoseconds since 1970; int64_t reaches about 9.2 * 10^18,
// so it fits. Being fixed, it keeps rows that use time.now_ns independent of the day the tests
// run.
constexpr int64_t kNow = 1'700'000'000'000'000'000;

// The value of `query` over the modules (named policy.rego, policy2.rego, ...)
// for the input: its policy-language text, "undefined", or "error: <message>".
std::string Query(const std::string& query, const std::vector<std::string>& modules,
                  const std::string& input = "{}", const EvalLimits& limits = {}) {
  std::vector<SourceFile> files;
  for (size_t i = 0; i < modules.size(); ++i) {
    // The first name carries no number and index 1 gives policy2.rego, so the numbering has no
    // policy1.rego. Wanted error texts contain these names.
    std::string name = i == 0 ? "policy.rego" : "policy" + std::to_string(i + 1) + ".rego";
    files.push_back({name, modules[i]});
  }
  auto prepared = PreparedQuery::Prepare(query, files);
  // Preparation and evaluation errors get the same prefix, so a wanted string does not say which
  // stage failed. Preparation comes before the input is parsed, so a bad policy is reported even
  // if the input is bad too.
  if (!prepared) return "error: " + prepared.error().message();
  auto json = ParseJson(input);
  // The different prefix keeps a typo in a test's JSON from passing for an error of the
  // interpreter.
  if (!json) return "bad test input: " + json.error().message();
  auto results = prepared->Eval(FromJson(*json), kNow, limits);
  if (!results) return "error: " + results.error().message();
  // No results means undefined, which differs from a result whose value is false: that one comes
  // out as "false". A policy string with the text undefined would be printed in quotes, so it
  // cannot be mistaken for this either.
  if (results->empty()) return "undefined";
  std::string out;
  for (const auto& r : *results) {
    // Several results are joined in the order Eval gives them. Without this, a query that succeeds
    // twice could look like one with a single, longer value.
    if (!out.empty()) out += " | ";
    // at() throws if a result has no expression, so a broken result fails the test instead of
    // reading out of bounds.
    out += ToRegoText(r.expressions.at(0));
  }
  return out;
}

// The query is fixed, so a policy must use package signature and define allow to give a value; a
// row without either wants "undefined". The default limits apply here, and a test that needs
// others calls Query.
std::string Allow(const std::string& policy, const std::string& input = "{}") {
  return Query("data.signature.allow", {policy}, input);
}

// Rows are filled by position and the four fields have one type, so swapped strings still compile;
// keep the order name, policy, input, want. The pointers are not owned. The rows use string
// literals, which live as long as the program.
struct Case {
  const char* name;
  const char* policy;
  const char* input;
  // The exact text Query must return. Values are in policy syntax, so a string keeps its quotes:
  // the value yes is wanted as "yes" with the quotes, while the outcome undefined has none.
  const char* want;
};

void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch. The name and policy are printed because
    // all rows share this source line, which alone would not show which one failed.
    EXPECT_EQ(Allow(c.policy, c.input), c.want) << c.name << "\n" << c.policy;
  }
}

// Undefined and false are kept apart: with x = 2 the body input.x == 1 fails and allow is
// undefined, while adding a default turns the same case into false. Two definitions of a complete
// rule may both be tried, but if both succeed with different values, here 1 and 2, the outcome is
// an error and not the first value.
TEST(RegoTest, RulesAndUndefined) {
  // An else chain stops at its first success: with only b given, the first body fails, the second
  // gives 2, and the third is not used although its body is true. An else with no value of its own
  // gives true, even after a head that says false. In the mutual recursion row allow calls a, a
  // calls b and b calls a again, so the error names a, the rule that is re-entered, and not allow,
  // where evaluation began.
  RunCases({
      {"body true", "package signature\nallow { true }", "{}", "true"},
      {"constant", "package signature\nallow = true", "{}", "true"},
      {"false value", "package signature\nallow = false", "{}", "false"},
      {"no allow rule", "package signature\ndeny { true }", "{}", "undefined"},
      {"other package", "package other\nallow { true }", "{}", "undefined"},
      {"body fails", "package signature\nallow { input.x == 1 }", R"({"x":2})", "undefined"},
      {"missing member is undefined", "package signature\nallow { input.nope.deeper }", "{}",
       "undefined"},
      {"default used", "package signature\ndefault allow = false\nallow { input.x == 1 }",
       R"({"x":2})", "false"},
      {"default overridden", "package signature\ndefault allow = false\nallow { input.x == 1 }",
       R"({"x":1})", "true"},
      {"several definitions, one succeeds",
       "package signature\nallow { input.a }\nallow { input.b }", R"({"b":true})", "true"},
      {"conflicting complete values", "package signature\nallow = 1 { true }\nallow = 2 { true }",
       "{}", "error: complete rule data.signature.allow produced conflicting outputs"},
      {"value from body", "package signature\nallow = x { x := input.v }", R"({"v":"yes"})",
       R"("yes")"},
      {"else chain",
       "package signature\nallow = 1 { input.a } else = 2 { input.b } else = 3 { true }",
       R"({"b":true})", "2"},
      {"else without value is true", "package signature\nallow = false { input.a } else { true }",
       "{}", "true"},
      {"false literal fails the body", "package signature\nallow { false }", "{}", "undefined"},
      {"rule refers to rule", "package signature\nallow { ok }\nok { input.v > 2 }", R"({"v":3})",
       "true"},
      {"recursion is an error", "package signature\nallow { allow }", "{}",
       "error: rule data.signature.allow is recursive"},
      {"mutual recursion is an error", "package signature\nallow { a }\na { b }\nb { a }", "{}",
       "error: rule data.signature.a is recursive"},
  });
}

TEST(RegoTest, OperatorsAndNumbers) {
  // Unification works in both directions at once: [x, 1] = [2, y] binds x to 2 and y to 1, giving
  // [2, 1]. Literals need not be written in the order they can run: the sprintf row uses n two
  // lines before n is bound, and a comprehension or a not waits in the same way. A variable that
  // nothing binds is an error at its own position: in "allow { count(x) > 0 }" the x stands at
  // column 15. The arithmetic row is 9 - 2 + 3 = 10.
  RunCases({
      {"unify binds", "package signature\nallow { x = input.v; x == 3 }", R"({"v":3})", "true"},
      {"unify both ways", "package signature\nallow { input.v = x; x == 3 }", R"({"v":3})", "true"},
      {"array pattern", "package signature\nallow { [a, b] = input.p; a < b }", R"({"p":[1,2]})",
       "true"},
      {"patterns on both sides", "package signature\nallow = [x, y] { [x, 1] = [2, y] }", "{}",
       "[2, 1]"},
      {"array pattern wrong length", "package signature\nallow { [a, b] = input.p }",
       R"({"p":[1,2,3]})", "undefined"},
      {"object pattern", "package signature\nallow { {\"k\": v} = input.o; v == \"x\" }",
       R"({"o":{"k":"x"}})", "true"},
      {"not equal", "package signature\nallow { input.a != input.b }", R"({"a":1,"b":2})", "true"},
      {"comparisons",
       "package signature\nallow { 1 < 2; 2 <= 2; 3 > 2; 3 >= 3; \"a\" < \"b\"; null < false }",
       "{}", "true"},
      {"exact big numbers equal", "package signature\nallow { input.n == 12345678901234567890 }",
       R"({"n":12345678901234567890})", "true"},
      {"exact big numbers differ", "package signature\nallow { input.n == 12345678901234567891 }",
       R"({"n":12345678901234567890})", "undefined"},
      {"big number prints exactly", "package signature\nallow = input.n",
       R"({"n":12345678901234567890})", "12345678901234567890"},
      {"number text kept", "package signature\nallow = input.n", R"({"n":1.50})", "1.50"},
      {"big integer arithmetic is exact", "package signature\nallow = input.n * 10 + 1",
       R"({"n":12345678901234567890})", "123456789012345678901"},
      {"1.0 equals 1", "package signature\nallow { input.n == 1 }", R"({"n":1.0})", "true"},
      {"arithmetic", "package signature\nallow = (1 + 2) * 3 - 8 / 4 + 7 % 4", "{}", "10"},
      {"precedence", "package signature\nallow = 1 + 2 * 3", "{}", "7"},
      {"negative", "package signature\nallow = -input.n", R"({"n":4})", "-4"},
      {"division by zero is undefined", "package signature\nallow = 1 / 0", "{}", "undefined"},
      {"arithmetic on a string is undefined", "package signature\nallow = \"a\" + 1", "{}",
       "undefined"},
      {"set union, intersection, difference",
       "package signature\nallow = [({1, 2} | {3}), {1, 2} & {2, 3}, {1, 2} - {1}]", "{}",
       "[{1, 2, 3}, {2}, {2}]"},
      {"operator continues inside parentheses across lines",
       "package signature\nallow = x {\n  x := (1 +\n    2)\n}", "{}", "3"},
      {"assigned twice is an error", "package signature\nallow { x := 1; x := 2 }", "{}",
       "error: policy.rego:2:17: var x assigned above"},
      {"unbound variable is an error", "package signature\nallow { count(x) > 0 }", "{}",
       "error: policy.rego:2:15: var x is unsafe"},
      {"a literal waits for the one binding its variable",
       "package signature\nallow = msg {\n  msg := sprintf(\"n=%v\", [n])\n  n > 1\n  n := "
       "input.n\n}",
       R"({"n":2})", R"("n=2")"},
      {"a comprehension waits for an outer variable",
       "package signature\nallow = xs { xs := [x | x := input.a[_]; x > lo]; lo := 1 }",
       R"({"a":[1,2,3]})", "[2, 3]"},
      {"not waits too", "package signature\nallow { not x == 1; x := input.v }", R"({"v":2})",
       "true"},
      {"unsafe in a head", "package signature\nallow = y { true }", "{}",
       "error: policy.rego:2:9: var y is unsafe"},
  });
}

// A reference with an unbound variable tries each key, while a bound one is a plain lookup. A
// variable shared by two references joins them: a has the keys p and q, b has only q, so x can
// only be q. Iterating a set with s[x] gives the elements themselves, since a set has no indexes.
TEST(RegoTest, IterationNotAndSome) {
  // The comprehension row shows scoping: the outer i is 1, the place of the 1 in a, but the inner
  // "some i" is a new variable, so all three elements of b are collected. Were i shared, the
  // result would be ["y"]. In the shadowing row the rule i is 9, yet the declared i takes the
  // index 1. A not succeeds when its expression is undefined as well as when it is false, which is
  // what lets "not any_bad" say that every element passes.
  RunCases({
      {"any element matches", "package signature\nallow { input.subjects[_].name == \"b\" }",
       R"({"subjects":[{"name":"a"},{"name":"b"}]})", "true"},
      {"no element matches", "package signature\nallow { input.subjects[_].name == \"c\" }",
       R"({"subjects":[{"name":"a"},{"name":"b"}]})", "undefined"},
      {"index variable", "package signature\nallow = i { input.xs[i] == \"z\" }",
       R"({"xs":["x","y","z"]})", "2"},
      {"object keys", "package signature\nallow = k { input.o[k] == 2 }", R"({"o":{"a":1,"b":2}})",
       R"("b")"},
      {"bound index looks up", "package signature\nallow { i := 1; input.xs[i] == \"y\" }",
       R"({"xs":["x","y"]})", "true"},
      {"same variable joins two refs", "package signature\nallow = x { input.a[x]; input.b[x] }",
       R"({"a":{"p":1,"q":1},"b":{"q":1}})", R"("q")"},
      {"not", "package signature\nallow { not input.deny }", "{}", "true"},
      {"not of a true expression", "package signature\nallow { not input.deny }",
       R"({"deny":true})", "undefined"},
      {"not of false", "package signature\nallow { not input.deny }", R"({"deny":false})", "true"},
      {"not with iteration: none matches",
       "package signature\nallow { not bad }\nbad { input.xs[_] == 0 }", R"({"xs":[1,2]})", "true"},
      {"some declares", "package signature\nallow { some i; input.xs[i] == 5 }", R"({"xs":[5]})",
       "true"},
      {"some shadows a rule name",
       "package signature\nallow = i { some i; input.xs[i] == 5 }\ni = 9", R"({"xs":[0,5]})", "1"},
      {"some in a comprehension declares a new variable",
       "package signature\nallow = xs { some i; input.a[i] == 1; xs := [j | some i; j := "
       "input.b[i]] }",
       R"({"a":[0,1],"b":["x","y","z"]})", R"(["x", "y", "z"])"},
      {"every element (double negation)",
       "package signature\nallow { not any_bad }\nany_bad { x := input.xs[_]; x < 0 }",
       R"({"xs":[1,2,3]})", "true"},
      {"set iteration", "package signature\nallow { s := {1, 2, 3}; s[x]; x > 2 }", "{}", "true"},
      {"string index is undefined", "package signature\nallow { input.s[0] }", R"({"s":"abc"})",
       "undefined"},
  });
}

// The keywords take effect through their imports: without one, "if" and "in" are ordinary names,
// and the parser stops at them, at columns 7 and 16 of the last two rows. Importing contains does
// not take away the builtin of that name, so contains("abc", "b") is still a call.
TEST(RegoTest, FutureKeywordIn) {
  const std::string header = "package signature\nimport future.keywords.in\n";
  // Membership in an object looks at the values, not the keys: "v" is in {"k": "v"}. An every over
  // an empty collection holds, even with a body such as k == v. Its variables end with it, so a
  // head that uses x afterwards is unsafe. In the row with else, f(2) fails x == 1 and falls
  // through to "other". An if with a single literal ends at the line break, so "other = 2" starts
  // a new rule.
  RunCases({
      {"membership in array", "package signature\nimport future.keywords.in\nallow { 2 in [1, 2] }",
       "{}", "true"},
      {"membership fails", "package signature\nimport future.keywords.in\nallow { 3 in [1, 2] }",
       "{}", "undefined"},
      {"membership in set and object values",
       "package signature\nimport future.keywords.in\nallow { 1 in {1}; \"v\" in {\"k\": \"v\"} }",
       "{}", "true"},
      {"some in",
       "package signature\nimport future.keywords.in\nallow = x { some x in input.xs; x > 1 }",
       R"({"xs":[0,5]})", "5"},
      {"some key, value in",
       "package signature\nimport future.keywords.in\nallow = k { some k, v in input.o; v == 2 }",
       R"({"o":{"a":1,"b":2}})", R"("b")"},
      {"some with wildcard key",
       "package signature\nimport future.keywords.in\nallow = v { some _, v in {\"a\": 7} }", "{}",
       "7"},
      {"some with an array pattern",
       "package signature\nimport future.keywords.in\nallow = b { some [a, b] in input.pairs; a == 2 }",
       R"({"pairs":[[1,"x"],[2,"y"]]})", R"("y")"},
      {"all future keywords also give in",
       "package signature\nimport future.keywords\nallow { 1 in input.xs }", R"({"xs":[1]})",
       "true"},
      {"if with braces", "package signature\nimport future.keywords.if\nallow if { input.x == 1 }",
       R"({"x":1})", "true"},
      {"if with one literal",
       "package signature\nimport future.keywords.if\nallow if input.x == 1\nother = 2",
       R"({"x":1})", "true"},
      {"if on values, functions and else",
       "package signature\nimport future.keywords.if\n"
       "allow := f(input.x)\nf(x) := \"one\" if x == 1\nelse := \"other\" if true",
       R"({"x":2})", R"("other")"},
      {"contains",
       "package signature\nimport future.keywords.contains\nimport future.keywords.if\n"
       "allow := names\nnames contains n if { n := input.xs[_] }\nnames contains \"fixed\"",
       R"({"xs":["b"]})", R"({"b", "fixed"})"},
      {"contains keyword keeps the builtin",
       "package signature\nimport future.keywords\nallow if contains(\"abc\", \"b\")", "{}",
       "true"},
      {"every holds",
       "package signature\nimport future.keywords.every\n"
       "allow { every s in input.subjects { startswith(s.name, \"img\") } }",
       R"({"subjects":[{"name":"img1"},{"name":"img2"}]})", "true"},
      {"every fails on one",
       "package signature\nimport future.keywords.every\n"
       "allow { every s in input.subjects { startswith(s.name, \"img\") } }",
       R"({"subjects":[{"name":"img1"},{"name":"x"}]})", "undefined"},
      {"every over nothing holds",
       "package signature\nimport future.keywords\nallow if { every k, v in input.o { k == v } }",
       R"({"o":{}})", "true"},
      {"every with key and outer variable",
       "package signature\nimport future.keywords\n"
       "allow if { lo := 1; every k, v in input.o { v > lo; k != \"z\" } }",
       R"({"o":{"a":2,"b":3}})", "true"},
      {"every binds nothing outside",
       "package signature\nimport future.keywords\nallow = x if { every x in [1] { x == 1 } }",
       "{}", "error: policy.rego:3:9: var x is unsafe"},
      {"without the import, if is a name", "package signature\nallow if { true }", "{}",
       "error: policy.rego:2:7: unexpected \"if\""},
      {"without the import, in is a name", "package signature\nallow { some x in input.xs }", "{}",
       "error: policy.rego:2:16: unexpected \"in\""},
  });
}

// Partial rules collect every success and are defined even when there is none: over an empty xs,
// count(names) is 0, where a complete rule would be undefined. Set members are merged, so the
// names b, a, b give {"a", "b"}. A function, by contrast, is undefined when none of its
// definitions fits the arguments, as is_admin("bob") shows.
TEST(RegoTest, PartialRulesFunctionsAndComprehensions) {
  // A repeated object key is an error only when its values differ: two elements that both give
  // "k": 1 make one entry, while 1 and 2 conflict. The comprehension's error points at its opening
  // brace, column 9; the partial rule's error names the rule instead. A parameter may be a
  // literal, so f(1) takes the first definition and f(2) the second. The empty set prints as
  // set(), because {} is the empty object.
  RunCases({
      {"partial set", "package signature\nallow = names\nnames[n] { n := input.xs[_].name }",
       R"({"xs":[{"name":"b"},{"name":"a"},{"name":"b"}]})", R"({"a", "b"})"},
      {"partial set lookup",
       "package signature\nallow { names[\"a\"] }\nnames[n] { n := input.xs[_] }",
       R"({"xs":["a"]})", "true"},
      {"partial set empty is defined",
       "package signature\nallow = count(names)\nnames[n] { n := input.xs[_] }", R"({"xs":[]})",
       "0"},
      {"partial object",
       "package signature\nallow = m\nm[k] = v { some k; v := input.o[k]; v > 1 }",
       R"({"o":{"a":1,"b":2,"c":3}})", R"({"b": 2, "c": 3})"},
      {"object comprehension conflict", "package signature\nallow = {\"k\": v | v := input.xs[_]}",
       R"({"xs":[1,2]})", "error: policy.rego:2:9: object keys must be unique"},
      {"object comprehension repeats agree", "package signature\nallow = {\"k\": 1 | input.xs[_]}",
       R"({"xs":[1,2]})", R"({"k": 1})"},
      {"partial object conflict", "package signature\nallow = m\nm[\"k\"] = v { v := input.xs[_] }",
       R"({"xs":[1,2]})", "error: object keys must be unique in data.signature.m"},
      {"function", "package signature\nallow = double(21)\ndouble(x) = y { y := x * 2 }", "{}",
       "42"},
      {"function with body only",
       "package signature\nallow { is_admin(input.user) }\nis_admin(u) { u == \"root\" }",
       R"({"user":"root"})", "true"},
      {"function undefined for input",
       "package signature\nallow { is_admin(input.user) }\nis_admin(u) { u == \"root\" }",
       R"({"user":"bob"})", "undefined"},
      {"function with several definitions",
       "package signature\nallow = [f(1), f(2)]\nf(1) = \"one\"\nf(x) = \"two\" { x == 2 }", "{}",
       R"(["one", "two"])"},
      {"function else",
       "package signature\nallow = f(5)\nf(x) = \"small\" { x < 3 } else = \"big\" { true }", "{}",
       R"("big")"},
      {"function recursion is an error", "package signature\nallow = f(1)\nf(x) = f(x)", "{}",
       "error: rule data.signature.f is recursive"},
      {"array comprehension", "package signature\nallow = [x * 10 | x := input.xs[_]; x > 1]",
       R"({"xs":[1,2,3]})", "[20, 30]"},
      {"set comprehension", "package signature\nallow = {x | x := input.xs[_]}",
       R"({"xs":[2,1,2]})", "{1, 2}"},
      {"object comprehension", "package signature\nallow = {k: count(v) | v := input.o[k]}",
       R"({"o":{"a":"xy","b":""}})", R"({"a": 2, "b": 0})"},
      {"comprehension body across lines",
       "package signature\nallow = xs {\n  xs := [x |\n    x := input.xs[_]\n    x > 1\n  ]\n}",
       R"({"xs":[1,2,3]})", "[2, 3]"},
      {"comprehension over empty is defined", "package signature\nallow = [x | x := input.xs[_]]",
       R"({"xs":[]})", "[]"},
      {"literals and nesting",
       "package signature\nallow = {\"a\": [1, {2}], \"b\": {\"c\": null}, \"e\": set()}", "{}",
       R"({"a": [1, {2}], "b": {"c": null}, "e": set()})"},
      {"semicolons and trailing commas",
       "package signature\nallow { x := [1, 2,]; count(x) == 2; y := {\"a\": 1,}; y.a == 1 }", "{}",
       "true"},
      {"raw string", "package signature\nallow = `a\\b`", "{}", R"("a\\b")"},
  });
}

// Text is measured in characters, not bytes: count gives 2 for a two-letter text whose second
// letter takes two bytes in UTF-8, and %.1s keeps a whole accented letter. A builtin given a value
// of the wrong type, or a pattern that RE2 does not accept, is undefined and does not stop the
// evaluation with an error.
TEST(RegoTest, Builtins) {
  // A wrong verb or a missing argument in sprintf is written into the output, as in %!d(x), but a
  // width of 999999999 makes the call undefined. Zero padding counts the sign, so %05d turns -42
  // into -0042, and %X of "hi" prints its bytes as 6869. concat takes a set in sorted order, and
  // split keeps the empty piece after a final separator. The last to_number row needs exact
  // conversion, as that number does not fit a double.
  RunCases({
      {"count",
       "package signature\nallow = [count([1,2]), count({1}), count({\"a\": 1}), "
       "count(\"h\u00e9\")]",
       "{}", "[2, 1, 1, 2]"},
      {"count of a number is undefined", "package signature\nallow = count(1)", "{}", "undefined"},
      {"startswith endswith contains",
       "package signature\nallow = [startswith(\"abc\", \"ab\"), endswith(\"abc\", \"bc\"), "
       "contains(\"abc\", \"x\")]",
       "{}", "[true, true, false]"},
      {"string builtin given a number is undefined",
       "package signature\nallow = startswith(input.n, \"1\")", R"({"n":12})", "undefined"},
      {"concat", "package signature\nallow = concat(\"/\", [\"a\", \"b\"])", "{}", R"("a/b")"},
      {"concat of a set", "package signature\nallow = concat(\",\", {\"b\", \"a\"})", "{}",
       R"("a,b")"},
      {"split", "package signature\nallow = split(\"a.b.\", \".\")", "{}", R"(["a", "b", ""])"},
      {"lower upper", "package signature\nallow = [lower(\"AbC\"), upper(\"AbC\")]", "{}",
       R"(["abc", "ABC"])"},
      {"sprintf",
       "package signature\nallow = sprintf(\"%s=%d %v %q %%\", [\"k\", 7, [1, \"x\"], \"q\"])",
       "{}", R"("k=7 [1, \"x\"] \"q\" %")"},
      {"sprintf big number", "package signature\nallow = sprintf(\"%v\", [input.n])",
       R"({"n":12345678901234567890})", R"("12345678901234567890")"},
      {"sprintf widths, flags and precision",
       "package signature\nallow = sprintf(\"[%5s|%-4s|%05d|%+d|%.2f|%.1s|%x|%X|%t|%3v]\", "
       "[\"ab\", \"c\", -42, 7, 3.14159, \"\u00e9t\u00e9\", 255, \"hi\", true, 1])",
       "{}", R"("[   ab|c   |-0042|+7|3.14|é|ff|6869|true|  1]")"},
      {"sprintf wrong verb for the value",
       "package signature\nallow = sprintf(\"%d %t\", [\"x\", 1])", "{}", R"x("%!d(x) %!t(1)")x"},
      {"sprintf refuses a huge width",
       "package signature\nallow = sprintf(\"%999999999s\", [\"x\"])", "{}", "undefined"},
      {"sprintf missing argument", "package signature\nallow = sprintf(\"%s %s\", [\"a\"])", "{}",
       R"x("a %!s(MISSING)")x"},
      {"regex.match",
       "package signature\nallow = regex.match(\"^https://[a-z]+\\\\.dev/\", input.u)",
       R"({"u":"https://bramwick.dev/x"})", "true"},
      {"regex.match no match", "package signature\nallow = regex.match(\"^a+$\", \"aab\")", "{}",
       "false"},
      {"regex.match bad pattern is undefined",
       "package signature\nallow = regex.match(\"(\", \"a\")", "{}", "undefined"},
      {"regex.match backreference (RE2 refuses) is undefined",
       "package signature\nallow = regex.match(\"(a)\\\\1\", \"aa\")", "{}", "undefined"},
      {"time.parse_rfc3339_ns",
       "package signature\nallow = time.parse_rfc3339_ns(\"2023-11-14T22:13:20.5Z\")", "{}",
       "1700000000500000000"},
      {"time.parse_rfc3339_ns bad text",
       "package signature\nallow = time.parse_rfc3339_ns(\"yesterday\")", "{}", "undefined"},
      {"time.now_ns is fixed", "package signature\nallow { time.now_ns() == time.now_ns() }", "{}",
       "true"},
      {"time comparison",
       "package signature\nallow { time.parse_rfc3339_ns(input.t) < time.now_ns() }",
       R"({"t":"2020-01-01T00:00:00Z"})", "true"},
      {"object.get",
       "package signature\nallow = [object.get({\"a\": 1}, \"a\", 0), object.get({}, \"a\", 0), "
       "object.get({\"a\": {\"b\": [5]}}, [\"a\", \"b\", 0], 0)]",
       "{}", "[1, 0, 5]"},
      {"to_number",
       "package signature\nallow = [to_number(\"12345678901234567890\"), to_number(\"-1.5\"), "
       "to_number(true), to_number(null), to_number(\"+.5\"), to_number(7)]",
       "{}", "[12345678901234567890, -1.5, 1, 0, 0.5, 7]"},
      {"to_number of a non-number text", "package signature\nallow = to_number(\"12abc\")", "{}",
       "undefined"},
      {"to_number compares exactly", "package signature\nallow { to_number(input.s) == input.n }",
       R"({"s":"12345678901234567890","n":12345678901234567890})", "true"},
  });
}

// These policies are refused while being prepared, so each error carries a file, line and column,
// and the input plays no part. A function that is not supported is reported at the start of its
// name, before any evaluation could call it.
TEST(RegoTest, UnsupportedAndBadPolicies) {
  // Columns count from 1. "allow { true " has 13 characters with its final blank, so the end of
  // the file is at column 14. For "a.b = 1" the error is at the dot, column 2, because a alone
  // would be a valid head. When a function and a rule share a name, the position is that of the
  // later definition.
  RunCases({
      {"with keyword", "package signature\nallow {\n    input.x with input as {}\n}", "{}",
       "error: policy.rego:3:13: unsupported: with keyword"},
      {"network builtin", "package signature\nallow { http.send({}) }", "{}",
       "error: policy.rego:2:9: unsupported: function http.send"},
      {"name lookup builtin", "package signature\nallow { net.lookup_ip_addr(\"a\") }", "{}",
       "error: policy.rego:2:9: unsupported: function net.lookup_ip_addr"},
      {"unknown future keyword", "package signature\nimport future.keywords.nope\nallow { true }",
       "{}", "error: policy.rego:2:8: unsupported: future keyword nope"},
      {"rego.v1", "package signature\nimport rego.v1\nallow { true }", "{}",
       "error: policy.rego:2:8: unsupported: import rego.v1"},
      {"ref head", "package signature\na.b = 1", "{}",
       "error: policy.rego:2:2: unsupported: rule head with a reference"},
      {"missing brace", "package signature\nallow { true ", "{}",
       "error: policy.rego:2:14: unexpected end of file"},
      {"no package", "allow { true }", "{}",
       "error: policy.rego:1:1: expected package declaration"},
      {"two literals on a line", "package signature\nallow { true true }", "{}",
       "error: policy.rego:2:14: unexpected \"true\""},
      {"undefined function", "package signature\nallow { nope(1) }", "{}",
       "error: policy.rego:2:9: unsupported: function nope"},
      {"wrong arity", "package signature\nallow { count(1, 2) }", "{}",
       "error: policy.rego:2:9: function count takes 1 arguments, given 2"},
      {"unterminated string", "package signature\nallow = \"abc", "{}",
       "error: policy.rego:2:9: unterminated string"},
      {"function and rule of one name", "package signature\nf(x) = 1\nf = 2", "{}",
       "error: policy.rego:3:1: conflicting rules data.signature.f found"},
  });
}

// Modules meet by package, not by file: a rule may use one from another file of the same package
// without an import, and reaches another package through an imported name.
TEST(RegoTest, ImportsAndSeveralFiles) {
  EXPECT_EQ(Query("data.signature.allow",
                  {"package signature\nallow { lib.ok(input.v) }\nimport data.lib",
                   "package lib\nok(x) { x > 1 }"},
                  R"({"v":2})"),
            "error: policy.rego:3:1: import must come before rules");
  // One imported name serves both a call and a plain value: lib.ok(2) holds as 2 > 1, and
  // lib.limit is 5.
  EXPECT_EQ(Query("data.signature.allow",
                  {"package signature\nimport data.lib\nallow { lib.ok(input.v); lib.limit == 5 }",
                   "package lib\nok(x) { x > 1 }\nlimit = 5"},
                  R"({"v":2})"),
            "true");
  // Two files in one package make one package.
  EXPECT_EQ(Query("data.signature.allow",
                  {"package signature\nallow { a; b }\na { input.x }",
                   "package signature\nb { input.y }"},
                  R"({"x":true,"y":true})"),
            "true");
  // Definitions of a complete rule in two files conflict just as they would in one; neither file
  // takes precedence.
  EXPECT_EQ(Query("data.signature.allow",
                  {"package signature\nallow = 1", "package signature\nallow = 2"}),
            "error: complete rule data.signature.allow produced conflicting outputs");
  // The alias stands for the whole path, so p.builder.id reads input.predicate.builder.id.
  EXPECT_EQ(
      Query("data.signature.allow",
            {"package signature\nimport input.predicate as p\nallow { p.builder.id == \"b\" }"},
            R"({"predicate":{"builder":{"id":"b"}}})"),
      "true");
  EXPECT_EQ(Query("data.signature.allow",
                  {"package signature\nimport input\nallow { input.x == 1 }"}, R"({"x":1})"),
            "true");
  // The second file's error names that file.
  EXPECT_EQ(Query("data.signature.allow", {"package signature\nallow = true", "package x\n{"}),
            "error: policy2.rego:2:1: unexpected \"{\"");
  // A package's value holds its rules; functions are left out.
  EXPECT_EQ(Query("data.signature", {"package signature\nallow = true\nf(x) = x\nn[1]"}),
            R"({"allow": true, "n": {1}})");
  // No module declares package a itself. Its value is an object built from the packages below it,
  // one member for each.
  EXPECT_EQ(Query("data.a", {"package a.b\nx = 1", "package a.c\ny = 2"}),
            R"({"b": {"x": 1}, "c": {"y": 2}})");
}

// Each policy here aims at one resource: nesting, steps, solutions held at once, text size or rule
// depth. The tests pass only if evaluation comes back with an error or a value, so a crash or
// endless run would show as well.
TEST(RegoTest, HostilePoliciesEndWithAnError) {
  // Nesting beyond the limits.
  std::string deep =
      "package signature\nallow = " + std::string(5000, '[') + std::string(5000, ']');
  // "allow = " takes 8 characters, so the brackets start at column 9 and column 109 is the 101st:
  // a hundred levels fit. The exact string ties this test to that limit.
  EXPECT_EQ(Allow(deep), "error: policy.rego:2:109: nesting too deep");
  std::string chain = "package signature\nallow = 1";
  // No brackets are nested here, but each further + takes the expression so far as its left
  // operand, so 1000 of them make a tree about 1000 levels deep.
  for (int i = 0; i < 1000; ++i) chain += " + 1";
  // Comparing the 7 characters of "error: " leaves open which limit is hit and where.
  EXPECT_EQ(Allow(chain).substr(0, 7), "error: ");
  std::string minus = "package signature\nallow = " + std::string(5000, '-') + "1";
  EXPECT_EQ(Allow(minus).substr(0, 7), "error: ");

  // A cross product that would run for ages hits the step budget.
  std::string xs = "[";
  // Builds [0,1,...,299]. The comma goes before each element but the first, since JSON allows none
  // at the end.
  for (int i = 0; i < 300; ++i) xs += (i ? "," : "") + std::to_string(i);
  xs += "]";
  // Three loops over 300 elements make 27,000,000 combinations, far beyond the budget of 1,000,000
  // steps.
  EXPECT_EQ(Query("data.signature.allow",
                  {"package signature\nallow = count([1 | input.xs[_]; input.xs[_]; input.xs[_]])"},
                  R"({"xs":)" + xs + "}", EvalLimits{.max_steps = 1'000'000}),
            "error: evaluation exceeded its step limit");

  // So does one that would hold too many solutions at once.
  EXPECT_EQ(Query("data.signature.allow",
                  {"package signature\nallow = count([1 | input.xs[_]; input.xs[_]; input.xs[_]])"},
                  R"({"xs":)" + xs + "}", EvalLimits{.max_solutions = 50'000}),
            "error: evaluation produced too many results at once");
  // The counterpart that must pass: two loops give 300 * 300 = 90,000 solutions, below the cap of
  // 100,000. The same number is already above the 50,000 allowed in the check before, where the
  // cap has to stop the work before the default step budget does.
  EXPECT_EQ(
      Query("data.signature.allow",
            {"package signature\nallow = count([[a, b] | a := input.xs[_]; b := input.xs[_]])"},
            R"({"xs":)" + xs + "}", EvalLimits{.max_solutions = 100'000}),
      "90000");

  // Doubling a text in a chain of rules is charged by size.
  std::string doubling = "package signature\nallow = count(s30)\ns0 = \"xxxxxxxxxxxxxxxx\"\n";
  // Each rule joins the one before it to itself, so s30 would be 2^30, over a billion, times as
  // long as s0. With only 30 calls, a fixed price per call would not use up 1,000,000 steps.
  for (int i = 1; i <= 30; ++i) {
    doubling += "s" + std::to_string(i) + " = concat(\"\", [s" + std::to_string(i - 1) + ", s" +
                std::to_string(i - 1) + "])\n";
  }
  EXPECT_EQ(Query("data.signature.allow", {doubling}, "{}", EvalLimits{.max_steps = 1'000'000}),
            "error: evaluation exceeded its step limit");

  // A long chain of rules runs out of depth, not stack.
  std::string rules = "package signature\nallow = r0\n";
  // Each rule is short, so parsing meets no deep nesting. Evaluating r0 needs r1, and so on to
  // r3000, which passes the default depth of 1000 long before the end.
  for (int i = 0; i < 3000; ++i) {
    rules += "r" + std::to_string(i) + " = r" + std::to_string(i + 1) + "\n";
  }
  // The chain ends in a defined value, so there is neither recursion nor an undefined rule to
  // blame, and depth is the one reason left to fail.
  rules += "r3000 = true\n";
  EXPECT_EQ(Allow(rules), "error: evaluation nested too deeply");

  // Many variables in one body: lookups are paid for, the bindings are
  // released without recursion.
  auto many = [](const char* op) {
    // Builds lines such as "x7 := 7", with the operator passed in, so the same body can bind by
    // assignment or by unification. The last line reads x0, the first of 20,000 variables, and so
    // depends on an early binding still being found after all the others.
    std::string body = "package signature\nallow {\n";
    for (int i = 0; i < 20000; ++i) {
      body += "  x" + std::to_string(i) + " " + op + " " + std::to_string(i) + "\n";
    }
    return body + "  x0 == 0\n}\n";
  };
  // Assignment of 20,000 variables must succeed within the default 10,000,000 steps; the
  // unification below runs with a tenth of that and must fail. The two checks therefore do not
  // compare the operators under equal limits.
  EXPECT_EQ(Allow(many(":=")), "true");
  EXPECT_EQ(Query("data.signature.allow", {many("=")}, "{}", EvalLimits{.max_steps = 1'000'000}),
            "error: evaluation exceeded its step limit");

  std::string path = "package a";
  // Gives a package path of 5001 parts, nested through names and not through brackets or rules.
  for (int i = 0; i < 5000; ++i) path += ".a";
  EXPECT_EQ(Allow(path).substr(0, 7), "error: ");
}

// Checks the structure that Query flattens into text: how many results there are, and which
// variables come with each.
TEST(RegoTest, QueryResultsAndBindings) {
  std::vector<SourceFile> files = {{"p.rego", "package signature\nallow = true"}};
  auto q = PreparedQuery::Prepare("data.signature.allow", files);
  ASSERT_TRUE(q.has_value()) << q.error().message();
  auto results = q->Eval(Value::Object({}), kNow);
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 1u);
  // The query names no variable, so its single result has no bindings, while its value is still
  // the first expression.
  EXPECT_TRUE(results->at(0).bindings.empty());
  ASSERT_EQ(results->at(0).expressions.size(), 1u);
  EXPECT_EQ(results->at(0).expressions[0], Value::Bool(true));

  // A query with a variable: one result per binding.
  auto iter = PreparedQuery::Prepare("input.xs[i]", {});
  // ASSERT stops the test here, because the next line uses the prepared query and must not do so
  // if there is none.
  ASSERT_TRUE(iter.has_value()) << iter.error().message();
  auto two = iter->Eval(FromJson(*ParseJson(R"({"xs":["a","b"]})")), kNow);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  // The second result belongs to index 1, so i must be the number 1, which also shows that results
  // follow the order of the array.
  ASSERT_EQ(two->at(1).bindings.size(), 1u);
  EXPECT_EQ(two->at(1).bindings[0].first, "i");
  EXPECT_EQ(two->at(1).bindings[0].second, Value::Int(1));

  // Errors in the query itself are reported under the file name "query". The text has 7
  // characters, so its end is at column 8.
  EXPECT_EQ(PreparedQuery::Prepare("data.x[", {}).error().message(),
            "query:1:8: unexpected end of file");
}

}  // namespace
}  // namespace varnel::rego
