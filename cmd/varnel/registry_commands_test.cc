// The registry commands (tree, clean, save, load) as users run them: the
// real executable with the registry connection flags, against loopback
// registries with plain http, basic auth, token auth, TLS, mutual TLS, a
// credential helper, deletion refused, and the referrers API. One row per
// command line and its outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/json/json.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every registry of the table, each holding the image "cli/app:v1" with a
// signature set.
struct Registries {
  // Members are destroyed in reverse order of declaration, so the registries stop before the token
  // server, the PKI and this folder go. The rows reach the folder's files through the paths kept
  // in `vars`.
  TempDir files;
  std::unique_ptr<TestPki> pki;
  std::unique_ptr<RegistryTokenServer> tokens;
  std::unique_ptr<LoopbackRegistry> auth, token, tls, mtls, helper, no_delete;
  std::unique_ptr<ReferrersStandIn> stand_in;
  std::map<std::string, std::string> vars;  // {name} -> value in the rows
  std::string error;                        // why setting up failed
};

// Created in SetUpTestSuite and deleted in TearDownTestSuite, so one set of servers serves the
// whole suite. Outside that span it is null, and Fill dereferences it without a check.
Registries* registries = nullptr;

// Pushes "cli/app:v1" and its signature set (under `prefix`) to `host`,
// spoken to over https unless `plain_http`.
Status Seed(const std::string& host, const registry::Client* client, const std::string& prefix = "",
            bool plain_http = true) {
  // The host is part of the text handed to AppImage, so each registry is seeded from a text of its
  // own. The two calls for {plain} pass the same text and differ only in the signature tag's
  // prefix.
  auto app = seeding::AppImage("cli app " + host);
  if (!app) return Fail(app.error());
  auto tag = registry::ParseReference(host + "/cli/app:v1",
                                      plain_http ? seeding::PlainHttp() : registry::NameOptions{});
  if (!tag) return Fail(tag.error());
  auto pushed = seeding::Push(*tag, **app, client);
  if (!pushed) return Fail(pushed.error());
  // The signature tag is derived from the digest that the push returned, not from "v1", so the
  // image has to be pushed first.
  const registry::Reference digest = registry::DigestReference(tag->repository, pushed->digest);
  auto sig = seeding::Push(seeding::ArtifactTag(tag->repository, digest, "sig", prefix),
                           *seeding::SignatureSet({"cli signature"}), client);
  if (!sig) return Fail(sig.error());
  return {};
}

Result<std::shared_ptr<registry::Client>> ClientWith(registry::ClientOptions o) {
  return registry::Client::New(std::move(o));
}

// Seeds with a client that logs in as `user`.
Status SeedWith(const std::string& host, const std::string& user, const std::string& password) {
  registry::ClientOptions o;
  o.keychain = registry::StaticKeychain({user, password, "", ""});
  // Seed gets only a raw pointer; this local shared pointer keeps the client alive until the
  // pushes are done.
  auto client = ClientWith(o);
  if (!client) return Fail(client.error());
  return Seed(host, client->get());
}

// Starts a docker-registry named `var` in the rows and seeds it (as its
// first user, if it has users).
Status StartSeeded(Registries& r, const LoopbackRegistryOptions& options, const std::string& var,
                   std::unique_ptr<LoopbackRegistry>& slot) {
  auto started = LoopbackRegistry::Start(options);
  if (!started) return Fail(started.error());
  // Ownership moves to the caller's slot before seeding, so the server keeps running after this
  // function returns, and a failed seed still leaves it to be cleaned up with `r`. The address is
  // read from the started registry, so `var` can be filled only now.
  slot = std::move(*started);
  r.vars[var] = slot->host_port();
  // Without users the push goes out with no client of its own. With users, only the first pair is
  // used for seeding.
  if (options.users.empty()) return Seed(slot->host_port(), nullptr);
  return SeedWith(slot->host_port(), options.users[0].first, options.users[0].second);
}

LoopbackRegistryOptions Users(const std::string& user, const std::string& password) {
  LoopbackRegistryOptions o;
  o.users = {{user, password}};
  return o;
}

LoopbackRegistryOptions NoDeletion() {
  LoopbackRegistryOptions o;
  o.deletion_disabled = true;
  return o;
}

