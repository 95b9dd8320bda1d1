// The varnel executable as users run it: exit statuses, output redirection,
// the environment fallback, help as piped and on terminals of three widths,
// the completion scripts in real shells, and the key road against openssl.
// Goldens in testdata/ were made by running the program (see the note
// there).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/registry_servers.h"
#ifdef VARNEL_HAVE_SPIFFE_AGENT
#include "testing/spiffe_agent.h"
#endif
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch directory that is the working directory of every command.
class VarnelTest : public ::testing::Test {
 protected:
  void SetUp() override { testdata_ = fs::absolute("testdata"); }

  // Runs a bash command line in the scratch directory with $VARNEL naming
  // the executable and a clean VARNEL_/BRAMWICK_/TUF_ environment.
  Outcome Sh(const std::string& script) {
    const fs::path out = dir_ / ".out", err = dir_ / ".err", body = dir_ / ".script";
    {
      std::ofstream s(body);
      s << "cd '" << dir_.string() << "'\n"
        << "for v in $(env | grep -oE '^(VARNEL|BRAMWICK|TUF)_[A-Za-z0-9_]*'); do unset \"$v\"; done\n"
        << "export VARNEL='" << VARNEL_BINARY << "' VARNEL_PASSWORD='test password'\n"
        << script << "\n";
    }
    const std::string cmd = "bash '" + body.string() + "' >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    int rc = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = testfiles::ReadFile(out);
    o.err = testfiles::ReadFile(err);
    return o;
  }

  void MakeKeys() {
    auto o = Sh("$VARNEL generate-key-pair");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(Sh("head -c 1048576 /dev/urandom > blob").status, 0);
  }

  TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  fs::path testdata_;
};

