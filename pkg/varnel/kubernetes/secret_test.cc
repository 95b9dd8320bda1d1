#include "pkg/varnel/kubernetes/secret.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/httpclient/httpclient.h"
#include "testing/kubernetes_stand_in.h"
#include "testing/scoped_env.h"
#include "testing/test_files.h"

namespace varnel::kubernetes {
namespace {

using testfiles::ReadFile;

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The fixed password is what the tests later expect under "varnel.password". The bool argument is
// ignored, so the answer is the same however the password is asked for.
PassFunc Pass() {
  return [](bool) -> Result<SecretBytes> { return SecretBytes("kube pw"); };
}

// Selects the user entry that WriteKubeconfig writes. The two "wrong" values give a well-formed
// login that the server refuses, while kAuthProvider gives one that is refused while the config is
// read.
enum class Auth {
  kToken,
  kClientCertData,
  kClientCertFiles,
  kWrongToken,
  kBasic,
  kWrongBasic,
  kAuthProvider,
  kExec
};

// An exec credential plug-in: prints the token held in `<state>/token`
// (so that tests can rotate it), expiring at $EXPIRY, and counts its runs.
constexpr char kExecPlugin[] = R"sh(#!/bin/sh
state="$1"
echo run >> "$state/runs"
printf '%s' "$KUBERNETES_EXEC_INFO" > "$state/exec-info"
if [ -e "$state/fail" ]; then echo "plug-in: no credentials for you" >&2; exit 3; fi
echo "plug-in: logged in" >&2
printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",'
printf '"status":{"token":"%s","expirationTimestamp":"%s"}}\n' "$(cat "$state/token")" "$EXPIRY"
if [ -e "$state/next-token" ]; then mv "$state/next-token" "$state/token"; fi
)sh";

// Holds one server and one directory for a test. The table tests replace the server for each case
// but keep the directory, so files from an earlier case are still there in the next one.
class KubeStoreTest : public ::testing::Test {
 protected:
  // Besides the run before each test, the table tests call this once per case. Assigning stand_in_
  // drops the former server with its secrets and recorded writes, so counts such as "one write"
  // hold for each case alone. The kubeconfig goes back to the token login, so a case that wants
  // another must call WriteKubeconfig afterwards.
  void SetUp() override {
    KubernetesStandIn::Options options;
    // Must match the user name and password that the kBasic branch of WriteKubeconfig writes.
    options.basic_user = "admin";
    options.basic_password = "basic pw";
    auto s = KubernetesStandIn::Start(options);
    ASSERT_TRUE(s) << s.error().message();
    stand_in_ = std::move(*s);
    WriteKubeconfig(Auth::kToken);
  }

