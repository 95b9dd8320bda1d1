// `varnel generate` as users run it: the real executable against a loopback
// docker-registry holding an image that skopeo copied in, its payload
// checked against what skopeo reports for the same tag.
#include "cmd/varnel/cli/generate/generate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/json/json.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;

class GenerateTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    repo_ = seeding::Repository("generate/app");
    auto digested = seeding::SeedImage(seeding::Ref(repo_ + ":v1"), "generate app");
    ASSERT_TRUE(digested) << digested.error().message();
    ToolResult inspected = seeding::Skopeo().Inspect("docker://" + repo_ + ":v1");
    ASSERT_TRUE(inspected.ok) << inspected.err;
    auto doc = ParseJson(inspected.out);
    ASSERT_TRUE(doc) << inspected.out;
    ASSERT_NE(doc->FindExact("Digest"), nullptr) << inspected.out;
    digest_ = doc->FindExact("Digest")->text();
    ASSERT_EQ(digested->digest->String(), digest_);
  }

  static ToolResult Generate(std::vector<std::string> args) {
    args.insert(args.begin(), "generate");
    return RunTool(VARNEL_BINARY, args);
  }

  std::string repo_;    // "<registry>/generate/app-<run>"
  std::string digest_;  // of repo_:v1, as skopeo reports it
};

// The payload printed for the tag, the digest or with annotations names the
// image by the digest skopeo sees, claims no other identity, and has no line
// end after the JSON.
TEST_F(GenerateTest, PrintsThePayloadOfTheResolvedDigest) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::map<std::string, std::string> optional;  // empty: "optional" is null
  };
  const Case cases[] = {
      {"tag", {"--allow-http-registry", repo_ + ":v1"}, {}},
      {"digest", {"--allow-http-registry", repo_ + "@" + digest_}, {}},
      {"annotations, the later of a repeated key wins",
       {"--allow-http-registry", "-a", "team=infra", "-a", "build=41", "-a", "build=42", "-a",
        "empty=", repo_ + ":v1"},
       {{"build", "42"}, {"empty", ""}, {"team", "infra"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = Generate(c.args);
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_NE(r.out.back(), '\n');
    auto doc = ParseJson(r.out);
    ASSERT_TRUE(doc) << r.out;
    const JsonValue* critical = doc->FindExact("critical");
    ASSERT_NE(critical, nullptr) << r.out;
    EXPECT_EQ(critical->FindExact("image")->FindExact("docker-manifest-digest")->text(), digest_);
    EXPECT_EQ(critical->FindExact("identity")->FindExact("docker-reference")->text(), repo_);
    EXPECT_EQ(critical->FindExact("type")->text(), "varnel container image signature");
    const JsonValue* optional = doc->FindExact("optional");
    ASSERT_NE(optional, nullptr) << r.out;
    if (c.optional.empty()) {
      EXPECT_TRUE(optional->is_null()) << r.out;
      continue;
    }
    std::map<std::string, std::string> got;
    for (const auto& [name, value] : optional->members()) got[name] = value.text();
    EXPECT_EQ(got, c.optional);
  }
}

// Failures print nothing on standard output and say why on standard error.
TEST_F(GenerateTest, FailsWithoutAPayload) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"missing tag",
       {"--allow-http-registry", repo_ + ":missing"},
       "manifests/missing: unexpected status code 404"},
      {"plain http not allowed", {repo_ + ":v1"}, "Error: "},
      {"bad reference", {"--allow-http-registry", "Not A Reference"}, "Error: "},
      {"malformed annotation",
       {"--allow-http-registry", "-a", "novalue", repo_ + ":v1"},
       "unable to parse annotation: novalue"},
      {"annotation with a second =",
       {"--allow-http-registry", "-a", "k=a=b", repo_ + ":v1"},
       "unable to parse annotation: k=a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = Generate(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
}

}  // namespace
}  // namespace varnel