TEST_F(VarnelTest, KeyRoadAgreesWithOpensslBothWays) {
  MakeKeys();
  EXPECT_EQ(fs::status(dir_ / "varnel.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto sign = Sh("$VARNEL sign-blob --key varnel.key --use-signing-config=false --tlog-upload=false blob");
  ASSERT_EQ(sign.status, 0) << sign.err;
  EXPECT_THAT(sign.err, HasSubstr("Using payload from: blob\n"));
  testfiles::WriteFile(dir_ / "blob.sig", sign.out);

  struct Case {
    std::string script;
    int status;
  } cases[] = {
      {"$VARNEL verify-blob --key varnel.pub --signature blob.sig --insecure-ignore-tlog blob", 0},
      {"$VARNEL verify-blob --key varnel.pub --signature \"$(cat blob.sig)\" --insecure-ignore-tlog - < blob", 0},
      {"base64 -d blob.sig > blob.der && openssl dgst -sha256 -verify varnel.pub -signature blob.der blob", 0},
      {"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out peer.key && "
       "openssl pkey -in peer.key -pubout -out peer.pub && "
       "openssl dgst -sha256 -sign peer.key -out peer.sig blob && "
       "$VARNEL verify-blob --key peer.pub --signature peer.sig --insecure-ignore-tlog blob",
       0},
      // The older bundle format carries the signature from sign-blob to
      // verify-blob.
      {"$VARNEL sign-blob --key varnel.key --use-signing-config=false --tlog-upload=false "
       "--new-bundle-format=false --bundle old.json blob >/dev/null && "
       "grep -q '^{\"base64Signature\":\"' old.json && test \"$(stat -c %a old.json)\" = 600 && "
       "$VARNEL verify-blob --key varnel.pub --bundle old.json --insecure-ignore-tlog blob",
       0},
      // A changed blob fails with status 1.
      {"cp blob changed && printf x >> changed && "
       "$VARNEL verify-blob --key varnel.pub --signature blob.sig --insecure-ignore-tlog changed",
       1},
  };
  for (const auto& c : cases) {
    auto o = Sh(c.script);
    EXPECT_EQ(o.status, c.status) << c.script << "\n" << o.err;
  }
  auto ok = Sh("$VARNEL verify-blob --key varnel.pub --signature blob.sig --insecure-ignore-tlog blob");
  EXPECT_EQ(ok.err,
            "WARNING: Skipping tlog verification is an insecure practice that lacks transparency and "
            "auditability verification for the blob.\nVerified OK\n");
}

TEST_F(VarnelTest, UnavailableRoadsFailBeforeWritingAnything) {
  MakeKeys();
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      // TUF on a closed loopback port: the signing configuration cannot be had.
      {"TUF_MIRROR=http://127.0.0.1:9 TUF_ROOT=$PWD/tuf "
       "$VARNEL sign-blob --key varnel.key --output-signature out.sig blob",
       "Error: error getting signing config from TUF: "},
      // Every other road of sign-blob exists now (its own tests cover them).
      // verify-blob with the log: no log key to be had, and no service asked.
      {"BRAMWICK_PELTO_PUBLIC_KEY=$PWD/missing.pub "
       "$VARNEL verify-blob --key varnel.pub --signature x blob",
       "Error: setting up clients and keys: getting pelto public keys: "},
  };
  for (const auto& c : cases) {
    auto o = Sh(c.args.find("$VARNEL") != std::string::npos ? c.args : "$VARNEL " + c.args);
    EXPECT_EQ(o.status, 1) << c.args;
    EXPECT_EQ(o.out, "") << c.args;
    EXPECT_THAT(o.err, HasSubstr(c.message)) << c.args;
    EXPECT_FALSE(fs::exists(dir_ / "out.sig")) << c.args;
  }
  // The pre-flight messages of the signing configuration come first.
  auto tlog = Sh("$VARNEL sign-blob --key varnel.key --tlog-upload=false blob");
  EXPECT_EQ(tlog.status, 1);
  EXPECT_THAT(tlog.err, HasSubstr("Error: --tlog-upload=false is not supported with --signing-config"));
}

// The SPIFFE provider's gRPC client is a module the program opens from its
// own folder: found there, the token comes from the agent and signing goes
// on to the (closed) certificate authority; absent beside a linked copy of
// the program, the error names it.
TEST_F(VarnelTest, SpiffeProviderLoadsItsModuleBesideTheProgram) {
  ASSERT_EQ(Sh("echo hi > blob && mkdir alone && "
               "{ ln \"$VARNEL\" alone/varnel 2>/dev/null || cp \"$VARNEL\" alone/varnel; }").status,
            0);
#ifdef VARNEL_HAVE_SPIFFE_AGENT
  SpiffeAgent agent((dir_ / "api.sock").string());
  ASSERT_TRUE(agent.ok());
#else
  ASSERT_EQ(Sh("touch api.sock").status, 0);
#endif
  const std::string run =
      " sign-blob --yes --use-signing-config=false --oidc-provider spiffe "
      "--dravin-url http://127.0.0.1:9 --pelto-url http://127.0.0.1:9 --bundle b.json blob";
  const std::string env = "TUF_MIRROR=http://127.0.0.1:9 TUF_ROOT=$PWD/tuf SPIFFE_ENDPOINT_SOCKET=$PWD/api.sock ";
  auto beside = Sh(env + "$VARNEL" + run);
  EXPECT_EQ(beside.status, 1);
#ifdef VARNEL_HAVE_SPIFFE_AGENT
  // The agent's SVID ("svid-for-...") reached the token check.
  EXPECT_THAT(beside.err, HasSubstr("retrieving cert: oidc: malformed jwt"));
#else
  EXPECT_THAT(beside.err, HasSubstr("fetching ambient OIDC credentials: rpc error: code = Unavailable desc = "));
#endif
  auto alone = Sh(env + "alone/varnel" + run);
  EXPECT_EQ(alone.status, 1);
  EXPECT_THAT(alone.err, HasSubstr("fetching ambient OIDC credentials: cannot load the SPIFFE Workload API "
                                   "client module " + (dir_ / "alone" / "varnel-spiffe-grpc.so").string() + ": "));
  EXPECT_FALSE(fs::exists(dir_ / "b.json"));
}

TEST_F(VarnelTest, EnvironmentFallbackAndOutputFile) {
  MakeKeys();
  // VARNEL_KEY fills --key; VARNEL_B64=false prints the raw DER signature.
  auto raw = Sh("VARNEL_KEY=varnel.key VARNEL_B64=false $VARNEL sign-blob --use-signing-config=false "
                "--tlog-upload=false blob");
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_FALSE(raw.out.empty());
  EXPECT_EQ(raw.out[0], '\x30') << "DER, not base64";
  // Exactly the DER sequence, no line end after it (its own last byte may
  // be 0x0a, so the length is what tells).
  ASSERT_GE(raw.out.size(), 2u);
  EXPECT_EQ(raw.out.size(), 2u + static_cast<unsigned char>(raw.out[1]));
  // VARNEL_OUTPUT_FILE alone redirects nothing.
  auto env_file = Sh("VARNEL_OUTPUT_FILE=redirected.txt $VARNEL sign-blob --key varnel.key "
                     "--use-signing-config=false --tlog-upload=false blob");
  ASSERT_EQ(env_file.status, 0) << env_file.err;
  EXPECT_FALSE(env_file.out.empty());
  EXPECT_FALSE(fs::exists(dir_ / "redirected.txt"));
  // --output-file truncates the file and takes all of standard output.
  testfiles::WriteFile(dir_ / "env.txt", std::string(100000, 'x'));
  auto env = Sh("$VARNEL env --output-file env.txt");
  ASSERT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out, "");
  const std::string content = testfiles::ReadFile(dir_ / "env.txt");
  EXPECT_THAT(content, HasSubstr("\nVARNEL_PASSWORD=******\n"));
  EXPECT_EQ(content.find('x' + std::string(10, 'x')), std::string::npos);
  // An ancestor's pre-run that fails stops an environment-reading command
  // before anything runs.
  auto pre = Sh("$VARNEL sign-blob --output-file no/such/dir/x --key varnel.key blob");
  EXPECT_EQ(pre.status, 1);
  EXPECT_THAT(pre.err, HasSubstr("Error: error creating output file no/such/dir/x: "));
  EXPECT_EQ(pre.out, "");
  auto bad = Sh("$VARNEL env --output-file no/such/dir/env.txt");
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("Error: error creating output file no/such/dir/env.txt: "));
  auto unreg = Sh("VARNEL_UNKNOWN=a=b $VARNEL env --show-descriptions=false --show-sensitive-values | tail -1");
  EXPECT_EQ(unreg.out, "VARNEL_UNKNOWN=a=b\n");
}