  // A kubeconfig for the stand-in, the only file KUBECONFIG names.
  void WriteKubeconfig(Auth auth) {
    // A YAML fragment placed under "user:", so its lines need the four-space indent to stay inside
    // that entry.
    std::string user;
    switch (auth) {
      case Auth::kToken:
        user = "    token: test-kube-token\n";
        break;
      case Auth::kWrongToken:
        user = "    token: wrong\n";
        break;
      case Auth::kBasic:
      case Auth::kWrongBasic:
        // Both basic logins name the same user, so that only the password can cause the refusal.
        user = std::string("    username: admin\n    password: ") +
               (auth == Auth::kBasic ? "basic pw" : "wrong") + "\n";
        break;
      case Auth::kAuthProvider:
        user = "    auth-provider:\n      name: gcp\n      config: {}\n";
        break;
      case Auth::kExec: {
        std::ofstream(dir_.File("plugin.sh")) << kExecPlugin;
        // A file made by ofstream has no execute bit, and the plug-in is started as a command. The
        // stream above is a temporary, closed at the end of its statement, so the script is
        // complete by now.
        std::filesystem::permissions(dir_.File("plugin.sh"),
                                     std::filesystem::perms::owner_all);
        // Each kExec call resets the token, so a test that wants a different one must write it
        // after WriteKubeconfig.
        std::ofstream(dir_.File("token")) << "test-kube-token";
        // The directory is the script's first argument, its state directory. The value of expiry_
        // is copied into the text here, so a later change of the field has no effect until the
        // kubeconfig is written again.
        user = "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n"
               "      command: ./plugin.sh\n      args: [\"" +
               dir_.path().string() +
               "\"]\n"
               "      env:\n      - name: EXPIRY\n        value: \"" +
               expiry_ +
               "\"\n"
               "      interactiveMode: IfAvailable\n      provideClusterInfo: true\n";
        break;
      }
      case Auth::kClientCertData:
      case Auth::kClientCertFiles: {
        auto cert = stand_in_->IssueClientCert("admin");
        ASSERT_TRUE(cert) << cert.error().message();
        // The same certificate is given in two ways: inline as base64, or as files whose relative
        // names also test how such paths are resolved.
        if (auth == Auth::kClientCertData) {
          user = "    client-certificate-data: " + Base64Encode(cert->cert_pem) + "\n" +
                 "    client-key-data: " + Base64Encode(cert->key_pem) + "\n";
        } else {
          dir_.Write("admin.crt", cert->cert_pem);
          dir_.Write("admin.key", cert->key_pem);
          user = "    client-certificate: admin.crt\n    client-key: admin.key\n";
        }
        break;
      }
    }
    // Written again each time, since a repeated SetUp brings a new server whose CA has to match
    // the file.
    dir_.Write("ca.crt", stand_in_->ca_pem());
    dir_.Write("kubeconfig",
               "apiVersion: v1\nkind: Config\n"
               "clusters:\n- name: stand-in\n  cluster:\n    server: " +
                   stand_in_->url() +
                   "\n"
                   "    certificate-authority: ca.crt\n"
                   "users:\n- name: admin\n  user:\n" +
                   user +
                   "contexts:\n- name: test\n  context:\n    cluster: stand-in\n    user: admin\n"
                   "current-context: test\n");
  }

