#include "testing/test_services/test_services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/httpclient/httpclient.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/process/process.h"
#include "pkg/signature/keypair.h"
#include "pkg/varnel/bundle/bundle.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/hash.h"
#include "testing/child_server.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/root/signing_config.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/sign/content.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel {
namespace {

// The services.env values as a shell reads them: sourced by sh, each printed
// on its own line.
std::map<std::string, std::string> SourceEnv(const std::string& env_path) {
  const std::vector<std::string> names = {
      "VARNEL_TEST_OIDC_ISSUER",  "VARNEL_TEST_CA_URL",         "VARNEL_TEST_LOG_URL",
      "VARNEL_TEST_TSA_URL",      "VARNEL_TEST_TUF_URL",        "VARNEL_TEST_TUF_ROOT",
      "VARNEL_TEST_TRUSTED_ROOT", "VARNEL_TEST_SIGNING_CONFIG", "VARNEL_TEST_TOKEN_FILE",
      "VARNEL_TEST_CT_LOG_PUBLIC_KEY_FILE"};
  std::string script = ". \"$1\"";
  for (const auto& n : names) script += "; printf '%s\\n' \"$" + n + "\"";
  ToolResult r = RunTool("sh", {"-c", script, "sh", env_path});
  EXPECT_TRUE(r.ok) << r.err;
  std::map<std::string, std::string> values;
  size_t pos = 0;
  for (const auto& n : names) {
    const size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) break;
    values[n] = r.out.substr(pos, end - pos);
    pos = end + 1;
  }
  return values;
}

std::string Get(const std::string& url) {
  auto res = HttpClient().Get(Context::Background(), url);
  EXPECT_TRUE(res) << res.error().message();
  if (!res) return "";
  EXPECT_EQ(res->status, 200) << url;
  return res->body;
}

