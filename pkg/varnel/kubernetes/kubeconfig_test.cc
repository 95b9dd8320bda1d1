/*
 * Tests how kubeconfig text and files become a merged configuration and then a REST configuration.
 * MergeTest writes overlapping files and loads them through KUBECONFIG, checking the result once
 * against fixed values and once against kubectl's own merge. The table tests hand YAML straight to
 * the parser and compare exact error texts, so rewording a message in the loader breaks them. The
 * remaining tests steer path lookup and the in-cluster fallback through environment variables,
 * which have to be set before the call under test because the loader reads them then.
 */
#include "pkg/varnel/kubernetes/kubeconfig.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/process/process.h"
#include "testing/scoped_env.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel::kubernetes {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

// Three files whose names overlap, so that the merge order shows.
class MergeTest : public ::testing::Test {
 protected:
  // File a defines shared and alice, b defines both again with other values, and c adds only carol
  // and a second current-context. A wrong merge order therefore shows up as a wrong value, not
  // just a wrong count.
  void SetUp() override {
    WriteFile(dir_.File("ca-a.crt"), "CA of A\n");
    WriteFile(dir_.File("client.crt"), "client cert\n");
    WriteFile(dir_.File("client.key"), "client key\n");
    WriteFile(dir_.File("a.yaml"), R"(apiVersion: v1
kind: Config
clusters:
- name: shared
  cluster:
    server: https://a.example:6443
    certificate-authority: ca-a.crt
users:
- name: alice
  user:
    token: token-from-a
contexts:
- name: ctx-a
  context:
    cluster: shared
    user: alice
    namespace: team-a
)");
    // The entries for shared and alice must lose to those of a.yaml. As a.yaml has no
    // current-context, ctx-b is the first non-empty one and must win. The CA is given as base64
    // data here and as a path in a.yaml, so both forms go through the merge.
    WriteFile(dir_.File("b.yaml"),
              "apiVersion: v1\nkind: Config\nclusters:\n"
              "- name: shared\n  cluster:\n    server: https://b.example\n"
              "- name: only-b\n  cluster:\n    server: https://only-b.example\n"
              "    certificate-authority-data: " +
                  Base64Encode("CA of B\n") +
                  "\n"
                  "    insecure-skip-tls-verify: false\n"
                  "users:\n- name: bob\n  user:\n    client-certificate: client.crt\n"
                  "    client-key: client.key\n"
                  "- name: alice\n  user:\n    token: token-from-b\n"
                  "contexts:\n- name: ctx-b\n  context:\n    cluster: only-b\n    user: bob\n"
                  "current-context: ctx-b\n");
    // This current-context comes after the one of b.yaml and must be dropped. carol.token is not
    // created, so loading has to succeed without opening the token file.
    WriteFile(dir_.File("c.yaml"),
              "apiVersion: v1\nkind: Config\ncurrent-context: ctx-a\n"
              "users:\n- name: carol\n  user:\n    tokenFile: carol.token\n");
    // Besides the three real files, the list holds a missing file, an empty entry from the double
    // colon, and a.yaml a second time at the end. None of these may cause an error or change the
    // result.
    list_ = dir_.File("a.yaml") + ":" + dir_.File("missing.yaml") + "::" + dir_.File("b.yaml") +
            ":" + dir_.File("c.yaml") + ":" + dir_.File("a.yaml");
  }

  // GoogleTest builds a new fixture for each test, so the tests do not share a folder or its
  // files.
  ScopedWorkDir dir_;
  std::string list_;
};

TEST_F(MergeTest, FirstDefinitionAndFirstCurrentContextWin) {
  ScopedEnv kubeconfig("KUBECONFIG", list_);
  auto merged = LoadDefaultKubeConfig();
  // An assertion, not an expectation: the lines below dereference the result, which holds a value
  // only on success.
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->current_context, "ctx-b");
  // Four definitions in two files make two clusters at most once shared is counted a single time:
  // shared and only-b.
  ASSERT_EQ(merged->clusters.size(), 2u);
  EXPECT_EQ(merged->clusters["shared"].server, "https://a.example:6443");
  // The file says just ca-a.crt; the loader joins it to the folder of a.yaml and keeps the path,
  // not the contents.
  EXPECT_EQ(merged->clusters["shared"].certificate_authority, dir_.File("ca-a.crt"));
  EXPECT_EQ(merged->clusters["only-b"].certificate_authority_data, "CA of B\n");
  EXPECT_EQ(merged->users["alice"].token.view(), "token-from-a");
  EXPECT_EQ(merged->users["bob"].client_key, dir_.File("client.key"));
  EXPECT_EQ(merged->users["carol"].token_file, dir_.File("carol.token"));
  EXPECT_EQ(merged->contexts["ctx-a"].namespace_, "team-a");
}