  // Plug-in run count so far.
  size_t Runs() {
    // The plug-in appends one line per run. A missing file gives zero lines, so tests restart the
    // count by removing it.
    std::ifstream in(dir_.File("runs"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Far in the future, so the plug-in's credentials stay valid unless a test says otherwise.
  std::string expiry_ = "2999-01-01T00:00:00Z";
  // Must be declared before kubeconfig_, whose initializer asks it for a path.
  ScopedWorkDir dir_;
  ScopedEnv kubeconfig_{"KUBECONFIG", dir_.File("kubeconfig")};
  // Keeps the tests off the service account of a real cluster when they themselves run inside one.
  ScopedEnv service_host_{"KUBERNETES_SERVICE_HOST", std::nullopt};
  std::unique_ptr<KubernetesStandIn> stand_in_;
};

// Covers the path where no secret exists yet, once for each of four logins and on both sides of
// the 1.21 limit.
TEST_F(KubeStoreTest, CreatesASecretThatHoldsTheWholePair) {
  struct Case {
    std::string version;
    bool immutable;
    Auth auth;
  };
  // 1.20.15 is the last case without immutability and 1.21.0 the first with it. The third version
  // has leading blanks, a pre-release and a build part, which must not change the outcome.
  const Case cases[] = {
      {"v1.20.15", false, Auth::kToken},
      {"v1.21.0", true, Auth::kClientCertData},
      {"  v1.29.3-eks.1+abc", true, Auth::kClientCertFiles},
      {"v1.22.1", true, Auth::kBasic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // A new server has no "release-key", so each case creates the secret with a POST instead of
    // updating the one from the case before.
    SetUp();
    WriteKubeconfig(c.auth);
    stand_in_->set_git_version(c.version);
    CaptureStderr();
    auto st = KeyPairSecret(Context::Background(), "k8s://signing/release-key", Pass());
    std::string err = GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(err,
              "Successfully created secret release-key in namespace signing\n"
              "Public key written to varnel.pub\n");
    auto s = stand_in_->secret("signing", "release-key");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->immutable, c.immutable);
    EXPECT_EQ(s->data.size(), 3u);
    EXPECT_EQ(s->data["varnel.password"], "kube pw");
    EXPECT_EQ(s->data["varnel.pub"], ReadFile("varnel.pub"));
    // Shows that the stored parts belong together: the stored password has to open the stored
    // private key.
    auto signer = LoadPrivateKey(s->data["varnel.key"], SecretBytes(s->data["varnel.password"]));
    EXPECT_TRUE(signer) << signer.error().message();
    struct stat sb;
    ASSERT_EQ(::stat("varnel.pub", &sb), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // No labels, annotations or type are sent.
    auto writes = stand_in_->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].method, "POST");
    EXPECT_EQ(writes[0].body.find("\"type\""), std::string::npos);
    EXPECT_EQ(writes[0].body.find("labels"), std::string::npos);
  }
}

// The existing secret has one foreign key and an old password. After the update there must be four
// keys: "other" untouched, the password replaced, and the private and public key added.
TEST_F(KubeStoreTest, UpdateKeepsForeignDataKeys) {
  KubernetesStandIn::StoredSecret old;
  old.namespace_ = "signing";
  old.name = "release-key";
  old.data = {{"other", "keep me"}, {"varnel.password", "old pw"}};
  // Stored only so that the check on the request body below can show that labels are not copied
  // into the update.
  old.labels = {{"team", "a"}};
  stand_in_->PutSecret(old);
  stand_in_->set_git_version("v1.20.0");
  auto st = KeyPairSecret(Context::Background(), "signing/release-key", Pass());
  ASSERT_TRUE(st) << st.error().message();
  auto s = stand_in_->secret("signing", "release-key");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->data.size(), 4u);
  EXPECT_EQ(s->data["other"], "keep me");
  EXPECT_EQ(s->data["varnel.password"], "kube pw");
  auto writes = stand_in_->writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PUT");
  // Only name, namespace, data (and immutability): no stale version or labels.
  EXPECT_EQ(writes[0].body.find("resourceVersion"), std::string::npos);
  EXPECT_EQ(writes[0].body.find("labels"), std::string::npos);
}

// Each case must fail with its exact message, whose prefix names the step that failed. A refused
// login shows up at "check immutable" and the ".." namespace at "checking if secret exists", so
// the version is asked for before the secret is looked up.
TEST_F(KubeStoreTest, Failures) {
  struct Case {
    std::string name;
    std::string ref;
    std::string version;
    bool existing_immutable;
    Auth auth;
    std::string message;
  };
  const Case cases[] = {
      {"three pieces", "k8s://a/b/c", "v1.21.0", false, Auth::kToken,
       "kubernetes specification should be in the format k8s://<namespace>/<secret>"},
      {"two-part version", "signing/release-key", "v1.21", false, Auth::kToken,
       "check immutable: could not parse \"v1.21\" as version"},
      {"immutable secret", "signing/release-key", "v1.21.0", true, Auth::kToken,
       "updating secret release-key in ns signing: \"Secret \\\"release-key\\\" is invalid: "
       "data: Forbidden: field is immutable when `immutable` is set\""},
      {"refused token", "signing/release-key", "v1.21.0", false, Auth::kWrongToken,
       "check immutable: \"Unauthorized\""},
      {"refused password", "signing/release-key", "v1.21.0", false, Auth::kWrongBasic,
       "check immutable: \"Unauthorized\""},
      {"auth-provider user", "signing/release-key", "v1.21.0", false, Auth::kAuthProvider,
       "new for config: error creating REST client config: invalid configuration: user "
       "\"admin\": the auth-provider plug-in \"gcp\" is not supported; use an exec credential "
       "plug-in, a token or a client certificate instead"},
      {"dot-dot namespace", "k8s://../release-key", "v1.21.0", false, Auth::kToken,
       "checking if secret exists: invalid namespace \"..\": [may not be '..']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteKubeconfig(c.auth);
    stand_in_->set_git_version(c.version);
    // Here the refusal comes from the server: the client finds the secret, tries the update and
    // passes on the server's message.
    if (c.existing_immutable) {
      KubernetesStandIn::StoredSecret old;
      old.namespace_ = "signing";
      old.name = "release-key";
      old.data = {{"varnel.password", "old"}};
      old.immutable = true;
      stand_in_->PutSecret(old);
    }
    auto st = KeyPairSecret(Context::Background(), c.ref, Pass());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
    // The public key may be written only after the secret is stored. The directory is shared by
    // all cases, so a file left by an earlier one would fail here too.
    EXPECT_FALSE(std::filesystem::exists("varnel.pub"));
  }
}

// Both spellings of a reference must give the same secret with its data decoded, and an unknown
// name must be an error, not an empty secret.
TEST_F(KubeStoreTest, GetKeyPairSecret) {
  KubernetesStandIn::StoredSecret old;
  old.namespace_ = "signing";
  old.name = "release-key";
  old.data = {{"varnel.key", "key pem"}, {"varnel.password", "pw"}, {"varnel.pub", "pub pem"}};
  stand_in_->PutSecret(old);
  for (std::string ref : {"k8s://signing/release-key", "signing/release-key"}) {
    auto s = GetKeyPairSecret(Context::Background(), ref);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->name, "release-key");
    EXPECT_EQ(s->namespace_, "signing");
    EXPECT_EQ(s->data, old.data);
  }
  auto missing = GetKeyPairSecret(Context::Background(), "signing/other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            R"(checking if secret exists: "secrets \"other\" not found")");
}

TEST_F(KubeStoreTest, AnswerLargerThanTheCapIsRefused) {
  KubernetesStandIn::StoredSecret huge;
  huge.namespace_ = "signing";
  huge.name = "release-key";
  // 4u << 20 is 4,194,304 bytes, which base64 in the JSON answer turns into 5,592,408 characters.
  huge.data = {{"varnel.key", std::string(4u << 20, 'k')}, {"varnel.password", "pw"}};
  stand_in_->PutSecret(huge);
  auto got = GetKeyPairSecret(Context::Background(), "signing/release-key");
  ASSERT_FALSE(got);
  // The typed detail has to survive the wrapping of the error. Its kind tells an oversized answer
  // from a connection failure, which the message alone would not do reliably.
  const auto* detail = got.error().As<HttpTransportError>();
  ASSERT_NE(detail, nullptr) << got.error().message();
  EXPECT_EQ(detail->kind, HttpTransportError::Kind::kBodyTooLarge);
}

// The stages share one directory and one server, so their order matters. A stage that counts
// afresh removes "runs" first, and one that needs another expiry sets expiry_ and then writes the
// kubeconfig again.
TEST_F(KubeStoreTest, ExecPluginCredentials) {
  // Valid credentials are reused across the calls of one operation.
  WriteKubeconfig(Auth::kExec);
  CaptureStderr();
  auto st = KeyPairSecret(Context::Background(), "signing/release-key", Pass());
  std::string err = GetCapturedStderr();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Runs(), 1u);
  // Only the start is compared, because the messages about the created secret follow the plug-in's
  // own line.
  EXPECT_TRUE(err.starts_with("plug-in: logged in\n")) << err;
  auto info = ParseJson(ReadFile(dir_.File("exec-info")));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->FindExact("apiVersion")->text(), "client.authentication.k8s.io/v1");
  const JsonValue* spec = info->FindExact("spec");
  ASSERT_NE(spec, nullptr);
  EXPECT_FALSE(spec->FindExact("interactive")->as_bool());
  // The cluster part is passed on because the kubeconfig sets provideClusterInfo.
  EXPECT_EQ(spec->FindExact("cluster")->FindExact("server")->text(), stand_in_->url());
  // The kubeconfig names the CA as a file, yet the plug-in must receive its content as base64.
  EXPECT_EQ(*Base64Decode(spec->FindExact("cluster")->FindExact("certificate-authority-data")->text()),
            stand_in_->ca_pem());

