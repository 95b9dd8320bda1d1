// The built-in providers, each against a loopback stand-in of its service.
#include <gtest/gtest.h>

#include <optional>

#include <openssl/pem.h>

#include "pkg/providers/buildkite.h"
#include "pkg/providers/envvar.h"
#include "pkg/providers/filesystem.h"
#include "pkg/providers/github.h"
#include "pkg/providers/google.h"
#include "internal/httpclient/httpclient.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/openssl/owned.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"

namespace varnel::providers {
namespace {

// Runs each built-in identity-token provider against files in a temporary directory or an HTTP
// server on loopback, and checks the token or the error text that comes back. A test first sets
// the provider's inputs through ScopedEnv, then calls Enabled and Provide. The servers answer with
// a token when the request carries the expected headers, form fields or body, so a token that
// comes back also proves the request was right. The two Google fixtures share one GoogleEndpoints
// between the test body and its providers, and their servers must be started before their URLs are
// put into it or into a credentials file.
const Context kCtx = Context::Background();

// A variable that is set but empty still counts as a token source: Enabled is true and Provide
// succeeds with an empty token. Only the unset state, tried first in its own block, disables the
// provider.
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

// One trailing line end, LF or CRLF, is dropped from the file. Any CR, LF or NUL that is left
// after that makes the whole token an error.
TEST(Filesystem, LineEndsAndRefusals) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    // nullopt means that Provide must fail with the line-break message.
    std::optional<std::string> token;
  };
  // In "tok\n\n" the first removal leaves "tok\n", which still holds a line break and is refused.
  // The NUL case passes the length 3 because a plain C string would end at the NUL and become the
  // valid token "a".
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
  // A path that does not exist disables the provider, and Provide called anyway reports the
  // system's own error text rather than an empty token.
  Filesystem missing(dir.File("absent"));
  EXPECT_FALSE(missing.Enabled(kCtx));
  auto got = missing.Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "reading token file: No such file or directory");
}

// The request URL comes from the environment and already has a query, so the provider has to add
// the audience to it without losing x=1. Both the URL and the request token must be non-empty for
// the provider to be enabled.
TEST(GithubActions, RunnerEndpoint) {
  TestServer runner;
  // The handler captures status and body by reference, so the loop below changes the next answer
  // by assigning to them, without a new route or server.
  int status = 200;
  std::string body = R"({"count":1,"value":"gh-token"})";
  runner.routes().Get("/token", [&](const httplib::Request& req, httplib::Response& res) {
    // A request with the wrong bearer, audience or original query gets 403, which would turn the
    // "token" case into a failure.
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
    // An engaged empty string expects success with an empty token, as in "no value", where the
    // answer has no value member. nullopt expects an error.
    std::optional<std::string> token;
    // Left empty where just the failure matters and its wording is not pinned.
    std::string error;
  };
  // The oversized body is 1,048,576 letters plus 22 bytes of JSON around them, so it is 22 bytes
  // over kMaxTokenAnswerBytes. It is valid JSON with a valid token, which means that size is the
  // one reason to refuse it.
  const Case cases[] = {
      {"token", 200, R"({"count":1,"value":"gh-token"})", "gh-token", ""},
      {"no value", 200, R"({"count":0})", "", ""},
      {"server error", 500, R"({"message":"boom"})", std::nullopt,
       "github actions token request failed with status: 500 Internal Server Error"},
      {"not json", 200, "<html>", std::nullopt, ""},
      // A token answer past the cap is refused, never read into memory.
      {"oversized", 200,
       R"({"count":1,"value":")" + std::string(kMaxTokenAnswerBytes, 't') + R"("})", std::nullopt,
       ""},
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
      // Checking the error's kind shows that the size cap stopped the answer. Without this, a
      // failure for another reason, such as a parse error, would pass the case too.
      if (std::string_view(c.name) == "oversized") {
        const auto* detail = got.error().As<HttpTransportError>();
        ASSERT_NE(detail, nullptr) << got.error().message();
        EXPECT_EQ(detail->kind, HttpTransportError::Kind::kBodyTooLarge);
      }
    }
  }
}