// The same files through kubectl, which merges by the rules we follow.
TEST_F(MergeTest, AgreesWithKubectl) {
  // The comparison needs a real kubectl, so machines without one skip it and rely on the fixed
  // values of the test above.
  if (!LookPath("kubectl")) GTEST_SKIP() << "no kubectl";
  ScopedEnv kubeconfig("KUBECONFIG", list_);
  // Keeps the kubeconfig in the home folder of whoever runs the test out of the comparison.
  ScopedEnv home("HOME", dir_.path().string());
  auto kubectl = RunTool("kubectl", {"config", "view", "--flatten", "--merge", "-o", "json"});
  ASSERT_EQ(kubectl.exit_code, 0) << kubectl.err;
  auto doc = ParseJson(kubectl.out);
  ASSERT_TRUE(doc) << doc.error().message();
  auto merged = LoadDefaultKubeConfig();
  ASSERT_TRUE(merged) << merged.error().message();

  // A missing object, a missing member and a non-string member all read as empty text. Fields that
  // kubectl leaves out thus compare equal to fields that are empty on our side.
  auto text = [](const JsonValue* v, std::string_view name) -> std::string {
    const JsonValue* m = v ? v->FindExact(name) : nullptr;
    return m && m->is_string() ? m->text() : "";
  };
  // "--flatten" inlines files as "-data" members; compare against ours, inlined.
  auto data = [&](const std::string& inline_data, const std::string& file) {
    // Inline data is preferred and the file is read only when there is none. For shared the data
    // is empty, so ca-a.crt is read and encoded; for only-b the decoded PEM is encoded again.
    return Base64Encode(inline_data.empty() && !file.empty() ? ReadFile(file) : inline_data);
  };
  EXPECT_EQ(text(&*doc, "current-context"), merged->current_context);

  const JsonValue* clusters = doc->FindExact("clusters");
  ASSERT_TRUE(clusters && clusters->is_array());
  // Equal counts, together with the lookup of each kubectl name below, show that both sides hold
  // the same names.
  EXPECT_EQ(clusters->items().size(), merged->clusters.size());
  for (const JsonValue& item : clusters->items()) {
    std::string name = text(&item, "name");
    SCOPED_TRACE("cluster " + name);
    // Has to stop the test on a missing name, because operator[] on the map would otherwise insert
    // a blank cluster and compare against that.
    ASSERT_EQ(merged->clusters.count(name), 1u);
    const KubeCluster& ours = merged->clusters[name];
    const JsonValue* c = item.FindExact("cluster");
    EXPECT_EQ(text(c, "server"), ours.server);
    EXPECT_EQ(text(c, "certificate-authority-data"),
              data(ours.certificate_authority_data, ours.certificate_authority));
  }
  const JsonValue* users = doc->FindExact("users");
  ASSERT_TRUE(users && users->is_array());
  EXPECT_EQ(users->items().size(), merged->users.size());
  for (const JsonValue& item : users->items()) {
    std::string name = text(&item, "name");
    SCOPED_TRACE("user " + name);
    ASSERT_EQ(merged->users.count(name), 1u);
    const KubeUser& ours = merged->users[name];
    const JsonValue* u = item.FindExact("user");
    EXPECT_EQ(text(u, "token"), ours.token.view());
    // kubectl keeps a token file's path as written (relative to the file).
    std::string token_file = text(u, "tokenFile");
    // Turns carol.token into the absolute path the loader produces. Using dir_ works because all
    // the test's kubeconfig files lie in that one folder.
    if (!token_file.empty() && token_file.front() != '/') token_file = dir_.File(token_file);
    EXPECT_EQ(token_file, ours.token_file);
    std::string cert = data(ours.client_certificate_data, ours.client_certificate);
    std::string key = data(std::string(ours.client_key_data.view()), ours.client_key);
    // Only bob has a certificate and key. For alice and carol nothing is encoded, which must match
    // a member absent from kubectl's output.
    EXPECT_EQ(text(u, "client-certificate-data"), cert == Base64Encode("") ? "" : cert);
    EXPECT_EQ(text(u, "client-key-data"), key == Base64Encode("") ? "" : key);
  }
  const JsonValue* contexts = doc->FindExact("contexts");
  ASSERT_TRUE(contexts && contexts->is_array());
  EXPECT_EQ(contexts->items().size(), merged->contexts.size());
  for (const JsonValue& item : contexts->items()) {
    std::string name = text(&item, "name");
    SCOPED_TRACE("context " + name);
    ASSERT_EQ(merged->contexts.count(name), 1u);
    const JsonValue* c = item.FindExact("context");
    EXPECT_EQ(text(c, "cluster"), merged->contexts[name].cluster);
    EXPECT_EQ(text(c, "user"), merged->contexts[name].user);
    // ctx-b sets no namespace, so this also checks that both sides leave it empty instead of
    // filling in a default.
    EXPECT_EQ(text(c, "namespace"), merged->contexts[name].namespace_);
  }
}

