/*
 * Runs Rego policy files against a JSON document and turns the answer into a list of errors, where
 * an empty list means the document passed. Control goes straight down one function: read the
 * files, prepare the query, parse the document, evaluate, judge. A failure in one of the first
 * four steps ends the call with that single error. Values that are not an acceptable answer are
 * converted to JSON and printed by a recursive helper for the messages.
 */
#include "pkg/varnel/rego/rego.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/rego/rego.h"

namespace varnel::rego {
namespace {

// A value as the usual default text form prints the document it stands for:
// texts bare, lists as "[a b]", objects as "map[k:v ...]" with sorted keys,
// null as "<nil>".
void AppendDefaultText(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      out += "<nil>";
      return;
    case JsonValue::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case JsonValue::Kind::kNumber:
    case JsonValue::Kind::kString:
      out += v.text();
      return;
    case JsonValue::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ' ';
        first = false;
        AppendDefaultText(out, item);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::kObject: {
      std::vector<const JsonValue::Member*> members;
      for (const auto& m : v.members()) members.push_back(&m);
      // Sorting makes the text independent of member order: {"b": 1, "a": 2} prints as "map[a:2
      // b:1]". Only pointers are moved, so the members must outlive this call.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto* a, const auto* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      for (const auto* m : members) {
        if (!first) out += ' ';
        first = false;
        out += m->first;
        out += ':';
        AppendDefaultText(out, m->second);
      }
      out += ']';
      return;
    }
  }
}

std::string DefaultText(const Value& v) {
  std::string out;
  // Going through JSON means the printer has no case for sets; a set arrives as an array and
  // prints like a list.
  AppendDefaultText(out, ToJson(v));
  return out;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::vector<Error> ValidateJSON(std::string_view json, const std::vector<std::string>& files) {
  std::vector<SourceFile> sources;
  sources.reserve(files.size());
  for (const auto& path : files) {
    auto text = ReadFile(path);
    if (!text) return {text.error()};
    sources.push_back({path, std::move(*text)});
  }
  // The policies are prepared before the document is parsed, so when both are bad the caller hears
  // about the policy.
  auto query = PreparedQuery::Prepare(kAllowQuery, sources);
  if (!query) return {query.error()};

  auto document = ParseJson(json);
  if (!document) return {document.error()};

  auto results = query->Eval(FromJson(*document), NowNs());
  if (!results) return {results.error()};

  // Passing needs one result, no variable bindings and a single expression equal to the boolean
  // true; the number 1 or the text "true" is refused.
  if (results->size() == 1 && results->at(0).bindings.empty() &&
      results->at(0).expressions.size() == 1 &&
      results->at(0).expressions[0] == Value::Bool(true)) {
    return {};
  }
  std::vector<Error> errors;
  for (const auto& result : *results) {
    for (const auto& expression : result.expressions) {
      errors.push_back(Errorf("expression value, {}, is not true", DefaultText(expression)));
    }
  }
  // Reached with no results at all, and also when the results hold no expressions, so a refusal
  // never comes back as an empty list.
  if (errors.empty()) {
    errors.push_back(Errorf("result is undefined for query '{}'", kAllowQuery));
  }
  return errors;
}

}  // namespace varnel::rego