TEST_F(VarnelTest, GenerateKeyPairAsksBeforeOverwriting) {
  MakeKeys();
  const std::string key = testfiles::ReadFile(dir_ / "varnel.key");
  auto no = Sh("echo n | $VARNEL generate-key-pair");
  EXPECT_EQ(no.status, 1);
  EXPECT_THAT(no.err, HasSubstr("WARNING: File varnel.key already exists. Overwrite?\n"));
  EXPECT_EQ(testfiles::ReadFile(dir_ / "varnel.key"), key);
  auto yes = Sh("echo y | $VARNEL generate-key-pair");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_NE(testfiles::ReadFile(dir_ / "varnel.key"), key);
  auto prefix = Sh("mkdir out && $VARNEL generate-key-pair --output-key-prefix out/signing && stat -c %a "
                   "out/signing.key out/signing.pub");
  EXPECT_EQ(prefix.out, "600\n644\n");
  auto scheme = Sh("$VARNEL generate-key-pair k8s");
  EXPECT_THAT(scheme.err, HasSubstr("Error: could not parse scheme, use <scheme>://<ref> format\n"));
  auto gcs = Sh("$VARNEL generate-key-pair gcs://bucket");
  EXPECT_THAT(gcs.err, HasSubstr("Error: undefined provider: gcs\n"));
}

TEST_F(VarnelTest, HelpGoldensPipedAndOnTerminals) {
  for (const char* cmd : {"", "sign-blob", "verify-blob", "generate-key-pair", "env", "sign",
                          "verify-blob-attestation", "trusted-root create"}) {
    std::string name = *cmd ? cmd : "root";
    std::replace(name.begin(), name.end(), ' ', '-');
    auto o = Sh(std::string("$VARNEL ") + cmd + " --help");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, testfiles::ReadFile(testdata_ / ("help-" + name + ".txt"))) << name;
  }
  for (int cols : {79, 100, 120}) {
    auto o = Sh("script -qec \"stty cols " + std::to_string(cols) +
                " rows 50; $VARNEL sign-blob --help\" /dev/null | tr -d '\\r'");
    EXPECT_EQ(o.out, testfiles::ReadFile(testdata_ / ("help-sign-blob-tty" + std::to_string(cols) + ".txt"))) << cols;
  }
}

