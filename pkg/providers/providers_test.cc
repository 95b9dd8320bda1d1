// The built-in providers, each against a loopback stand-in of its service.
#include <gtest/gtest.h>

#include <optional>

#include "pkg/providers/buildkite.h"
#include "pkg/providers/envvar.h"
#include "pkg/providers/filesystem.h"
#include "pkg/providers/github.h"
#include "pkg/providers/google.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

namespace varnel::providers {
namespace {

const Context kCtx = Context::Background();

TEST(EnvVar, SetEvenWhenEmpty) {
  EnvVar p;
  {
    ScopedEnv unset("BRAMWICK_ID_TOKEN", std::nullopt);
    EXPECT_FALSE(p.Enabled(kCtx));
  }
  ScopedEnv empty("BRAMWICK_ID_TOKEN", "");
  EXPECT_TRUE(p.Enabled(kCtx));
  auto got = p.Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "");
}

TEST(Filesystem, LineEndsAndRefusals) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"plain", "tok", "tok"},
      {"line feed", "tok\n", "tok"},
      {"crlf", "tok\r\n", "tok"},
      {"only one line end dropped", "tok\n\n", std::nullopt},
      {"inner line feed", "a\nb", std::nullopt},
      {"carriage return", "a\rb", std::nullopt},
      {"nul", std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Filesystem p(dir.Write("token", c.content));
    EXPECT_TRUE(p.Enabled(kCtx));
    auto got = p.Provide(kCtx, "bramwick");
    if (c.token) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.token);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "token file holds a line break or NUL byte");
    }
  }
  Filesystem missing(dir.File("absent"));
  EXPECT_FALSE(missing.Enabled(kCtx));
  auto got = missing.Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "reading token file: No such file or directory");
}

TEST(GithubActions, RunnerEndpoint) {
  TestServer runner;
  int status = 200;
  std::string body = R"({"count":1,"value":"gh-token"})";
  runner.routes().Get("/token", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "bearer runner-secret" ||
        req.get_param_value("audience") != "bramwick" || req.get_param_value("x") != "1") {
      res.status = 403;
      return;
    }
    res.status = status;
    res.set_content(body, "application/json");
  });
  ASSERT_TRUE(runner.Start().has_value());
  ScopedEnv url("ACTIONS_ID_TOKEN_REQUEST_URL", (runner.url() + "/token?x=1").c_str());
  GithubActions p(std::chrono::milliseconds(10));
  {
    ScopedEnv no_token("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "");
    EXPECT_FALSE(p.Enabled(kCtx));
  }
  ScopedEnv token("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "runner-secret");
  EXPECT_TRUE(p.Enabled(kCtx));

  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> token;
    std::string error;
  };
  const Case cases[] = {
      {"token", 200, R"({"count":1,"value":"gh-token"})", "gh-token", ""},
      {"no value", 200, R"({"count":0})", "", ""},
      {"server error", 500, R"({"message":"boom"})", std::nullopt,
       "github actions token request failed with status: 500 Internal Server Error"},
      {"not json", 200, "<html>", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status = c.status;
    body = c.body;
    auto got = p.Provide(kCtx, "bramwick");
    if (c.token) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.token);
    } else {
      ASSERT_FALSE(got.has_value());
      if (!c.error.empty()) {
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
}

TEST(GithubActions, RetriesTransportErrorsThreeTimes) {
  // Nothing listens on port 1 of the loopback address: connections are refused.
  const std::string url = "http://127.0.0.1:1/token?x=1";
  ScopedEnv u("ACTIONS_ID_TOKEN_REQUEST_URL", url.c_str());
  ScopedEnv t("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "runner-secret");
  testing::internal::CaptureStderr();
  auto got = GithubActions(std::chrono::milliseconds(10)).Provide(kCtx, "bramwick");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("error fetching GitHub OIDC token (will retry): ", at)) !=
                      std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(err.find("runner-secret"), std::string::npos);
}

TEST(GithubActions, FallsBackToHttp1OnlyWhenAsked) {
  struct Case {
    const char* name;
    Error err;
    bool http1;
  };
  const Case cases[] = {
      {"reset by the server",
       Error::New("Get \"https://runner/token\": HTTP/2 stream 1 was not closed cleanly: "
                  "HTTP_1_1_REQUIRED (err 13)"),
       true},
      {"wrapped", Errorf("outer: {}", Error::New("stream error: HTTP_1_1_REQUIRED")), true},
      {"other reset", Error::New("HTTP/2 stream 1 was not closed cleanly: PROTOCOL_ERROR"), false},
      {"refused", Error::New("Get \"http://127.0.0.1:1/\": Couldn't connect to server"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsksForHttp1(c.err), c.http1) << c.name;
  }
}

TEST(BuildkiteAgent, AgentAPI) {
  TestServer agent;
  agent.routes().Post("/v3/jobs/job-1/oidc/tokens",
                      [](const httplib::Request& req, httplib::Response& res) {
                        if (req.get_header_value("Authorization") != "Token agent-secret" ||
                            req.body != R"({"audience":"bramwick"})") {
                          res.status = 401;
                          return;
                        }
                        res.status = 200;
                        res.set_content(R"({"token":"bk-token"})", "application/json");
                      });
  ASSERT_TRUE(agent.Start().has_value());
  BuildkiteAgent p;
  ScopedEnv endpoint("BUILDKITE_AGENT_ENDPOINT", (agent.url() + "/v3").c_str());
  ScopedEnv job("BUILDKITE_JOB_ID", "job-1");
  ScopedEnv level("BUILDKITE_AGENT_LOG_LEVEL", "");
  {
    ScopedEnv none("BUILDKITE_AGENT_ACCESS_TOKEN", "");
    EXPECT_FALSE(p.Enabled(kCtx));
  }
  {
    ScopedEnv token("BUILDKITE_AGENT_ACCESS_TOKEN", "agent-secret");
    EXPECT_TRUE(p.Enabled(kCtx));
    auto got = p.Provide(kCtx, "bramwick");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "bk-token");
  }
  ScopedEnv wrong("BUILDKITE_AGENT_ACCESS_TOKEN", "wrong");
  auto got = p.Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "buildkite agent request failed with status: 401 Unauthorized");

  ScopedEnv loud("BUILDKITE_AGENT_LOG_LEVEL", "loud");
  got = p.Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "invalid log level: loud");
  EXPECT_EQ(agent.request_count(), 2u);
}

class GoogleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metadata_.routes().Get("/computeMetadata/v1/instance/service-accounts/default/identity",
                           [](const httplib::Request& req, httplib::Response& res) {
                             if (req.get_header_value("Metadata-Flavor") != "Google") {
                               res.status = 403;
                               return;
                             }
                             res.set_content("id-token-for-" + req.get_param_value("audience"),
                                             "text/plain");
                           });
    metadata_.routes().Get("/computeMetadata/v1/instance/service-accounts/default/token",
                           [](const httplib::Request&, httplib::Response& res) {
                             res.set_content(R"({"access_token":"ya29.source","expires_in":60})",
                                             "application/json");
                           });
    metadata_.routes().Post(
        R"(/v1/projects/-/serviceAccounts/([^/]+):generateIdToken)",
        [](const httplib::Request& req, httplib::Response& res) {
          if (req.get_header_value("Authorization") != "Bearer ya29.source" ||
              req.matches[1] != "sa@project.iam.gserviceaccount.com" ||
              req.body != R"({"audience":"bramwick","includeEmail":true})") {
            res.status = 403;
            return;
          }
          res.set_content(R"({"token":"impersonated"})", "application/json");
        });
    ASSERT_TRUE(metadata_.Start().has_value());
    endpoints_.metadata_url = metadata_.url();
    endpoints_.iam_credentials_url = metadata_.url();
  }

  TempDir dir_;
  TestServer metadata_;
  GoogleEndpoints endpoints_;
};

TEST_F(GoogleTest, WorkloadIdentityOnlyOnComputeEngine) {
  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Standard PC (Q35)\n");
  GoogleWorkloadIdentity off(endpoints_);
  EXPECT_FALSE(off.Enabled(kCtx));
  auto got = off.Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "google: could not find default credentials");
  EXPECT_EQ(metadata_.request_count(), 0u);

  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Google Compute Engine\n");
  GoogleWorkloadIdentity on(endpoints_);
  EXPECT_TRUE(on.Enabled(kCtx));
  got = on.Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "id-token-for-bramwick");
}

TEST_F(GoogleTest, Impersonation) {
  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Google Compute Engine\n");
  GoogleImpersonate p(endpoints_);
  {
    ScopedEnv none("GOOGLE_SERVICE_ACCOUNT_NAME", "");
    EXPECT_FALSE(p.Enabled(kCtx));
  }
  ScopedEnv sa("GOOGLE_SERVICE_ACCOUNT_NAME", "sa@project.iam.gserviceaccount.com");
  EXPECT_TRUE(p.Enabled(kCtx));
  auto got = p.Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "impersonated");

  // A name that tries to reach another path stays one path segment.
  ScopedEnv evil("GOOGLE_SERVICE_ACCOUNT_NAME", "../../other");
  EXPECT_FALSE(p.Provide(kCtx, "bramwick").has_value());
  const auto requests = metadata_.requests();
  EXPECT_EQ(requests.back().target,
            "/v1/projects/-/serviceAccounts/..%2F..%2Fother:generateIdToken");
}

}  // namespace
}  // namespace varnel::providers