TEST(KubeConfigPathsTest, EnvironmentThenHome) {
  {
    // Four entries shrink to two: the empty one is dropped and the second /x/a is ignored, while
    // the order of first appearance stays. The paths come back without a check that the files
    // exist.
    ScopedEnv kubeconfig("KUBECONFIG", "/x/a::/x/b:/x/a");
    EXPECT_EQ(KubeConfigPaths(), (std::vector<std::string>{"/x/a", "/x/b"}));
  }
  ScopedEnv kubeconfig("KUBECONFIG", "");  // empty counts as unset
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(KubeConfigPaths(), std::vector<std::string>{"/home/someone/.kube/config"});
}

// Every YAML text here must parse; the expected errors are those of ClientConfig, which judges the
// current context only after parsing.
TEST(ClientConfigTest, Cases) {
  ScopedWorkDir dir;
  // The trailing newline is there to be trimmed: the token case expects file-token without it.
  WriteFile(dir.File("token"), "file-token\n");
  struct Case {
    std::string name;
    std::string yaml;
    std::string error;  // "" when it loads; "EMPTY" for the empty configuration
    std::string host;
    std::string token;
  };
  const std::string cluster = "clusters:\n- name: c\n  cluster:\n    server: https://k.example\n";
  // The context names user u, which some cases leave undefined. The case without a scheme still
  // loads, so a missing user means no credentials and not an error.
  const std::string ctx =
      "contexts:\n- name: x\n  context:\n    cluster: c\n    user: u\n"
      "current-context: x\n";
  // A defined cluster without a current-context still counts as empty, whereas a current-context
  // that matches nothing is invalid and reports both problems in one message. For exec plug-ins,
  // v1beta1 may omit interactiveMode but v1 may not. In the certificate case c.crt does not exist,
  // yet the expected error is about the missing key.
  const Case cases[] = {
      {"nothing", "", "EMPTY", "", ""},
      {"no current context", cluster, "EMPTY", "", ""},
      {"token", cluster + ctx + "users:\n- name: u\n  user:\n    token: t1\n", "",
       "https://k.example", "t1"},
      {"token file, trimmed", cluster + ctx + "users:\n- name: u\n  user:\n    tokenFile: token\n",
       "", "https://k.example", "file-token"},
      {"token wins over token file",
       cluster + ctx + "users:\n- name: u\n  user:\n    token: t1\n    tokenFile: token\n", "",
       "https://k.example", "t1"},
      {"no scheme, TLS configured",
       "clusters:\n- name: c\n  cluster:\n    server: k.example:6443\n"
       "    insecure-skip-tls-verify: true\n" +
           ctx,
       "", "https://k.example:6443", ""},
      {"unknown context", cluster + "current-context: nope\n",
       "invalid configuration: context was not found for specified context: nope, cluster has "
       "no server defined",
       "", ""},
      {"exec plug-in, run later",
       cluster + ctx +
           "users:\n- name: u\n  user:\n    exec:\n      command: get-token\n"
           "      apiVersion: client.authentication.k8s.io/v1beta1\n",
       "", "https://k.example", ""},
      {"exec plug-in of v1 without interactiveMode",
       cluster + ctx +
           "users:\n- name: u\n  user:\n    exec:\n      command: get-token\n"
           "      apiVersion: client.authentication.k8s.io/v1\n",
       "invalid configuration: interactiveMode must be specified for u to use exec "
       "authentication plugin",
       "", ""},
      {"exec plug-in of an old API version",
       cluster + ctx +
           "users:\n- name: u\n  user:\n    exec:\n      command: get-token\n"
           "      apiVersion: client.authentication.k8s.io/v1alpha1\n",
       "invalid configuration: user \"u\": exec plugin: invalid apiVersion "
       "\"client.authentication.k8s.io/v1alpha1\"",
       "", ""},
      {"auth-provider plug-in",
       cluster + ctx + "users:\n- name: u\n  user:\n    auth-provider:\n      name: oidc\n",
       "invalid configuration: user \"u\": the auth-provider plug-in \"oidc\" is not "
       "supported; use an exec credential plug-in, a token or a client certificate instead",
       "", ""},
      {"cluster without server",
       "clusters:\n- name: c\n  cluster:\n    insecure-skip-tls-verify: true\n" + ctx,
       "invalid configuration: cluster has no server defined", "", ""},
      {"certificate without key",
       cluster + ctx + "users:\n- name: u\n  user:\n    client-certificate: c.crt\n",
       "invalid configuration: user \"u\": a client certificate needs its key and a key its "
       "certificate",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder matters for the cases with tokenFile, whose relative path must resolve to the
    // token file written above.
    auto config = ParseKubeConfig(c.yaml, dir.path().string());
    ASSERT_TRUE(config) << config.error().message();
    auto rest = ClientConfig(*config);
    if (c.error == "EMPTY") {
      ASSERT_FALSE(rest);
      // Compared by identity and not by text, the way callers decide on the in-cluster fallback.
      EXPECT_TRUE(rest.error().Is(ErrEmptyConfig()));
    } else if (!c.error.empty()) {
      ASSERT_FALSE(rest);
      EXPECT_EQ(rest.error().message(), c.error);
    } else {
      ASSERT_TRUE(rest) << rest.error().message();
      EXPECT_EQ(rest->host, c.host);
      // For the exec case the expected token is empty, since building the configuration does not
      // run the plug-in.
      EXPECT_EQ(rest->bearer_token.view(), c.token);
    }
  }
}

TEST(ParseKubeConfigTest, Refusals) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  // A name repeated inside one document is refused, unlike a name repeated across files, where the
  // first wins. In the base64 case the very first character is illegal, hence byte 0.
  const Case cases[] = {
      {"- a\n- b\n", "a kubeconfig must be a mapping"},
      {"clusters:\n- name: c\n  cluster: {server: a}\n- name: c\n  cluster: {server: b}\n",
       "clusters: duplicate name \"c\""},
      {"clusters:\n- name: c\n  cluster:\n    certificate-authority-data: '!!'\n",
       "clusters \"c\": certificate-authority-data: illegal base64 data at input byte 0"},
      {"clusters:\n- name: c\n  cluster:\n    insecure-skip-tls-verify: maybe\n",
       "clusters \"c\": insecure-skip-tls-verify must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto config = ParseKubeConfig(c.yaml, "/");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), c.error);
  }
  ScopedWorkDir dir;
  WriteFile(dir.File("broken.yaml"), "clusters: [\n");
  auto broken = LoadKubeConfigFile(dir.File("broken.yaml"));
  ASSERT_FALSE(broken);
  // Only the prefix is checked, as the rest is the YAML parser's own wording.
  EXPECT_TRUE(broken.error().message().starts_with("error loading config file \"" +
                                                   dir.File("broken.yaml") + "\": "));
}

TEST(DefaultRestConfigTest, EmptyConfigurationFallsBackToInCluster) {
  ScopedWorkDir dir;
  // none.yaml is not created, so the loaded configuration is empty and the in-cluster path is
  // taken. That path then fails because both service variables are unset.
  ScopedEnv kubeconfig("KUBECONFIG", dir.File("none.yaml"));
  ScopedEnv host("KUBERNETES_SERVICE_HOST", std::nullopt);
  ScopedEnv port("KUBERNETES_SERVICE_PORT", std::nullopt);
  auto rest = DefaultRestConfig();
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(),
            "error creating REST client config in-cluster: unable to load in-cluster "
            "configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined");

  // A lone current-context already makes the configuration non-empty. The error must come from the
  // kubeconfig, without the in-cluster wording, which shows that the fallback was not tried.
  WriteFile(dir.File("bad.yaml"), "current-context: nope\n");
  // Overrides the earlier setting for the rest of the test; being declared later, it is destroyed
  // first.
  ScopedEnv bad("KUBECONFIG", dir.File("bad.yaml"));
  rest = DefaultRestConfig();
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(),
            "error creating REST client config: invalid configuration: context was not found "
            "for specified context: nope, cluster has no server defined");
}

TEST(InClusterConfigTest, ServiceAccountFiles) {
  ScopedWorkDir dir;
  WriteFile(dir.File("token"), "sa-token\n");
  WriteFile(dir.File("ca.crt"), "ca");
  ScopedEnv host("KUBERNETES_SERVICE_HOST", "127.0.0.1");
  ScopedEnv port("KUBERNETES_SERVICE_PORT", "6443");
  // The temporary folder stands in for the default service account mount, so the test runs outside
  // a cluster.
  auto rest = InClusterConfig(dir.path().string());
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(rest->host, "https://127.0.0.1:6443");
  EXPECT_EQ(rest->bearer_token.view(), "sa-token");
  // The CA is handed on as a path, while the token is read and trimmed.
  EXPECT_EQ(rest->ca_file, dir.File("ca.crt"));
}

}  // namespace
}  // namespace varnel::kubernetes