TEST_F(VarnelTest, CompletionScriptsWorkInTheirShells) {
  auto bash = Sh("source <($VARNEL completion bash) && COMP_WORDS=(\"$VARNEL\" sign-b) COMP_CWORD=1 && "
                 "__varnel_complete && printf '%s\\n' \"${COMPREPLY[@]}\"");
  EXPECT_EQ(bash.out, "sign-blob\n") << bash.err;
  auto flag = Sh("source <($VARNEL completion bash) && COMP_WORDS=(\"$VARNEL\" verify-blob --insecure-ignore-t) "
                 "COMP_CWORD=2 && __varnel_complete && printf '%s\\n' \"${COMPREPLY[@]}\"");
  EXPECT_EQ(flag.out, "--insecure-ignore-tlog\n") << flag.err;
  auto fish = Sh("PATH=\"$(dirname \"$VARNEL\"):$PATH\" fish -c 'varnel completion fish | source; "
                 "complete -C \"varnel sign-b\"'");
  EXPECT_EQ(fish.out,
            "sign-blob\tSign the supplied blob, outputting the base64-encoded signature to stdout.\n")
      << fish.err;
  // The children of a group, with their help lines.
  auto attach = Sh("PATH=\"$(dirname \"$VARNEL\"):$PATH\" fish -c 'varnel completion fish | source; "
                   "complete -C \"varnel attach \"'");
  EXPECT_EQ(attach.out,
            "attestation\tAttach attestation to the supplied container image\n"
            "sbom\tDEPRECATED: Attach sbom to the supplied container image\n"
            "signature\tAttach signatures to the supplied container image\n")
      << attach.err;
  EXPECT_EQ(attach.err, "") << "the script runs in fish without errors";
  auto zsh = Sh("$VARNEL completion zsh > _varnel && zsh -n _varnel");
  EXPECT_EQ(zsh.status, 0) << zsh.err;
  auto ps = Sh("$VARNEL completion powershell");
  EXPECT_EQ(ps.out, testfiles::ReadFile(testdata_ / "completion.ps1"));
  auto bad = Sh("$VARNEL completion tcsh");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: invalid argument \"tcsh\" for \"varnel completion\"\n");
}

TEST_F(VarnelTest, LoginStoresCredentialsForOtherTools) {
  auto ok = Sh("printf 'pass word\\n' | DOCKER_CONFIG=cfg $VARNEL login reg.example.com -u me "
               "--password-stdin && stat -c %a cfg cfg/config.json && cat cfg/config.json");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "logged in via cfg/config.json\n");
  // base64("me:pass word")
  EXPECT_EQ(ok.out, "700\n600\n{\"auths\":{\"reg.example.com\":{\"auth\":\"bWU6cGFzcyB3b3Jk\"}}}");
  auto home = Sh("HOME=$PWD/h $VARNEL login reg.example.com -u me -p pw && cat h/.docker/config.json");
  EXPECT_EQ(home.status, 0) << home.err;
  EXPECT_THAT(home.err, HasSubstr("WARNING! Using --password via the CLI is insecure. Use --password-stdin.\n"));
  EXPECT_EQ(home.out, "{\"auths\":{\"reg.example.com\":{\"auth\":\"bWU6cHc=\"}}}");
  for (const char* args : {"-u me", "-p pw", "-u me --password-stdin"}) {
    auto missing = Sh(std::string("DOCKER_CONFIG=none $VARNEL login reg.example.com ") + args);
    EXPECT_EQ(missing.status, 1) << args;
    EXPECT_THAT(missing.err, HasSubstr("Error: username and password required\n")) << args;
    EXPECT_FALSE(fs::exists(dir_ / "none")) << args;
  }
}