// Builds the servers one after another and fills `vars` as their addresses and files become known.
// The first failure ends the setup and is returned; whatever was started by then stays in `r` and
// is released with it.
Status SetUpRegistries(Registries& r) {
  auto pki = TestPki::Create();
  if (!pki) return Fail(pki.error());
  r.pki = std::make_unique<TestPki>(std::move(*pki));
  const std::string host = seeding::RegistryHost();
  r.vars["{plain}"] = host;
  if (auto st = Seed(host, nullptr); !st) return st;
  // Adds a second signature set under a prefixed tag to the same registry. The "tag prefix" row
  // looks for ":p-sha256-", which only this seeding provides.
  if (auto st = Seed(host, nullptr, "p-"); !st) return st;

  // Basic auth, and again with the credentials known to a docker
  // credential helper.
  if (auto st = StartSeeded(r, Users("alice", "wonderland"), "{auth}", r.auth); !st) {
    return st;
  }
  // This user and password must match what the helper script below prints, because the helper rows
  // have no other way to log in.
  if (auto st = StartSeeded(r, Users("helped", "by-helper"), "{helper}", r.helper); !st) {
    return st;
  }
  const std::string bin = r.files.File("bin");
  std::filesystem::create_directories(bin);
  // Docker finds a credential helper by putting "docker-credential-" before the configured name,
  // so "cli-test" in config.json leads to this file. The script reads the server from standard
  // input and answers with JSON that repeats the server and adds the login.
  const std::string script =
      r.files.Write("bin/docker-credential-cli-test",
                    "#!/bin/sh\nread server\nprintf '{\"ServerURL\":\"%s\",\"Username\":\"helped\","
                    "\"Secret\":\"by-helper\"}' \"$server\"\n");
  // The helper is run as a program, so it needs the execute bit.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  r.vars["{bin}"] = bin;
  r.vars["{helper_config}"] = r.files.File("helper-config");
  std::filesystem::create_directories(r.files.File("helper-config"));
  r.files.Write("helper-config/config.json",
                "{\"credHelpers\":{\"" + r.vars["{helper}"] + "\":\"cli-test\"}}");
  // A folder without a config.json. Every row starts with DOCKER_CONFIG set to it, so logins
  // stored on the developer's machine can't make an auth row pass.
  r.vars["{empty_config}"] = r.files.File("empty-config");
  // A readable file with no PEM block in it, so the row that uses it fails on the file's content
  // and not on a missing path.
  r.vars["{empty_pem}"] = r.files.Write("empty.pem", "no certificates here\n");
  std::filesystem::create_directories(r.files.File("empty-config"));

  // Token auth, and a token minted for the image's repository.
  auto token = StartTokenAuthRegistry(*r.pki, "bob", "builder");
  if (!token) return Fail(token.error());
  // The registry relies on the token server for its logins, so both are moved into `r` and stay up
  // for all rows.
  r.tokens = std::move(token->tokens);
  r.token = std::move(token->registry);
  r.vars["{token}"] = r.token->host_port();
  if (auto st = SeedWith(r.token->host_port(), "bob", "builder"); !st) return st;
  // The scope asks for pull on cli/app only, which is enough for `tree` to read the image and its
  // signature tag. With -f, curl exits with an error on an HTTP error status, so a refused login
  // shows up in `minted.ok` and isn't parsed as a token.
  ToolResult minted = RunTool(
      "curl", {"-sf", "-u", "bob:builder",
               r.tokens->realm() + "?service=varnel-registry&scope=repository:cli/app:pull"});
  if (!minted.ok) return Fail(Errorf("minting a token: {}", minted.err));
  auto doc = ParseJson(minted.out);
  // The three checks run in this order because each depends on the one before; past them, the
  // lookup of "token" below can't yield null.
  if (!doc || !doc->is_object() || doc->FindExact("token") == nullptr) {
    return Fail(Errorf("token answer: {}", minted.out));
  }
  r.vars["{bearer}"] = doc->FindExact("token")->text();

  // TLS for a name other than the address asking for a client certificate,
  // and the same without asking.
  auto mtls = StartMutualTlsRegistry(*r.pki, "registry.varnel.test");
  if (!mtls) return Fail(mtls.error());
  r.mtls = std::move(mtls->registry);
  r.vars["{mtls}"] = r.mtls->host_port();
  // These point into the local `mtls`, which lives to the end of this function. Only its registry
  // was moved out above, so both certificates are still intact.
  const TestCertificate* server_cert = &mtls->server;
  const TestCertificate* client_cert = &mtls->client;
  r.vars["{ca}"] = r.files.Write("ca.pem", r.pki->root().cert_pem);
  r.vars["{cert}"] = r.files.Write("client.pem", r.pki->ChainPem(*client_cert));
  r.vars["{key}"] = r.files.Write("client.key", client_cert->key_pem);
  // One client seeds both TLS registries. It carries the client pair for the registry that asks
  // for it; the other one doesn't request a certificate.
  registry::ClientOptions tls_opts;
  tls_opts.tls.ca_file = r.vars["{ca}"];
  tls_opts.tls.server_name = "registry.varnel.test";
  tls_opts.tls.client_cert_file = r.vars["{cert}"];
  tls_opts.tls.client_key_file = r.vars["{key}"];
  auto tls_client = ClientWith(tls_opts);
  if (!tls_client) return Fail(tls_client.error());
  LoopbackRegistryOptions tls;
  // Reuses the mutual TLS server's certificate, so the same CA file and server name fit both
  // registries, and the rows differ only in the client certificate.
  tls.tls_chain_pem = r.pki->ChainPem(*server_cert);
  tls.tls_key_pem = server_cert->key_pem;
  auto tls_registry = LoopbackRegistry::Start(tls);
  if (!tls_registry) return Fail(tls_registry.error());
  r.tls = std::move(*tls_registry);
  r.vars["{tls}"] = r.tls->host_port();
  for (const std::string& h : {r.tls->host_port(), r.mtls->host_port()}) {
    // The last argument turns plain http off; its default of true would make the reference an http
    // one, which these servers don't speak.
    if (auto st = Seed(h, tls_client->get(), "", false); !st) return st;
  }

  // Deletion refused.
  if (auto st = StartSeeded(r, NoDeletion(), "{nodelete}", r.no_delete); !st) {
    return st;
  }

  // The referrers API, with one bundle referrer of the image.
  r.stand_in = std::make_unique<ReferrersStandIn>();
  if (auto st = r.stand_in->Start(); !st) return st;
  r.vars["{standin}"] = r.stand_in->host_port();
  // Pushed directly and not through Seed, so this image gets no signature tag. That is why the row
  // without referrers mode expects "No Supply Chain Security Related Artifacts found".
  auto app = seeding::AppImage("stand-in app");
  if (!app) return Fail(app.error());
  const registry::Reference tag = seeding::Ref(r.stand_in->host_port() + "/cli/app:v1");
  auto pushed = seeding::Push(tag, **app);
  if (!pushed) return Fail(pushed.error());
  // The predicate type annotation is the text `tree` is expected to print as the heading of this
  // referrer, in place of the bundle's media type.
  auto bundle =
      seeding::PlantReferrer(registry::DigestReference(tag.repository, pushed->digest),
                             "application/vnd.dev.bramwick.bundle.v0.3+json",
                             "application/vnd.dev.bramwick.bundle.v0.3+json", "{}",
                             {{"dev.bramwick.bundle.predicateType", "https://example.com/cli/v1"}});
  if (!bundle) return Fail(bundle.error());
  return {};
}

class RegistryCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registries = new Registries();
    // A failure is stored here and not asserted; SetUp then fails the test with this message
    // before any row runs against half-built registries.
    if (auto st = SetUpRegistries(*registries); !st) registries->error = st.error().message();
  }
  static void TearDownTestSuite() {
    delete registries;
    registries = nullptr;
  }
  void SetUp() override { ASSERT_EQ(registries->error, ""); }

  static std::string Fill(std::string text) {
    for (const auto& [name, value] : registries->vars) {
      for (size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, name.size(), value);
    }
    return text;
  }
};

// `args`, `out`, `err` and the values of `env` may hold {name} placeholders, which are filled in
// just before use. `out` and `err` are matched as substrings, not as the whole output.
struct Row {
  std::string what;
  std::vector<std::string> args;
  int status;
  std::string out;  // expected in standard output
  std::string err;  // expected in standard error
  std::string stdin_data = "";
  std::map<std::string, std::string> env = {};  // on top of the defaults
};

// The rows run in order against shared registries, and the last ones build on each other: `save`
// writes the folder that `load` pushes as cli/loaded, the declined `clean` must leave its
// signatures in place, the forced one removes them, and "cleaned" checks the result. Moving or
// dropping one of these breaks those after it.
TEST_F(RegistryCommandsTest, CommandLinesAndTheirOutcomes) {
  // Stops before the image reference, so the same text fits every registry whatever its port.
  const std::string sig_line = "└── 🔐 Signatures for an image tag: ";
  TempDir work;
  const std::string dir = work.File("saved");
  // The helper registry accepts only helped/by-helper, which shows whose credentials were sent:
  // x/y from the flags ends in 401, while success with --k8s-keychain means the helper's login was
  // used. The half client pair still exits with 1, since the mutual TLS registry goes on asking
  // for a certificate.
  const Row rows[] = {
      {"plain http allowed",
       {"tree", "--allow-http-registry", "{plain}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"plain http allowed by the insecure flag",
       {"tree", "--allow-insecure-registry", "{plain}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"plain http not allowed", {"tree", "{plain}/cli/app:v1"}, 1, "", "Error: "},
      {"tag prefix",
       {"tree", "--allow-http-registry", "--attachment-tag-prefix", "p-", "{plain}/cli/app:v1"},
       0,
       ":p-sha256-",
       ""},
      {"basic auth",
       {"tree", "--allow-http-registry", "--registry-username", "alice", "--registry-password",
        "wonderland", "{auth}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"basic auth missing", {"tree", "--allow-http-registry", "{auth}/cli/app:v1"}, 1, "", "401"},
      {"a username alone is no basic auth",
       {"tree", "--allow-http-registry", "--registry-username", "alice", "{auth}/cli/app:v1"},
       1,
       "",
       "401"},
      {"bearer token",
       {"tree", "--allow-http-registry", "--registry-token", "{bearer}", "{token}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"basic auth at the token server",
       {"tree", "--allow-http-registry", "--registry-username", "bob", "--registry-password",
        "builder", "{token}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"TLS with the CA and the name in the certificate",
       {"tree", "--registry-cacert", "{ca}", "--registry-server-name", "registry.varnel.test",
        "{tls}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"TLS without the name",
       {"tree", "--registry-cacert", "{ca}", "{tls}/cli/app:v1"},
       1,
       "",
       "Error: "},
      {"TLS unverified",
       {"tree", "--allow-insecure-registry", "{tls}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"mutual TLS",
       {"tree", "--registry-cacert", "{ca}", "--registry-server-name", "registry.varnel.test",
        "--registry-client-cert", "{cert}", "--registry-client-key", "{key}", "{mtls}/cli/app:v1"},
       0,
       sig_line,
       ""},
      {"mutual TLS without the client pair",
       {"tree", "--registry-cacert", "{ca}", "--registry-server-name", "registry.varnel.test",
        "{mtls}/cli/app:v1"},
       1,
       "",
       "Error: "},
      {"half a client pair is ignored with a warning",
       {"tree", "--registry-cacert", "{ca}", "--registry-server-name", "registry.varnel.test",
        "--registry-client-cert", "{cert}", "{mtls}/cli/app:v1"},
       1,
       "",
       "WARNING: "},
      {"a CA file without certificates fails the command, not the check",
       {"tree", "--registry-cacert", "{empty_pem}", "--registry-server-name",
        "registry.varnel.test", "{tls}/cli/app:v1"},
       1,
       "",
       "no valid CA certs found in "},
      {"credential helper of the default keychain",
       {"tree", "--allow-http-registry", "{helper}/cli/app:v1"},
       0,
       sig_line,
       "",
       "",
       {{"DOCKER_CONFIG", "{helper_config}"}}},
      {"basic auth wins over the default keychain",
       {"tree", "--allow-http-registry", "--registry-username", "x", "--registry-password", "y",
        "{helper}/cli/app:v1"},
       1,
       "",
       "401",
       "",
       {{"DOCKER_CONFIG", "{helper_config}"}}},
      {"the combined keychain wins over basic auth",
       {"tree", "--allow-http-registry", "--k8s-keychain", "--registry-username", "x",
        "--registry-password", "y", "{helper}/cli/app:v1"},
       0,
       sig_line,
       "",
       "",
       {{"DOCKER_CONFIG", "{helper_config}"}}},
      {"referrers mode needs the experimental switch",
       {"tree", "--allow-http-registry", "--registry-referrers-mode", "oci-1-1",
        "{standin}/cli/app:v1"},
       1,
       "",
       "you must set VARNEL_EXPERIMENTAL=1"},
      {"referrers mode lists the bundle under its predicate type",
       {"tree", "--allow-http-registry", "--registry-referrers-mode", "oci-1-1",
        "--experimental-oci11=false", "{standin}/cli/app:v1"},
       0,
       "└── 🔗 https://example.com/cli/v1 artifacts via OCI referrer: {standin}/cli/app@sha256:",
       "",
       "",
       {{"VARNEL_EXPERIMENTAL", "1"}}},
      {"no referrers without the mode",
       {"tree", "--allow-http-registry", "--experimental-oci11=false", "{standin}/cli/app:v1"},
       0,
       "No Supply Chain Security Related Artifacts found",
       ""},
      {"save", {"save", "--allow-http-registry", "--dir", dir, "{plain}/cli/app:v1"}, 0, "", ""},
      {"load", {"load", "--allow-http-registry", "--dir", dir, "{plain}/cli/loaded:v1"}, 0, "", ""},
      {"loaded with its signatures",
       {"tree", "--allow-http-registry", "{plain}/cli/loaded:v1"},
       0,
       sig_line,
       ""},
      {"clean declined",
       {"clean", "--allow-http-registry", "--type", "signature", "{plain}/cli/loaded:v1"},
       1,
       "",
       "Are you sure you would like to continue? [y/N] Error: user declined the prompt\n",
       "n\n"},
      {"clean",
       {"clean", "--allow-http-registry", "--type", "signature", "--force",
        "{plain}/cli/loaded:v1"},
       0,
       "",
       "Removed {plain}/cli/loaded:sha256-"},
      {"cleaned",
       {"tree", "--allow-http-registry", "{plain}/cli/loaded:v1"},
       0,
       "No Supply Chain Security Related Artifacts found",
       ""},
      {"clean where deletion is refused",
       {"clean", "--allow-http-registry", "-f", "{nodelete}/cli/app:v1"},
       1,
       "",
       "Error: failed to delete 4 of 4 references: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args;
    for (const auto& a : row.args) args.push_back(Fill(a));
    // Holds the settings until the end of the iteration, so they're in force while the program
    // runs and inherits them.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    env.push_back(std::make_unique<ScopedEnv>("DOCKER_CONFIG", Fill("{empty_config}")));
    // Put in front of the existing PATH so that the program finds docker-credential-cli-test.
    env.push_back(std::make_unique<ScopedEnv>("PATH", Fill("{bin}:") + std::getenv("PATH")));
    // A value from the calling shell would otherwise reach the program. The row expecting "you
    // must set VARNEL_EXPERIMENTAL=1" depends on the variable being absent.
    env.push_back(std::make_unique<ScopedEnv>("VARNEL_EXPERIMENTAL", std::nullopt));
    env.push_back(std::make_unique<ScopedEnv>("VARNEL_REPOSITORY", std::nullopt));
    // Applied after the defaults so that a row can override them, as the helper rows do by
    // replacing the empty DOCKER_CONFIG with {helper_config}.
    for (const auto& [name, value] : row.env) {
      env.push_back(std::make_unique<ScopedEnv>(name, Fill(value)));
    }
    ToolResult r = RunTool(VARNEL_BINARY, args, row.stdin_data);
    EXPECT_EQ(r.exit_code, row.status) << r.out << r.err;
    // The expected texts are filled in as well, because some of them name a registry, such as
    // "Removed {plain}/cli/loaded:sha256-".
    EXPECT_THAT(r.out, HasSubstr(Fill(row.out))) << r.err;
    EXPECT_THAT(r.err, HasSubstr(Fill(row.err))) << r.out;
    // A failed lookup must not look like an image without signatures: when `tree` can't log in or
    // verify the server, it has to report the error and not claim that nothing was found.
    if (row.status != 0) {
      EXPECT_THAT(r.out, Not(HasSubstr("No Supply Chain")));
    }
  }
}

}  // namespace
}  // namespace varnel