// The program as a user starts it: in the background, into a folder whose
// name needs quoting in a shell, then stopped with SIGTERM.
TEST(TestServices, ServeWhatTheirFilesDescribeAndStopOnSigterm) {
  TempDir tmp;
  const std::string dir = tmp.File("it's a folder");
  pid_t pid = -1;
  auto spawned = SpawnLogged({TEST_SERVICES_BINARY, "--dir", dir}, tmp.File("log"));
  ASSERT_TRUE(spawned) << spawned.error().message();
  pid = *spawned;
  const std::string env_path = dir + "/services.env";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (!std::filesystem::exists(env_path)) {
    ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << testfiles::ReadFile(tmp.File("log"));
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "services.env never appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  auto env = SourceEnv(env_path);
  EXPECT_EQ(env["VARNEL_TEST_TRUSTED_ROOT"], dir + "/trusted_root.json");

  auto root = root::NewTrustedRootFromPath(env["VARNEL_TEST_TRUSTED_ROOT"]);
  ASSERT_TRUE(root) << root.error().message();
  ASSERT_EQ(root->DravinCertificateAuthorities()->size(), 1u);
  EXPECT_EQ(root->TimestampingAuthorities()->size(), 1u);
  ASSERT_EQ(root->PeltoLogs()->size(), 1u);
  const root::TransparencyLog& trusted_log = root->PeltoLogs()->begin()->second;
  EXPECT_EQ(trusted_log.BaseURL, env["VARNEL_TEST_LOG_URL"]);
  // The CT log the authority's SCTs come from: listed under the SHA-256 of
  // its key, which is also the key in the PEM file named for clients that
  // take CT keys from a file.
  ASSERT_EQ(root->CTLogs()->size(), 1u);
  const root::TransparencyLog& ct_log = root->CTLogs()->begin()->second;
  auto ct_key = UnmarshalPEMToPublicKey(testfiles::ReadFile(env["VARNEL_TEST_CT_LOG_PUBLIC_KEY_FILE"]));
  ASSERT_TRUE(ct_key) << ct_key.error().message();
  auto ct_der = MarshalPublicKeyToDER(*ct_key);
  ASSERT_TRUE(ct_der);
  EXPECT_EQ(*MarshalPublicKeyToDER(ct_log.PublicKey), *ct_der);
  EXPECT_EQ(ct_log.ID, signature::Digest(signature::Hash::kSHA256, *ct_der));
  EXPECT_EQ(root->CTLogs()->begin()->first, HexEncode(ct_log.ID));

  auto config = root::NewSigningConfigFromPath(env["VARNEL_TEST_SIGNING_CONFIG"]);
  ASSERT_TRUE(config) << config.error().message();
  const auto now = std::chrono::system_clock::now();
  const std::vector<std::pair<std::vector<root::Service>, std::string>> named = {
      {config->DravinCertificateAuthorityURLs(), env["VARNEL_TEST_CA_URL"]},
      {config->OIDCProviderURLs(), env["VARNEL_TEST_OIDC_ISSUER"]},
      {config->PeltoLogURLs(), env["VARNEL_TEST_LOG_URL"]},
      {config->TimestampAuthorityURLs(), env["VARNEL_TEST_TSA_URL"]},
  };
  for (const auto& [services, url] : named) {
    ASSERT_EQ(services.size(), 1u) << url;
    EXPECT_EQ(services[0].URL, url);
    EXPECT_EQ(services[0].MajorAPIVersion, 1u);
    EXPECT_TRUE(services[0].ValidAtTime(now)) << url;
  }

  // The token is a secret: only its owner reads it.
  struct stat st {};
  ASSERT_EQ(stat(env["VARNEL_TEST_TOKEN_FILE"].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = testfiles::ReadFile(env["VARNEL_TEST_TOKEN_FILE"]);
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;

  // The services answer where the files say, and the log the root trusts is
  // the one serving.
  const std::string discovery =
      Get(env["VARNEL_TEST_OIDC_ISSUER"] + "/.well-known/openid-configuration");
  EXPECT_NE(discovery.find("\"issuer\""), std::string::npos) << discovery;
  auto served = UnmarshalPEMToPublicKey(Get(env["VARNEL_TEST_LOG_URL"] + "/api/v1/log/publicKey"));
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_EQ(*MarshalPublicKeyToDER(*served), *MarshalPublicKeyToDER(trusted_log.PublicKey));
  EXPECT_NE(Get(env["VARNEL_TEST_TUF_URL"] + "/timestamp.json").find("\"signed\""),
            std::string::npos);
  EXPECT_EQ(Get(env["VARNEL_TEST_TUF_URL"] + "/1.root.json"),
            testfiles::ReadFile(env["VARNEL_TEST_TUF_ROOT"]));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << testfiles::ReadFile(tmp.File("log"));
}

// Started with a pipe as standard input (by a script or a benchmark), the
// services end when the pipe does; here it is closed at once, so they start,
// write their files and stop cleanly.
TEST(TestServices, StopWhenTheirStdinPipeCloses) {
  TempDir tmp;
  ProcessSpec spec;
  spec.program = TEST_SERVICES_BINARY;
  spec.args = {"--dir", tmp.File("out")};
  auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(120)), spec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Succeeded()) << r->exit_code << r->stderr_data;
  EXPECT_TRUE(std::filesystem::exists(tmp.File("out/services.env")));
}

// What the folder holds is enough for a keyless signature that verifies: the
// token buys a certificate from the authority the configuration names, the
// log and the timestamp authority it names answer, and the trusted root read
// back from the file accepts all of it, the SCT that the certificate embeds
// included, under an identity policy.
TEST(TestServices, TheirFilesSignAndVerifyKeyless) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  TempDir tmp;
  ASSERT_TRUE((*services)->WriteFiles(tmp.path().string()));
  auto config = root::NewSigningConfigFromPath(tmp.File("signing_config.json"));
  ASSERT_TRUE(config) << config.error().message();
  auto read_root = root::NewTrustedRootFromPath(tmp.File("trusted_root.json"));
  ASSERT_TRUE(read_root) << read_root.error().message();
  auto trusted = std::make_shared<const root::TrustedRoot>(std::move(*read_root));
  const std::string token = testfiles::ReadFile(tmp.File("token"));

  auto signer = GenerateTestSigner(TestKeyType::kEcP256);
  ASSERT_TRUE(signer);
  auto keypair = signature::SignerVerifierKeypair::New(signer->signer);
  ASSERT_TRUE(keypair) << keypair.error().message();
  const std::string artifact = "an artifact\n";
  ::testing::internal::CaptureStderr();  // the spinner
  auto json = bundle::SignData(Context::Background(), sign::PlainData(artifact), *keypair, token,
                               std::nullopt, *config, trusted, std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ((*services)->log().size(), 1u);
  EXPECT_EQ((*services)->tsa().answered(), 1);

  auto loaded = ::varnel::bundle::LoadJSONFromPath(tmp.Write("bundle.json", *json));
  ASSERT_TRUE(loaded) << loaded.error().message();
  StringReader in(artifact);
  Status verified =
      (*services)->VerifyKeyless(tmp.File("trusted_root.json"), *loaded, verify::WithArtifact(&in));
  EXPECT_TRUE(verified) << verified.error().message();
}

TEST(TestServices, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {{}, {"--dir"}, {"--port", "1"}};
  for (const auto& args : cases) {
    ProcessSpec spec;
    spec.program = TEST_SERVICES_BINARY;
    spec.args = args;
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(60)), spec);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exit_code, 2) << args.size();
    EXPECT_NE(r->stderr_data.find("usage: varnel-test-services --dir DIR"), std::string::npos);
  }
}

}  // namespace
}  // namespace varnel
