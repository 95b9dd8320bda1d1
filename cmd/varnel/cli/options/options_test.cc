#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/options/verify.h"
#include "testing/scoped_env.h"

namespace varnel::options {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A root with the root options and one sign-blob-like command whose
// pre-run is the environment fallback.
struct Tree {
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("varnel");
  RootOptions ro;
  SignBlobOptions sb;
  std::string out, err;
  std::vector<std::string> log;
  cli::Command* cmd = nullptr;

  Tree() {
    root->CaptureOutput(&out, &err);
    ro.AddFlags(*root);
    root->PersistentPreRunE = [this](cli::Command&, const std::vector<std::string>&) -> Status {
      log.push_back("root-pre");
      return {};
    };
    auto c = std::make_unique<cli::Command>("sign-blob");
    sb.AddFlags(*c);
    c->PersistentPreRunE = BindViper;
    c->RunE = [this](cli::Command&, const std::vector<std::string>&) -> Status {
      log.push_back("run");
      return {};
    };
    cmd = &root->AddCommand(std::move(c));
  }
  bool Run(std::vector<std::string> args) { return root->Execute(args).has_value(); }
};

TEST(BindViperTest, EnvironmentFillsFlagsNotGiven) {
  ScopedEnv key("VARNEL_KEY", "env.key");
  ScopedEnv b64("VARNEL_B64", "false");
  ScopedEnv timeout("VARNEL_TIMEOUT", "30s");
  ScopedEnv tsa("VARNEL_TIMESTAMP_SERVER_URL", "https://tsa.test");
  ScopedEnv empty("VARNEL_CERTIFICATE", "");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "--key", "cli.key", "blob"})) << t.err;
  EXPECT_EQ(t.log, (std::vector<std::string>{"root-pre", "run"}));
  EXPECT_EQ(t.sb.Key, "cli.key") << "the command line wins";
  EXPECT_FALSE(t.sb.Base64Output);
  EXPECT_EQ(t.ro.Timeout, 30s);
  EXPECT_EQ(t.sb.TSAServerURL, "https://tsa.test");
  EXPECT_EQ(t.sb.Cert, "") << "an empty variable counts as unset";
  EXPECT_FALSE(t.cmd->FlagChanged("certificate"));
  EXPECT_TRUE(t.cmd->FlagChanged("b64"));
  // Deprecated flags set from the environment print their notice.
  EXPECT_EQ(t.err, "Flag --b64 has been deprecated, please use --bundle, which already base64 encodes "
                   "content as appropriate\n");
}

TEST(BindViperTest, HyphenatedNameWinsAndTimeoutOnCommandLineWins) {
  ScopedEnv under("VARNEL_OUTPUT_SIGNATURE", "under.sig");
  ScopedEnv hyphen("VARNEL_OUTPUT-SIGNATURE", "hyphen.sig");
  ScopedEnv timeout("VARNEL_TIMEOUT", "30s");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "--timeout", "1m", "blob"}));
  EXPECT_EQ(t.sb.OutputSignature, "hyphen.sig");
  EXPECT_EQ(t.ro.Timeout, 1min);
}

TEST(BindViperTest, RejectedValueWarnsWithoutTheValue) {
  ScopedEnv timeout("VARNEL_TIMEOUT", "s3cr3t-not-a-duration");
  ScopedEnv tlog("VARNEL_TLOG_UPLOAD", "nope");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "blob"}));
  EXPECT_EQ(t.ro.Timeout, kDefaultTimeout);
  EXPECT_TRUE(t.sb.TlogUpload);
  EXPECT_FALSE(t.cmd->FlagChanged("timeout"));
  EXPECT_THAT(t.err, HasSubstr("WARNING: ignoring VARNEL_TIMEOUT: not a valid duration for --timeout\n"));
  EXPECT_THAT(t.err, HasSubstr("WARNING: ignoring VARNEL_TLOG_UPLOAD: not a valid bool for --tlog-upload\n"));
  EXPECT_THAT(t.err, ::testing::Not(HasSubstr("s3cr3t")));
}

TEST(BindViperTest, EnvironmentSetFlagsCountForFlagGroups) {
  ScopedEnv use("VARNEL_USE_SIGNING_CONFIG", "true");
  Tree t;
  EXPECT_FALSE(t.Run({"sign-blob", "--signing-config", "sc.json", "blob"}));
  EXPECT_THAT(t.err, HasSubstr("if any flags in the group [use-signing-config signing-config] are set"));
  Tree alone;
  ScopedEnv unset("VARNEL_USE_SIGNING_CONFIG", std::nullopt);
  EXPECT_TRUE(alone.Run({"sign-blob", "--signing-config", "sc.json", "blob"})) << alone.err;
}

