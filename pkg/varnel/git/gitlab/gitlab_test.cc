#include "pkg/varnel/git/gitlab/gitlab.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pkg/varnel/git/store_writes.h"
#include "internal/httpclient/httpclient.h"
#include "testing/gitlab_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/test_files.h"

namespace varnel::gitlab {
namespace {

using testfiles::ReadFile;

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

GitLabStandIn::Variable Var(std::string key, std::string value) {
  GitLabStandIn::Variable v;
  v.key = std::move(key);
  v.value = std::move(value);
  v.variable_type = "env_var";
  return v;
}

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = GitLabStandIn::Start();
    ASSERT_TRUE(s) << s.error().message();
    stand_in_ = std::move(*s);
    stand_in_->AddProject(42, "acme/widgets");
    stand_in_->AddGroup(7, "acme");
    host_.emplace("GITLAB_HOST", stand_in_->url());
  }

  PassFunc Pass() {
    return [this](bool) -> Result<SecretBytes> {
      ++pass_calls_;
      return SecretBytes("gitlab pw");
    };
  }

  ScopedWorkDir dir_;
  ScopedEnv token_{"GITLAB_TOKEN", "test-gitlab-token"};
  std::unique_ptr<GitLabStandIn> stand_in_;
  std::optional<ScopedEnv> host_;
  int pass_calls_ = 0;
};

TEST_F(GlTest, WritesProjectAndGroupVariables) {
  struct Case {
    std::string ref;
    std::string scope;
    std::string kind;
    std::string wire;  // how the id travels
  };
  const Case cases[] = {
      {"acme/widgets", "projects/42", "project", "/api/v4/projects/acme%2Fwidgets/variables"},
      {"42", "projects/42", "project", "/api/v4/projects/42/variables"},
      {"acme", "groups/7", "group", "/api/v4/groups/acme/variables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    SetUp();
    CaptureStderr();
    auto st = Gl().PutSecret(Context::Background(), c.ref, Pass());
    std::string err = GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(err, "Password written to \"VARNEL_PASSWORD\" " + c.kind + " variable\n" +
                       "Private key written to \"VARNEL_PRIVATE_KEY\" " + c.kind + " variable\n" +
                       "Public key written to \"VARNEL_PUBLIC_KEY\" " + c.kind + " variable\n" +
                       "Public key also written to varnel.pub\n");

    auto vars = stand_in_->variables(c.scope);
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[0].key, "VARNEL_PASSWORD");
    EXPECT_EQ(vars[0].value, "gitlab pw");
    EXPECT_EQ(vars[0].environment_scope, "*");
    EXPECT_EQ(vars[1].key, "VARNEL_PRIVATE_KEY");
    EXPECT_TRUE(vars[1].value.starts_with("-----BEGIN ENCRYPTED BRAMWICK PRIVATE KEY-----"));
    EXPECT_EQ(vars[2].key, "VARNEL_PUBLIC_KEY");
    EXPECT_EQ(vars[2].value, ReadFile("varnel.pub"));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(vars[i].variable_type, "env_var");
      // protected and masked are sent explicitly as false.
      EXPECT_NE(vars[i].body.find("\"protected\":false"), std::string::npos);
      EXPECT_NE(vars[i].body.find("\"masked\":false"), std::string::npos);
      if (i > 0) {
        EXPECT_EQ(vars[i].body.find("environment_scope"), std::string::npos);
      }
    }
    auto signer = LoadPrivateKey(vars[1].value, SecretBytes(vars[0].value));
    EXPECT_TRUE(signer) << signer.error().message();

    bool saw = false;
    for (const auto& req : stand_in_->server().requests()) {
      if (req.method == "POST") {
        EXPECT_EQ(req.target, c.wire);
        saw = true;
      }
    }
    EXPECT_TRUE(saw);
  }
}

TEST_F(GlTest, NeitherProjectNorGroupWarnsAndFails) {
  CaptureStderr();
  auto st = Gl().PutSecret(Context::Background(), "nobody/nothing", Pass());
  std::string err = GetCapturedStderr();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "could not determine if reference is a group or project: reference "
            "\"nobody/nothing\" is neither a valid project nor group");
  EXPECT_EQ(err,
            "WARNING: If you are using a self-hosted gitlab please set the \"GITLAB_HOST\" your "
            "server name.\n");
}