TEST(GithubActions, RetriesTransportErrorsThreeTimes) {
  // Nothing listens on port 1 of the loopback address: connections are refused.
  const std::string url = "http://127.0.0.1:1/token?x=1";
  ScopedEnv u("ACTIONS_ID_TOKEN_REQUEST_URL", url.c_str());
  ScopedEnv t("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "runner-secret");
  // Capture has to begin before Provide, since the retry notices are written to stderr while it
  // runs.
  testing::internal::CaptureStderr();
  auto got = GithubActions(std::chrono::milliseconds(10)).Provide(kCtx, "bramwick");
  // The capture is ended before the first ASSERT, because a failing ASSERT returns from the test
  // at once and would leave stderr redirected.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  size_t lines = 0;
  // Counts the occurrences of the notice. The ++at step moves past the start of the last match;
  // without it find would return the same position for ever.
  for (size_t at = 0; (at = err.find("error fetching GitHub OIDC token (will retry): ", at)) !=
                      std::string::npos;
       ++at) {
    ++lines;
  }
  // Three attempts give two notices: the first two failures are each followed by another try, and
  // the third is returned as the error.
  EXPECT_EQ(lines, 2u);
  // The request token must not leak into the log through the error text or the URL.
  EXPECT_EQ(err.find("runner-secret"), std::string::npos);
}

// The decision rests on the HTTP_1_1_REQUIRED marker in the error, also when an outer message
// wraps it. The PROTOCOL_ERROR case has nearly the same wording as the first one, so a match on
// the general "not closed cleanly" text would fail here.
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

// The token address is built from the agent endpoint, which already ends in /v3, and the job ID.
// The answer to a bad access token and the check of the log level are covered by the same provider
// object, which shows that it reads the environment anew on each call.
TEST(BuildkiteAgent, AgentAPI) {
  TestServer agent;
  agent.routes().Post("/v3/jobs/job-1/oidc/tokens",
                      [](const httplib::Request& req, httplib::Response& res) {
                        // The body is compared byte for byte, so extra members or spaces in the
                        // request's JSON would be answered with 401.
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
  // Pins the level to empty, which is accepted, so that a value in the surrounding environment
  // cannot change the result.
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
  // The good token and the wrong token made one request each. The invalid log level added none, so
  // it must be rejected before the agent is contacted.
  EXPECT_EQ(agent.request_count(), 2u);
}

// One loopback server plays both the metadata server and the IAM credentials API. The metadata
// route hands out the access token "ya29.source" and the IAM route demands exactly that bearer, so
// an "impersonated" result proves that the first answer was carried into the second request.
class GoogleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metadata_.routes().Get("/computeMetadata/v1/instance/service-accounts/default/identity",
                           [](const httplib::Request& req, httplib::Response& res) {
                             // A request without this header gets 403, as the real metadata server
                             // also insists on it.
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
          // Checks the bearer, the account in the path and the exact body. includeEmail has to be
          // true for the request to be accepted.
          if (req.get_header_value("Authorization") != "Bearer ya29.source" ||
              req.matches[1] != "sa@project.iam.gserviceaccount.com" ||
              req.body != R"({"audience":"bramwick","includeEmail":true})") {
            res.status = 403;
            return;
          }
          res.set_content(R"({"token":"impersonated"})", "application/json");
        });
    // The server has to be running before its URL is copied into the endpoints below.
    ASSERT_TRUE(metadata_.Start().has_value());
    endpoints_.metadata_url = metadata_.url();
    endpoints_.iam_credentials_url = metadata_.url();
  }

  TempDir dir_;
  TestServer metadata_;
  GoogleEndpoints endpoints_;
  // Keeps a credentials file named in the surrounding environment from taking the place of the
  // metadata server in these tests.
  ScopedEnv no_credentials_file_{"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt};
};

// The DMI product name file decides whether the machine counts as Compute Engine, so the test
// switches the platform by rewriting that file.
TEST_F(GoogleTest, WorkloadIdentityOnlyOnComputeEngine) {
  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Standard PC (Q35)\n");
  GoogleWorkloadIdentity off(endpoints_);
  EXPECT_FALSE(off.Enabled(kCtx));
  auto got = off.Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "google: could not find default credentials");
  // Off Compute Engine neither Enabled nor Provide may send a request to the metadata server to
  // find out where it runs.
  EXPECT_EQ(metadata_.request_count(), 0u);

  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Google Compute Engine\n");
  GoogleWorkloadIdentity on(endpoints_);
  EXPECT_TRUE(on.Enabled(kCtx));
  got = on.Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "id-token-for-bramwick");
}

