#include "pkg/varnel/git/github/github.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pkg/varnel/git/store_writes.h"
#include "internal/httpclient/httpclient.h"
#include "testing/github_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/test_files.h"

namespace varnel::github {
namespace {

using testfiles::ReadFile;

// A password callback that counts its calls.
struct CountingPass {
  int calls = 0;
  PassFunc Func() {
    // The callback captures this, so the CountingPass must outlive the PassFunc it hands out.
    return [this](bool confirm) -> Result<SecretBytes> {
      ++calls;
      // Generating a new pair is expected to ask with confirmation, hence true on each call.
      EXPECT_TRUE(confirm);
      return SecretBytes("correct horse");
    };
  }
};

class GhTest : public ::testing::Test {
 protected:
  void StartStandIn(GitHubStandIn::Options options = {}) {
    auto s = GitHubStandIn::Start(options);
    ASSERT_TRUE(s) << s.error().message();
    stand_in_ = std::move(*s);
    host_.emplace("GITHUB_HOST", stand_in_->url());
  }

  ScopedWorkDir dir_;
  ScopedEnv token_{"GITHUB_TOKEN", "test-github-token"};
  // Until a stand-in starts, nothing may reach the public service.
  ScopedEnv no_public_service_{"GITHUB_HOST", "http://127.0.0.1:9"};
  std::unique_ptr<GitHubStandIn> stand_in_;
  // Declared after no_public_service_, which sets the same variable. Members are destroyed in
  // reverse order, so this override is undone first.
  std::optional<ScopedEnv> host_;
  CountingPass pass_;
};

TEST_F(GhTest, RepositorySecretsOpenToTheGeneratedPair) {
  StartStandIn();
  auto st = Gh().PutSecret(Context::Background(), "octo/widgets", pass_.Func());
  ASSERT_TRUE(st) << st.error().message();
  // One prompt serves the whole run; the same password both encrypts the private key and is stored
  // as a secret.
  EXPECT_EQ(pass_.calls, 1);

  auto secrets = stand_in_->secrets();
  ASSERT_EQ(secrets.size(), 3u);
  const std::string names[] = {"VARNEL_PASSWORD", "VARNEL_PRIVATE_KEY", "VARNEL_PUBLIC_KEY"};
  std::string opened[3];
  for (int i = 0; i < 3; ++i) {
    // The index also checks the order of the writes: password, private key, public key.
    EXPECT_EQ(secrets[i].scope, "repos/octo/widgets");
    EXPECT_EQ(secrets[i].name, names[i]);
    EXPECT_EQ(secrets[i].key_id, stand_in_->key_id());
    // No visibility and no selected repositories are sent.
    EXPECT_EQ(secrets[i].body.find("visibility"), std::string::npos);
    EXPECT_EQ(secrets[i].body.find("selected_repository_ids"), std::string::npos);
    auto plain = stand_in_->Open(secrets[i]);
    ASSERT_TRUE(plain) << plain.error().message();
    opened[i] = *plain;
  }
  EXPECT_EQ(opened[0], "correct horse");
  // The stored private key decrypts with the stored password.
  auto signer = LoadPrivateKey(opened[1], SecretBytes(opened[0]));
  // Loading succeeds only if the first two secrets belong together, which comparing names and
  // scopes could not show.
  ASSERT_TRUE(signer) << signer.error().message();
  EXPECT_TRUE(opened[2].starts_with("-----BEGIN PUBLIC KEY-----\n"));

  // varnel.pub holds the same public key, mode 0600.
  EXPECT_EQ(ReadFile("varnel.pub"), opened[2]);
  struct stat sb;
  ASSERT_EQ(::stat("varnel.pub", &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  for (const auto& req : stand_in_->server().requests()) {
    EXPECT_EQ(req.headers.find("Authorization")->second, "Bearer test-github-token");
  }
}

TEST_F(GhTest, ReferenceShapes) {
  struct Case {
    std::string ref;
    std::string scope;  // "" when the reference is refused
  };
  const Case cases[] = {
      {"octo", "orgs/octo"},
      {"octo/", "orgs/octo"},  // an empty repository means organisation secrets
      {"octo/widgets", "repos/octo/widgets"},
      // Dot pieces stay path segments instead of climbing out of "repos/".
      {"../widgets", "repos/../widgets"},
      {"octo/widgets/extra", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    GitHubStandIn::Options options;
    // Lets the organisation cases through, since PutSecret sends no visibility;
    // RefusedCallsAreErrors covers the refusal.
    options.require_org_visibility = false;
    StartStandIn(options);
    CountingPass pass;
    auto st = Gh().PutSecret(Context::Background(), c.ref, pass.Func());
    EXPECT_EQ(pass.calls, 1);  // the password is asked for before the reference is parsed
    if (c.scope.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(),
                "could not parse scheme, use github://<owner> or github://<owner>/<repo> format");
      // A reference with three pieces is turned down before even the public key is requested.
      EXPECT_EQ(stand_in_->server().request_count(), 0u);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    auto secrets = stand_in_->secrets();
    ASSERT_EQ(secrets.size(), 3u);
    for (const auto& s : secrets) EXPECT_EQ(s.scope, c.scope);
  }
}

TEST_F(GhTest, MissingTokenFailsBeforeThePassword) {
  // Hides the fixture's token for this test; the lookup then finds nothing and PutSecret returns
  // before it generates a pair.
  ScopedEnv no_token("GITHUB_TOKEN", std::nullopt);
  auto st = Gh().PutSecret(Context::Background(), "octo/widgets", pass_.Func());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not find \"GITHUB_TOKEN\" environment variable");
  EXPECT_EQ(pass_.calls, 0);
}

TEST_F(GhTest, AnswerLargerThanTheCapIsRefused) {
  GitHubStandIn::Options options;
  // 1048576 bytes become 4 * 349526 = 1398104 base64 characters, so the key field alone exceeds
  // the cap of 1048576.
  options.public_key_size = 1u << 20;  // over 1 MiB once base64-encoded
  StartStandIn(options);
  auto st = Gh().PutSecret(Context::Background(), "octo/widgets", pass_.Func());
  ASSERT_FALSE(st);
  // As looks through the "could not get repository public key" wrapping to the transport error, so
  // the test can check the kind rather than the wording.
  const auto* detail = st.error().As<HttpTransportError>();
  ASSERT_NE(detail, nullptr) << st.error().message();
  EXPECT_EQ(detail->kind, HttpTransportError::Kind::kBodyTooLarge);
}

TEST_F(GhTest, PartWayFailureNamesTheSecretsAlreadyWritten) {
  StartStandIn();
  // The second of the three writes fails, so exactly one secret is stored before the error.
  stand_in_->FailSecret("VARNEL_PRIVATE_KEY", 500, R"({"message":"Server Error"})");
  auto st = Gh().PutSecret(Context::Background(), "octo/widgets", pass_.Func());
  ASSERT_FALSE(st);
  const std::string& msg = st.error().message();
  EXPECT_TRUE(
      msg.starts_with("could not create \"VARNEL_PRIVATE_KEY\" github actions secret: PUT "))
      << msg;
  EXPECT_NE(msg.find("500 \"Server Error\""), std::string::npos) << msg;
  EXPECT_NE(msg.find("already written: VARNEL_PASSWORD;"), std::string::npos) << msg;
  const auto* partial = st.error().As<git::PartialWriteError>();
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->written, std::vector<std::string>{"VARNEL_PASSWORD"});
  EXPECT_EQ(stand_in_->secrets().size(), 1u);
  // The local file is written after the last upload, which this run does not reach.
  EXPECT_FALSE(std::filesystem::exists("varnel.pub"));
}

TEST_F(GhTest, RefusedCallsAreErrors) {
  struct Case {
    std::string name;
    GitHubStandIn::Options options;
    std::string token;
    std::string prefix;
  };
  GitHubStandIn::Options short_key;
  // Valid base64, but 16 bytes is less than the 32 a Curve25519 key needs, so the failure comes
  // from sealing and not from the GET.
  short_key.public_key_size = 16;
  const Case cases[] = {
      {"bad credentials", {}, "wrong-token", "could not get repository public key: GET "},
      // Organisation secrets without a visibility, refused as documented.
      {"org visibility",
       {},
       "test-github-token",
       "could not create \"VARNEL_PASSWORD\" github actions secret: PUT "},
      {"short public key", short_key, "test-github-token",
       "could not encrypt the secret: failed to decode public key: public key is 16 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartStandIn(c.options);
    // Overrides the fixture's token for one pass of the loop; only the first case uses a wrong
    // one.
    ScopedEnv token("GITHUB_TOKEN", c.token);
    std::string ref = c.name == "org visibility" ? "octo" : "octo/widgets";
    auto st = Gh().PutSecret(Context::Background(), ref, pass_.Func());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.prefix)) << st.error().message();
    EXPECT_EQ(st.error().message().find(c.token), std::string::npos);  // the token never shows
    // Each case fails at the first PUT or earlier, so nothing may have been stored.
    EXPECT_TRUE(stand_in_->secrets().empty());
    EXPECT_FALSE(std::filesystem::exists("varnel.pub"));
  }
}

TEST_F(GhTest, EnterpriseHostMustBeAUrl) {
  ScopedEnv host("GITHUB_HOST", "ftp://github.example");
  auto st = Gh().PutSecret(Context::Background(), "octo/widgets", pass_.Func());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("could not create github enterprise client: "));
  EXPECT_EQ(pass_.calls, 0);
}

TEST_F(GhTest, GetSecretIsAlwaysEmpty) {
  auto got = Gh().GetSecret(Context::Background(), "octo/widgets", "VARNEL_PASSWORD");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
}

}  // namespace
}  // namespace varnel::github