  // Credentials that have expired are fetched again before each request.
  std::filesystem::remove(dir_.File("runs"));
  // The numeric zone offset also tests that expiry times not ending in "Z" are understood. The
  // server still accepts the token, since the expiry is only what the plug-in reports.
  expiry_ = "2001-01-01T00:00:00+02:00";
  WriteKubeconfig(Auth::kExec);
  auto got = GetKeyPairSecret(Context::Background(), "signing/release-key");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Runs(), 1u);
  ASSERT_TRUE(GetKeyPairSecret(Context::Background(), "signing/release-key"));
  EXPECT_EQ(Runs(), 2u);

  // A revoked token: the server's 401 makes the plug-in run again, once.
  std::filesystem::remove(dir_.File("runs"));
  expiry_ = "2999-01-01T00:00:00Z";
  WriteKubeconfig(Auth::kExec);
  // Has to follow WriteKubeconfig, which resets the token file. The first run prints "stale" and
  // then moves next-token into place, so the second run prints "fresh".
  std::ofstream(dir_.File("token")) << "stale";
  std::ofstream(dir_.File("next-token")) << "fresh";
  stand_in_->set_token("fresh");
  got = GetKeyPairSecret(Context::Background(), "signing/release-key");
  ASSERT_TRUE(got) << got.error().message();
  // One run for the refused token and one after the 401.
  EXPECT_EQ(Runs(), 2u);
  std::filesystem::remove(dir_.File("runs"));
  // next-token was used up by the stage before, so this time nothing replaces the stale token.
  std::ofstream(dir_.File("token")) << "stale";
  got = GetKeyPairSecret(Context::Background(), "signing/release-key");
  ASSERT_FALSE(got);  // both runs give the stale token
  EXPECT_EQ(got.error().message(), "checking if secret exists: \"Unauthorized\"");
  // Still two runs: a second 401 ends the call instead of starting the plug-in again.
  EXPECT_EQ(Runs(), 2u);
  std::ofstream(dir_.File("token")) << "fresh";