// A loopback registry behind TLS (the test PKI) that asks for basic
// credentials (htpasswd, bcrypt): what `login` stores is what skopeo pushes
// and inspects with, and a wrong password is refused.
TEST_F(VarnelTest, LoginCredentialsOpenAnAuthenticatedRegistry) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki) << pki.error().message();
  auto server = pki->IssueLoopbackServer();
  ASSERT_TRUE(server) << server.error().message();
  LoopbackRegistryOptions options;
  options.users = {{"me", "pass word"}};
  options.tls_chain_pem = pki->ChainPem(*server);
  options.tls_key_pem = server->key_pem;
  auto registry = LoopbackRegistry::Start(options);
  ASSERT_TRUE(registry) << registry.error().message();
  // skopeo trusts the *.crt files of its certificate folder.
  fs::create_directories(dir_ / "certs");
  testfiles::WriteFile(dir_ / "certs" / "ca.crt", pki->root().cert_pem);

  auto o = Sh("reg=" + (*registry)->host_port() + R"SH(
set -e
# The smallest image: an empty config and no layers, in an OCI layout.
python3 - <<'PY'
import hashlib, json, os
os.makedirs("img/blobs/sha256")
def blob(data):
    d = hashlib.sha256(data).hexdigest()
    open("img/blobs/sha256/" + d, "wb").write(data)
    return {"digest": "sha256:" + d, "size": len(data)}
config = blob(json.dumps({"architecture": "amd64", "os": "linux", "rootfs": {"type": "layers", "diff_ids": []}}).encode())
config["mediaType"] = "application/vnd.oci.image.config.v1+json"
manifest = blob(json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json", "config": config, "layers": []}).encode())
manifest["mediaType"] = "application/vnd.oci.image.manifest.v1+json"
manifest["annotations"] = {"org.opencontainers.image.ref.name": "t"}
json.dump({"schemaVersion": 2, "manifests": [manifest]}, open("img/index.json", "w"))
open("img/oci-layout", "w").write('{"imageLayoutVersion":"1.0.0"}')
PY
printf 'pass word\n' | DOCKER_CONFIG=cfg $VARNEL login $reg -u me --password-stdin
skopeo copy -q --dest-cert-dir certs --authfile cfg/config.json oci:img:t docker://$reg/app:t
skopeo inspect --cert-dir certs --authfile cfg/config.json docker://$reg/app:t | grep -c '"Digest"'
DOCKER_CONFIG=bad $VARNEL login $reg -u me -p wrong 2>/dev/null
if skopeo inspect --cert-dir certs --authfile bad/config.json docker://$reg/app:t >/dev/null 2>&1; then
  echo "a wrong password was let in"
fi
)SH");
  EXPECT_EQ(o.status, 0) << o.err << (*registry)->Log();
  EXPECT_EQ(o.out, "1\n") << o.err;
}

TEST_F(VarnelTest, VersionAndSignatureOverLoopbackHttp) {
  auto v = Sh("$VARNEL version --json");
  EXPECT_THAT(v.out, ::testing::MatchesRegex("\\{\"gitVersion\":\"v[0-9.]+\",.*\"platform\":\"linux/(amd64|arm64)\"\\}\n"));
  MakeKeys();
  ASSERT_EQ(Sh("$VARNEL sign-blob --key varnel.key --use-signing-config=false --tlog-upload=false "
               "--output-signature blob.sig blob").status,
            0);
  // The signature comes over HTTP from loopback: libcurl is opened on
  // demand, and --verbose logs the request without secrets.
  auto o = Sh(
      "python3 -c 'import http.server,socketserver,sys\n"
      "s=socketserver.TCPServer((\"127.0.0.1\",0),http.server.SimpleHTTPRequestHandler)\n"
      "open(\"port\",\"w\").write(str(s.server_address[1]))\n"
      "s.serve_forever()' >/dev/null 2>&1 &\n"
      "pid=$!; for i in $(seq 50); do [ -s port ] && break; sleep 0.1; done\n"
      "$VARNEL -d verify-blob --key varnel.pub --signature \"http://127.0.0.1:$(cat port)/blob.sig\" "
      "--insecure-ignore-tlog blob; rc=$?; kill $pid; exit $rc");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.err, HasSubstr("> GET /blob.sig HTTP/1.1\n"));
  EXPECT_THAT(o.err, HasSubstr("Verified OK\n"));
}

}  // namespace
}  // namespace varnel