TEST(BindViperTest, TlogUploadDefaultTrueSwitchedOffByEnvironment) {
  ScopedEnv tlog("VARNEL_TLOG_UPLOAD", "false");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "blob"}));
  EXPECT_FALSE(t.sb.TlogUpload);
}

TEST(RootOptionsTest, FlagsAndNames) {
  EXPECT_EQ(flagToEnvVar("certificate-identity"), "VARNEL_CERTIFICATE_IDENTITY");
  EXPECT_EQ(flagToEnvVar("key"), "VARNEL_KEY");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "-d", "-t", "90s", "blob"}));
  EXPECT_TRUE(t.ro.Verbose);
  EXPECT_EQ(t.ro.Timeout, 90s);
  EXPECT_EQ(t.root->PersistentFlags().Lookup("timeout")->def_value, "3m0s");
}

TEST(RootOptionsTest, EnableExperimental) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {{std::nullopt, false}, {"", false}, {"yes", false}, {"TRUE", true}, {"1", true}, {"0", false}};
  for (const auto& c : cases) {
    ScopedEnv e("VARNEL_EXPERIMENTAL", c.value);
    EXPECT_EQ(EnableExperimental(), c.want) << c.value.value_or("<unset>");
  }
}

TEST(VerifyOptionsTest, HashAlgorithmAndIdentities) {
  struct Case {
    const char* name;
    std::optional<signature::Hash> want;
  } cases[] = {{" SHA384 ", signature::Hash::kSHA384}, {"", signature::Hash::kSHA256},
               {"sha224", signature::Hash::kSHA224}, {"md5", std::nullopt}};
  for (const auto& c : cases) {
    SignatureDigestOptions o;
    o.AlgorithmName = c.name;
    auto h = o.HashAlgorithm();
    if (c.want) {
      ASSERT_TRUE(h) << c.name;
      EXPECT_EQ(*h, *c.want);
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().message(), "unknown digest algorithm: md5");
    }
  }
  CertVerifyOptions cv;
  EXPECT_THAT(cv.Identities().error().message(), HasSubstr("--certificate-identity or"));
  cv.CertIdentityRegexp = ".*@example.com";
  EXPECT_THAT(cv.Identities().error().message(), HasSubstr("--certificate-oidc-issuer or"));
  cv.CertOidcIssuer = "https://issuer.test";
  auto ids = cv.Identities();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ((*ids)[0].SubjectRegExp, ".*@example.com");
  EXPECT_EQ((*ids)[0].Issuer, "https://issuer.test");
  EXPECT_EQ((*ids)[0].Subject, "");
}

TEST(SigningOptionsTest, ClientSecretAndHelpTexts) {
  const std::string dir = ::testing::TempDir();
  const std::string good = dir + "/secret", bad = dir + "/bad-secret";
  std::ofstream(good) << "  s3cret\n";
  std::ofstream(bad) << "\xff\xfe";
  for (const auto& [path, want] : {std::pair<std::string, std::string>{good, "s3cret"}, {bad, ""}}) {
    auto c = std::make_unique<cli::Command>("x");
    SignBlobOptions o;
    o.AddFlags(*c);
    ASSERT_TRUE(c->Flags().Set("oidc-client-secret-file", path));
    auto s = o.OIDC.ClientSecret();
    if (want.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), "OIDC client secret in file " + path + " not valid utf8");
    } else {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(*s, want);
    }
  }
  auto c = std::make_unique<cli::Command>("x");
  SignBlobOptions o;
  o.AddFlags(*c);
  const cli::Flag* alg = c->Flags().Lookup("signing-algorithm");
  EXPECT_EQ(alg->def_value, "ecdsa-sha2-256-nistp256");
  EXPECT_EQ(alg->usage,
            "signing algorithm to use for signing/hashing (allowed ecdsa-sha2-256-nistp256, "
            "ecdsa-sha2-384-nistp384, ecdsa-sha2-512-nistp521, rsa-sign-pkcs1-2048-sha256, "
            "rsa-sign-pkcs1-3072-sha256, rsa-sign-pkcs1-4096-sha256)");
  EXPECT_EQ(c->Flags().Lookup("key")->completion.words, std::vector<std::string>{"key"});
}

TEST(TablesTest, UserAgentCountsAndErrors) {
  EXPECT_THAT(uaString(), ::testing::MatchesRegex("varnel/v[0-9.]+ \\(linux; (amd64|arm64)\\)"));
  EXPECT_EQ(NOf(std::string("a"), std::string(), true, false, 0, 3), 3);
  EXPECT_NE(NewKeyParseError().As<KeyParseError>(), nullptr);
  EXPECT_EQ(NewPubKeyParseError().message(),
            "exactly one of: key reference (--key), certificate (--cert) or hardware token (--sk) must be "
            "provided");
}

}  // namespace
}  // namespace varnel::options