// The service account name from the environment switches the provider on. Provide then takes two
// steps: the access token from the metadata server, then generateIdToken for the named account.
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
  // The last recorded request is the IAM call, which follows the fetch of the access token. Its
  // raw target shows each slash of the name as %2F, so the name could not add path segments.
  const auto requests = metadata_.requests();
  EXPECT_EQ(requests.back().target,
            "/v1/projects/-/serviceAccounts/..%2F..%2Fother:generateIdToken");
}


// Credentials files whose endpoints are loopback servers that check what a
// real token service checks: the assertion's RS256 signature and claims, the
// STS form fields, the bearer tokens handed on.
class GoogleCredentialsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = GenerateTestKey(TestKeyType::kRsa2048);
    ASSERT_TRUE(key) << key.error().message();
    // The key is needed in two places: ServiceAccountFile writes its private half into the file,
    // and VerifiedClaims checks signatures with the public half.
    key_ = *key;
    auto& r = server_.routes();
    // A failed signature check yields empty claims, which do not parse as JSON, so it ends in the
    // same 400 as a wrong issuer. The !doc test must stay ahead of the Member calls, which
    // dereference doc. The aud claim has to be the address of this very endpoint.
    r.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::string claims = VerifiedClaims(req.get_param_value("assertion"));
      auto doc = ParseJson(claims);
      if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
          !doc || Member(*doc, "iss") != "sa@project.iam.gserviceaccount.com" ||
          Member(*doc, "aud") != server_.url() + "/token") {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      // The claims choose the kind of token. With target_audience "bramwick" the answer is the ID
      // token "sa-id-for-bramwick"; without one, the cloud-platform scope gets the access token
      // "sa-access".
      if (std::string aud = Member(*doc, "target_audience"); !aud.empty()) {
        res.set_content(R"({"id_token":"sa-id-for-)" + aud + "\"}", "application/json");
      } else if (Member(*doc, "scope") == "https://www.googleapis.com/auth/cloud-platform") {
        res.set_content(R"({"access_token":"sa-access","expires_in":3600})", "application/json");
      } else {
        res.status = 400;
      }
    });
    r.Post("/sts", [this](const httplib::Request& req, httplib::Response& res) {
      // The forced status is applied before the form is looked at, so a test can make the STS
      // refuse an exchange that is otherwise correct.
      if (sts_status_ != 200) {
        res.status = sts_status_;
        res.set_content(R"({"error":"invalid_request"})", "application/json");
        return;
      }
      // The form must follow the OAuth token exchange grant. The subject token has to be exactly
      // "subject-jwt", so stray JSON or quotes around it would be refused.
      bool ok =
          req.get_param_value("grant_type") ==
              "urn:ietf:params:oauth:grant-type:token-exchange" &&
          req.get_param_value("audience") == "//iam.googleapis.com/projects/1/pool/p" &&
          req.get_param_value("requested_token_type") ==
              "urn:ietf:params:oauth:token-type:access_token" &&
          req.get_param_value("scope") == "https://www.googleapis.com/auth/cloud-platform" &&
          req.get_param_value("subject_token") == "subject-jwt" &&
          req.get_param_value("subject_token_type") == "urn:ietf:params:oauth:token-type:jwt";
      if (!ok) {
        res.status = 400;
        return;
      }
      res.set_content(R"({"access_token":"federated","token_type":"Bearer"})",
                      "application/json");
    });
    r.Get("/subject", [](const httplib::Request& req, httplib::Response& res) {
      // The provider can only know this header from the "headers" member of the credential source,
      // so a 200 shows that it was passed on.
      if (req.get_header_value("Metadata") != "True") {
        res.status = 401;
        return;
      }
      res.set_content("subject-jwt", "text/plain");
    });
    r.Post(R"(/v1/projects/-/serviceAccounts/([^/]+):generateAccessToken)",
           [](const httplib::Request& req, httplib::Response& res) {
             // Accepts the STS's token alone, which ties this step to the exchange before it.
             if (req.get_header_value("Authorization") != "Bearer federated" ||
                 req.matches[1] != "runner@project.iam.gserviceaccount.com") {
               res.status = 403;
               return;
             }
             res.set_content(R"({"accessToken":"impersonated","expireTime":"2999-01-01T00:00:00Z"})",
                             "application/json");
           });
    r.Post(R"(/v1/projects/-/serviceAccounts/([^/]+):generateIdToken)",
           [](const httplib::Request& req, httplib::Response& res) {
             // Any bearer is accepted, and the answer names the account, the bearer and the
             // audience. The expected strings in the tests thereby show which credential
             // authorised the call. substr(7) cuts off "Bearer ", which is seven characters long.
             auto doc = ParseJson(req.body);
             std::string bearer = req.get_header_value("Authorization");
             if (!doc || !bearer.starts_with("Bearer ") ||
                 doc->FindExact("includeEmail") == nullptr) {
               res.status = 403;
               return;
             }
             res.set_content(R"({"token":"id-of-)" + std::string(req.matches[1]) + "-by-" +
                                 bearer.substr(7) + "-for-" + Member(*doc, "audience") + "\"}",
                             "application/json");
           });
    ASSERT_TRUE(server_.Start().has_value());
    // The metadata URL points here as well although this server has no metadata routes, so a stray
    // metadata request would be recorded and found by ExpectNoMetadataRequests.
    endpoints_.metadata_url = server_.url();
    endpoints_.iam_credentials_url = server_.url();
    // Tests start off Compute Engine and rewrite this file when they need to be on it.
    endpoints_.dmi_product_name_path = dir_.Write("product_name", "Standard PC (Q35)\n");
  }

  // A missing member and one that is not a string both give "", so callers cannot tell them from
  // an empty string.
  static std::string Member(const JsonValue& doc, std::string_view name) {
    const JsonValue* v = doc.FindExact(name);
    return v != nullptr && v->is_string() ? v->text() : "";
  }

  // The claims of an RS256 JWT whose signature verifies with key_, else "".
  std::string VerifiedClaims(const std::string& jwt) const {
    // For "h.c.s" dot1 is 1 and dot2 is 3, so the claims are the one character between them. Equal
    // positions mean a single dot, which is not a signed JWT.
    size_t dot1 = jwt.find('.');
    size_t dot2 = jwt.rfind('.');
    if (dot1 == std::string::npos || dot1 == dot2) return "";
    auto header = Base64Decode(jwt.substr(0, dot1), Base64Alphabet::kUrlSafe,
                               Base64Padding::kUnpadded);
    auto claims = Base64Decode(jwt.substr(dot1 + 1, dot2 - dot1 - 1), Base64Alphabet::kUrlSafe,
                               Base64Padding::kUnpadded);
    auto sig = Base64Decode(jwt.substr(dot2 + 1), Base64Alphabet::kUrlSafe,
                            Base64Padding::kUnpadded);
    if (!header || !claims || !sig) return "";
    auto h = ParseJson(*header);
    if (!h || Member(*h, "alg") != "RS256" || Member(*h, "kid") != "key-1") return "";
    // The length -1 makes OpenSSL measure the text up to its NUL. The BIO reads from key_'s own
    // buffer, which therefore has to outlive it.
    openssl::BioPtr bio(BIO_new_mem_buf(key_.public_pem.data(), -1));
    openssl::EvpPkeyPtr pub(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    openssl::EvpMdCtxPtr md(EVP_MD_CTX_new());
    // The signature covers the encoded text "header.claims", up to but not including the last dot,
    // and not the decoded JSON.
    std::string input = jwt.substr(0, dot2);
    // OpenSSL reports a bad signature as 0 and other failures as different values, so anything but
    // 1 is a refusal.
    if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pub.get()) != 1 ||
        EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                         sig->size(), reinterpret_cast<const unsigned char*>(input.data()),
                         input.size()) != 1) {
      return "";
    }
    return *claims;
  }

  // Needs the key and the running server, so it can be called only after SetUp. JsonWriter takes
  // care of escaping the line feeds of the PEM text.
  std::string ServiceAccountFile() const {
    JsonWriter w;
    w.BeginObject();
    w.Key("type");
    w.String("service_account");
    w.Key("client_email");
    w.String("sa@project.iam.gserviceaccount.com");
    w.Key("private_key_id");
    w.String("key-1");
    w.Key("private_key");
    w.String(key_.private_pem);
    w.Key("token_uri");
    w.String(server_.url() + "/token");
    w.EndObject();
    return dir_.Write("sa.json", w.Take());
  }

  // An external account whose subject token comes from `source` (JSON).
  std::string ExternalAccountFile(const std::string& source, bool impersonate) const {
    // The fragment brings its own leading comma, so it can be appended after credential_source or
    // left empty, and the JSON stays valid both ways.
    std::string impersonation =
        impersonate ? R"(,"service_account_impersonation_url":")" + server_.url() +
                          "/v1/projects/-/serviceAccounts/"
                          "runner@project.iam.gserviceaccount.com:generateAccessToken\""
                    : "";
    return dir_.Write("external.json",
                      R"({"type":"external_account",)"
                      R"("audience":"//iam.googleapis.com/projects/1/pool/p",)"
                      R"("subject_token_type":"urn:ietf:params:oauth:token-type:jwt",)"
                      R"("token_url":")" +
                          server_.url() + R"(/sts","credential_source":)" + source +
                          impersonation + "}");
  }

  // Looks at the requests recorded so far, so it belongs at the end of a test.
  void ExpectNoMetadataRequests() const {
    for (const auto& req : server_.requests()) {
      EXPECT_FALSE(req.target.starts_with("/computeMetadata")) << req.target;
    }
  }

  TempDir dir_;
  TestServer server_;
  TestKeyPair key_;
  GoogleEndpoints endpoints_;
  int sts_status_ = 200;
  // The signer account differs from the file's "sa" and from the impersonated "runner", so each
  // expected token shows which account it was made for.
  ScopedEnv account_{"GOOGLE_SERVICE_ACCOUNT_NAME", "signer@project.iam.gserviceaccount.com"};
};

