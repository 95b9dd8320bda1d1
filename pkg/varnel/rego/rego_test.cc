/*
 * Runs small policies through ValidateJSON and compares the complete list of messages with the
 * expected one. A helper writes each policy text to a temporary file, calls the validator and
 * strips the directory from the messages so that they can be compared literally. The table covers
 * passing, refused and undefined answers, the printed form of values, numbers too large for a
 * double, and failures at the parse and evaluation stages. A missing policy file is tested apart,
 * because the helper can only pass files it has written.
 */
#include "pkg/varnel/rego/rego.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace varnel::rego {
namespace {

// The messages of ValidateJSON over policy files holding `policies`.
std::vector<std::string> Validate(const std::vector<std::string>& policies,
                                  const std::string& json) {
  // The files last only as long as this object, so the validator has to run, and its messages be
  // copied out, before the function returns.
  TempDir dir;
  std::vector<std::string> files;
  for (size_t i = 0; i < policies.size(); ++i) {
    // The index gives predictable names, p0.rego, p1.rego and so on, which the expected parse
    // errors quote.
    files.push_back(dir.Write("p" + std::to_string(i) + ".rego", policies[i]));
  }
  std::vector<std::string> messages;
  for (const auto& e : ValidateJSON(json, files)) {
    std::string m = e.message();
    // Paths differ from run to run; the file name is what matters.
    size_t at = m.find(dir.path().string());
    // The extra 1 takes the path separator too, so "<dir>/p0.rego:2:21: ..." becomes
    // "p0.rego:2:21: ...".
    if (at != std::string::npos) m.replace(at, dir.path().string().size() + 1, "");
    messages.push_back(m);
  }
  return messages;
}

using Messages = std::vector<std::string>;

TEST(ValidateJSONTest, Outcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> policies;
    std::string json;
    Messages want;
  };
  const std::string pkg = "package signature\n";
  // An empty want means the document passed. The large integers lie where neighbouring doubles are
  // 2048 apart, so 12345678901234567891 would not print back unchanged after a trip through a
  // double. The case with both a broken policy and the input "not json" expects only the policy
  // error, which fixes the order of the steps. In the truncated input the offset is 5 because the
  // text is five bytes long.
  const std::vector<Case> cases = {
      {"allowed", {pkg + "allow { input.predicateType == \"x\" }"}, R"({"predicateType":"x"})", {}},
      {"false",
       {pkg + "default allow = false\nallow { input.predicateType == \"x\" }"},
       R"({"predicateType":"y"})",
       {"expression value, false, is not true"}},
      {"no allow rule",
       {pkg + "deny { true }"},
       "{}",
       {"result is undefined for query 'data.signature.allow'"}},
      {"body fails without default",
       {pkg + "allow { input.nope }"},
       "{}",
       {"result is undefined for query 'data.signature.allow'"}},
      {"a text", {pkg + "allow = \"yes\""}, "{}", {"expression value, yes, is not true"}},
      {"a number is not true", {pkg + "allow = 1"}, "{}", {"expression value, 1, is not true"}},
      {"a list",
       {pkg + "allow = [1, \"a\", null]"},
       "{}",
       {"expression value, [1 a <nil>], is not true"}},
      {"an object",
       {pkg + "allow = {\"b\": [true], \"a\": {\"c\": 1}}"},
       "{}",
       {"expression value, map[a:map[c:1] b:[true]], is not true"}},
      {"a set prints as a list",
       {pkg + "allow[x] { x := input.xs[_] }"},
       R"({"xs":[2,1]})",
       {"expression value, [1 2], is not true"}},
      {"exact numbers in the input",
       {pkg + "allow { input.n == 12345678901234567890 }\nallow = input.n { input.n != "
              "12345678901234567890 }"},
       R"({"n":12345678901234567890})",
       {}},
      {"exact number printed",
       {pkg + "allow = input.n"},
       R"({"n":12345678901234567891})",
       {"expression value, 12345678901234567891, is not true"}},
      {"two files in one package",
       {pkg + "allow { subject_ok; type_ok }\nsubject_ok { input.subject[_].name == \"img\" }",
        pkg + "type_ok { startswith(input.predicateType, \"https://\") }"},
       R"({"subject":[{"name":"img"}],"predicateType":"https://slsa.dev/provenance/v0.2"})",
       {}},
      {"a file that does not parse: one error, nothing evaluated",
       {pkg + "allow { input.x ==  }"},
       "not json",
       {"p0.rego:2:21: unexpected \"}\""}},
      {"unsupported construct",
       {pkg + "allow {\n  input.x with input as 1\n}"},
       "{}",
       {"p0.rego:3:11: unsupported: with keyword"}},
      {"input that is not JSON",
       {pkg + "allow = true"},
       "{\"a\":",
       {"invalid JSON at byte offset 5: syntax error while parsing value - unexpected end of "
        "input; expected '[', '{', or a literal"}},
      {"evaluation failure",
       {pkg + "allow = 1 { true }\nallow = 2 { true }"},
       "{}",
       {"complete rule data.signature.allow produced conflicting outputs"}},
  };
  for (const auto& c : cases) {
    // Whole lists are compared, so an extra message fails a case as surely as a wrong one.
    EXPECT_EQ(Validate(c.policies, c.json), c.want) << c.name;
  }
}

TEST(ValidateJSONTest, MissingPolicyFile) {
  auto errors = ValidateJSON("{}", {"/nonexistent/policy.rego"});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message(), "open /nonexistent/policy.rego: No such file or directory");
}

}  // namespace
}  // namespace varnel::rego