TEST_F(GlTest, ExistingVariableStopsTheWriteAndNamesWhatWasWritten) {
  stand_in_->SetVariable("projects/42", Var("VARNEL_PRIVATE_KEY", "old key"));
  auto st = Gl().PutSecret(Context::Background(), "acme/widgets", Pass());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            R"("{\"message\":{\"key\":[\"(VARNEL_PRIVATE_KEY) has already been taken\"]}}")"
            " (already written: VARNEL_PASSWORD; the store now holds an incomplete key pair)");
  const auto* partial = st.error().As<git::PartialWriteError>();
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->written, std::vector<std::string>{"VARNEL_PASSWORD"});
  auto vars = stand_in_->variables("projects/42");
  ASSERT_EQ(vars.size(), 2u);  // the old key and the new password
  EXPECT_EQ(vars[0].value, "old key");
  EXPECT_EQ(vars[1].key, "VARNEL_PASSWORD");
  EXPECT_FALSE(std::filesystem::exists("varnel.pub"));
}

TEST_F(GlTest, MissingTokenFailsAfterThePassword) {
  ScopedEnv no_token("GITLAB_TOKEN", std::nullopt);
  auto st = Gl().PutSecret(Context::Background(), "acme/widgets", Pass());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not find \"GITLAB_TOKEN\"");
  EXPECT_EQ(pass_calls_, 1);
  auto got = Gl().GetSecret(Context::Background(), "acme/widgets", "VARNEL_PASSWORD");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "could not find \"GITLAB_TOKEN\"");
}

TEST_F(GlTest, GetSecretReadsProjectAndGroupVariables) {
  stand_in_->SetVariable("projects/42", Var("VARNEL_PUBLIC_KEY", "project pem"));
  stand_in_->SetVariable("groups/7", Var("VARNEL_PUBLIC_KEY", "group pem"));
  auto project = Gl().GetSecret(Context::Background(), "acme/widgets", "VARNEL_PUBLIC_KEY");
  ASSERT_TRUE(project) << project.error().message();
  EXPECT_EQ(*project, "project pem");
  auto group = Gl().GetSecret(Context::Background(), "acme", "VARNEL_PUBLIC_KEY");
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(*group, "group pem");
}

TEST_F(GlTest, AnswerLargerThanTheCapIsRefused) {
  stand_in_->SetVariable("projects/42", Var("VARNEL_PUBLIC_KEY", std::string(1u << 20, 'p')));
  auto got = Gl().GetSecret(Context::Background(), "acme/widgets", "VARNEL_PUBLIC_KEY");
  ASSERT_FALSE(got);
  const auto* detail = got.error().As<HttpTransportError>();
  ASSERT_NE(detail, nullptr) << got.error().message();
  EXPECT_EQ(detail->kind, HttpTransportError::Kind::kBodyTooLarge);
}

TEST_F(GlTest, GetSecretFailures) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::optional<std::string> host;  // nullopt: the stand-in
    std::string message;
  };
  const Case cases[] = {
      {"missing variable", "test-gitlab-token", std::nullopt,
       R"("{\"message\":\"404 Variable Not Found\"}")"},
      // A refused token makes both lookups fail: never an empty success.
      {"wrong token", "wrong", std::nullopt,
       "could not determine if reference is a group or project: reference \"acme/widgets\" is "
       "neither a valid project nor group"},
      {"bad host", "test-gitlab-token", "gitlab.example",
       "could not create GitLab client): GITLAB_HOST must be an http:// or https:// URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv token("GITLAB_TOKEN", c.token);
    ScopedEnv host("GITLAB_HOST", c.host ? *c.host : stand_in_->url());
    auto got = Gl().GetSecret(Context::Background(), "acme/widgets", "VARNEL_PASSWORD");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST_F(GlTest, BadHostOnWrite) {
  ScopedEnv host("GITLAB_HOST", "gitlab.example");
  auto st = Gl().PutSecret(Context::Background(), "acme/widgets", Pass());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "could not create GitLab client: GITLAB_HOST must be an http:// or https:// URL");
}

}  // namespace
}  // namespace varnel::gitlab