TEST_F(GoogleCredentialsFileTest, ServiceAccountKey) {
  ScopedEnv creds("GOOGLE_APPLICATION_CREDENTIALS", ServiceAccountFile().c_str());
  // Off Compute Engine: the file's access token authorises the impersonation.
  auto got = GoogleImpersonate(endpoints_).Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The chain is a signed assertion to /token, then "sa-access" as the bearer of generateIdToken
  // for the signer.
  EXPECT_EQ(*got, "id-of-signer@project.iam.gserviceaccount.com-by-sa-access-for-bramwick");

  // On Compute Engine the file still wins over the metadata server, and the
  // token endpoint issues the ID token itself.
  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Google Compute Engine\n");
  GoogleWorkloadIdentity workload(endpoints_);
  EXPECT_TRUE(workload.Enabled(kCtx));
  got = workload.Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "sa-id-for-bramwick");
  ExpectNoMetadataRequests();
}

TEST_F(GoogleCredentialsFileTest, ExternalAccounts) {
  // Subject token from a file holding JSON, with impersonation.
  std::string subject = dir_.Write("subject.json", R"({"id_token":"subject-jwt"})");
  ScopedEnv creds("GOOGLE_APPLICATION_CREDENTIALS",
                  ExternalAccountFile(R"({"file":")" + subject +
                                          R"(","format":{"type":"json",)"
                                          R"("subject_token_field_name":"id_token"}})",
                                      true)
                      .c_str());
  auto got = GoogleImpersonate(endpoints_).Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The chain has four steps: "subject-jwt" from the file, "federated" from /sts, "impersonated"
  // from generateAccessToken, and with that bearer the signer's ID token.
  EXPECT_EQ(*got, "id-of-signer@project.iam.gserviceaccount.com-by-impersonated-for-bramwick");
  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Google Compute Engine\n");
  got = GoogleWorkloadIdentity(endpoints_).Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Here the ID token is made for the runner account of the impersonation URL, and the bearer is
  // the federated token itself, without a generateAccessToken step in between.
  EXPECT_EQ(*got, "id-of-runner@project.iam.gserviceaccount.com-by-federated-for-bramwick");

  // Subject token from a URL as text, without impersonation: the federated
  // token is used as it is, and cannot make an ID token of its own.
  ScopedEnv url_creds(
      "GOOGLE_APPLICATION_CREDENTIALS",
      ExternalAccountFile(
          R"({"url":")" + server_.url() + R"(/subject","headers":{"Metadata":"True"}})", false)
          .c_str());
  got = GoogleImpersonate(endpoints_).Provide(kCtx, "bramwick");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "id-of-signer@project.iam.gserviceaccount.com-by-federated-for-bramwick");
  got = GoogleWorkloadIdentity(endpoints_).Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "idtoken: external account credentials need a service_account_impersonation_url "
            "ending in :generateAccessToken to make ID tokens");
  ExpectNoMetadataRequests();
}