  // A failing plug-in: its exit code in the error, its words on our stderr.
  std::ofstream(dir_.File("fail")) << "";
  CaptureStderr();
  got = GetKeyPairSecret(Context::Background(), "signing/release-key");
  err = GetCapturedStderr();
  ASSERT_FALSE(got);
  // The message has the full path although the kubeconfig says "./plugin.sh", so the command is
  // resolved against the kubeconfig's directory.
  EXPECT_EQ(got.error().message(), "checking if secret exists: getting credentials: exec: executable " +
                                       dir_.File("plugin.sh") + " failed with exit code 3");
  EXPECT_EQ(err, "plug-in: no credentials for you\n");
}

TEST(ParseRefTest, Table) {
  struct Case {
    std::string ref;
    bool ok;
    std::string ns, name;
  };
  const Case cases[] = {
      {"k8s://ns/name", true, "ns", "name"},
      {"ns/name", true, "ns", "name"},
      {"k8s:///", true, "", ""},  // empty pieces are not refused here
      {"k8s://ns", false, "", ""},
      {"k8s://a/b/c", false, "", ""},
      {"K8S://ns/name", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto ref = parseRef(c.ref);
    ASSERT_EQ(ref.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(ref->namespace_, c.ns);
      EXPECT_EQ(ref->name, c.name);
    } else {
      EXPECT_EQ(ref.error().message(),
                "kubernetes specification should be in the format k8s://<namespace>/<secret>");
    }
  }
}

}  // namespace
}  // namespace varnel::kubernetes
