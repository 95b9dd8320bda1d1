/*
 * Checks the parsing of plug-in answers against a table, and the errors RunExecPlugin gives
 * without a plug-in ever starting. Each table row holds a JSON answer and either the exact error
 * or the expected token, certificate and expiry. Successful rows also test Expired around the
 * expiry second. The plug-in test uses a program name that should not exist, then changes the mode
 * on the same configuration to show which check comes first.
 */
#include "pkg/varnel/kubernetes/exec_credential.h"

#include <gtest/gtest.h>

namespace varnel::kubernetes {
namespace {

using std::chrono::system_clock;

TEST(ParseExecCredentialTest, Answers) {
  const std::string v1 = "client.authentication.k8s.io/v1";
  // Ends in a comma with the object still open, so each case adds its own member and the closing
  // brace: head plus "status":{"token":"t1"}} is a whole document.
  const std::string head = R"({"apiVersion":")" + v1 + R"(","kind":"ExecCredential",)";
  struct Case {
    std::string name;
    std::string json;
    std::string error;  // "" when it parses
    std::string token;
    bool has_cert = false;
    // Seconds since 1970. 22:10:16Z on 2026-12-17 is 1797545416, and 23:10:16.25+01:00 gives the
    // same number once the offset is taken off and the fraction dropped.
    std::optional<std::time_t> expiry;
  };
  const Case cases[] = {
      {"token", head + R"("status":{"token":"t1"}})", "", "t1", false, std::nullopt},
      {"far future", head + R"("status":{"token":"t","expirationTimestamp":"2999-01-01T00:00:00Z"}})",
       "", "t", false, 32472144000},
      {"certificate and key, with expiry",
       head + R"("status":{"clientCertificateData":"CERT","clientKeyData":"KEY",)"
              R"("expirationTimestamp":"2026-12-17T22:10:16Z"}})",
       "", "", true, 1797545416},
      {"offset and fraction",
       head + R"("status":{"token":"t","expirationTimestamp":"2026-12-17T23:10:16.25+01:00"}})",
       "", "t", false, 1797545416},
      {"other API version",
       R"({"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential",)"
       R"("status":{"token":"t"}})",
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin "
       "returned version client.authentication.k8s.io/v1beta1", "", false, std::nullopt},
      {"no status", head + R"("spec":{}})", "exec plugin didn't return a status field", "", false, std::nullopt},
      {"nothing in the status", head + R"("status":{}})",
       "exec plugin didn't return a token or cert/key pair", "", false, std::nullopt},
      {"certificate alone", head + R"("status":{"clientCertificateData":"CERT"}})",
       "exec plugin returned only certificate or key, not both", "", false, std::nullopt},
      {"bad expiry", head + R"("status":{"token":"t","expirationTimestamp":"tomorrow"}})",
       "decoding stdout: invalid expirationTimestamp \"tomorrow\"", "", false, std::nullopt},
      {"not JSON", "token: t", "", "", false, std::nullopt},
      {"wrong kind", R"({"apiVersion":")" + v1 + R"(","kind":"Secret","status":{"token":"t"}})",
       "decoding stdout: kind \"Secret\" is not ExecCredential", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseExecCredential(c.json, v1);
    // Only the prefix is compared, because the rest of the message comes from the JSON parser.
    if (c.name == "not JSON") {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().starts_with("decoding stdout: ")) << got.error().message();
      continue;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->token.view(), c.token);
    EXPECT_EQ(!got->client_cert_pem.empty(), c.has_cert);
    if (c.expiry) {
      ASSERT_TRUE(got->expiry);
      EXPECT_EQ(got->expiry->time_since_epoch().count(), *c.expiry);
      // A system_clock that counts nanoseconds in 64 bits ends in the year 2262. The 2999 case,
      // 32472144000 seconds, would overflow when converted to such a time point, so it skips the
      // boundary checks.
      if (*c.expiry < 4102444800) {  // within the clock's range (before 2100)
        // The expiry second itself already counts as expired: 1797545415 is still valid and
        // 1797545416 is not.
        EXPECT_FALSE(
            got->Expired(system_clock::time_point(std::chrono::seconds(*c.expiry - 1))));
        EXPECT_TRUE(got->Expired(system_clock::time_point(std::chrono::seconds(*c.expiry))));
      }
      EXPECT_EQ(got->Expired(system_clock::now()), *c.expiry < 1797545417);
    } else {
      EXPECT_FALSE(got->expiry);
      // Without a timestamp the credential does not expire by the clock.
      EXPECT_FALSE(got->Expired(system_clock::now()));
    }
  }
}

TEST(RunExecPluginTest, MissingProgramShowsTheInstallHint) {
  RestConfig config;
  // Nothing connects to this address, since RunExecPlugin only starts a local program.
  config.host = "https://127.0.0.1:1";
  config.exec = ExecConfig{};
  config.exec->api_version = "client.authentication.k8s.io/v1";
  config.exec->command = "varnel-no-such-credential-plugin";
  config.exec->install_hint = "install it from your cluster vendor";
  auto got = RunExecPlugin(Context::Background(), config);
  ASSERT_FALSE(got);
  // Three parts are joined here: the prefix from RunExecPlugin, the process runner's own error,
  // and the install hint after a blank line.
  EXPECT_EQ(got.error().message(),
            "exec: executable varnel-no-such-credential-plugin not found: exec: "
            "\"varnel-no-such-credential-plugin\": executable file not found in $PATH\n\n"
            "install it from your cluster vendor");
  // The program is still missing and the hint still set, so getting the mode error proves that the
  // mode is checked before the start is tried.
  config.exec->interactive_mode = "Always";
  got = RunExecPlugin(Context::Background(), config);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "exec plugin \"varnel-no-such-credential-plugin\": interactiveMode Always is not "
            "supported, plug-ins run without standard input; use IfAvailable or Never");
}

}  // namespace
}  // namespace varnel::kubernetes