// The product name says Compute Engine, so the instance's own account would be a possible
// fallback. A credentials file that is named but unusable must fail instead of silently switching
// to that identity.
TEST_F(GoogleCredentialsFileTest, Failures) {
  endpoints_.dmi_product_name_path = dir_.Write("product_name", "Google Compute Engine\n");
  struct Case {
    std::string name;
    std::string file;  // credentials file content; "" for a missing file
    // Compared as a prefix, since some messages go on with the file's path or further detail.
    std::string error;
  };
  std::string subject = dir_.Write("subject.txt", "subject-jwt");
  // The refused assertion is correctly signed with key_, but its issuer "other@x" is not the one
  // /token expects, so the 400 comes from the claims. The inner loop turns each line feed of the
  // PEM into a backslash and an n, because a JSON string cannot hold a raw one.
  const Case cases[] = {
      {"missing file", "", "google: reading the credentials file: open "},
      {"not JSON", "type: service_account", "google: the credentials file "},
      {"unknown type", R"({"type":"authorized_user"})",
       "google: unsupported credentials type \"authorized_user\""},
      {"refused assertion",
       R"({"type":"service_account","client_email":"other@x","private_key_id":"key-1",)"
       R"("private_key":")" +
           [&] {
             std::string pem;
             for (char c : key_.private_pem) pem += c == '\n' ? std::string("\\n") : std::string(1, c);
             return pem;
           }() +
           R"(","token_uri":")" + server_.url() + R"(/token"})",
       "google: exchanging the service account assertion: status code 400: "
       R"("{\"error\":\"invalid_grant\"}")"},
      {"unsupported source", R"({"type":"external_account","token_url":"x",)"
                             R"("credential_source":{"executable":{"command":"x"}}})",
       "google: only file and url credential sources of external accounts are supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty content selects a path that was not written, instead of creating an empty file.
    std::string path = c.file.empty() ? dir_.File("missing.json") : dir_.Write("c.json", c.file);
    ScopedEnv creds("GOOGLE_APPLICATION_CREDENTIALS", path.c_str());
    auto got = GoogleImpersonate(endpoints_).Provide(kCtx, "bramwick");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    // A broken file leaves the provider disabled, so a login still happens.
    EXPECT_FALSE(GoogleWorkloadIdentity(endpoints_).Enabled(kCtx));
  }
  // The STS refusing the exchange.
  sts_status_ = 400;
  // This source has no "format" member, so the file's content is taken as plain text.
  ScopedEnv creds("GOOGLE_APPLICATION_CREDENTIALS",
                  ExternalAccountFile(R"({"file":")" + subject + R"("})", true).c_str());
  auto got = GoogleImpersonate(endpoints_).Provide(kCtx, "bramwick");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "google: exchanging the subject token: status code 400: "
            R"("{\"error\":\"invalid_request\"}")");
  ExpectNoMetadataRequests();
}

}  // namespace
}  // namespace varnel::providers
