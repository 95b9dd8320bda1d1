/*
 * Checks the options that the registry flags produce, mostly by using the resulting client against
 * servers on the loopback address. StatusOfRead reads a manifest from an empty repository, so 404
 * means the client got in, while 401 or 0 means it was turned away. The credential cases run
 * against a plain HTTP registry with one user, and the TLS cases against the mutual TLS registry
 * that the fixture starts. The tables build each case by applying a small change to a base record.
 */
#include "cmd/varnel/cli/options/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cmd/varnel/cli/options/tables.h"
#include "internal/encoding/encoding.h"
#include "internal/registry/registry.h"
#include "internal/ui/env.h"
#include "pkg/oci/remote/remote.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"

namespace varnel::options {
namespace {

using ::testing::HasSubstr;

// A parse failure is recorded without stopping the test, and an empty reference is returned. Pass
// plain_http for a registry that is served without TLS.
registry::Reference Ref(const std::string& text, bool plain_http = false) {
  registry::NameOptions n;
  n.insecure = plain_http;
  auto r = registry::ParseReference(text, n);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : registry::Reference{};
}

// The HTTP status of reading a manifest that does not exist: 404 once the
// registry let us in, 401 when it did not, 0 when no answer came (TLS).
int StatusOfRead(const oci::remote::RemoteOptions& ro, const registry::Reference& ref) {
  // ASSERT macros need a function returning void, so the null check is repeated as a plain return.
  // The -1 matches no status a caller expects.
  EXPECT_NE(ro.Client, nullptr);
  if (ro.Client == nullptr) return -1;
  auto got = ro.Client->GetManifest(ro.Ctx, ref);
  EXPECT_FALSE(got) << "the repository is empty";
  return got ? 200 : registry::StatusOf(got.error());
}

TEST(RegistryClientOptsTest, ReadyClientGetsOnlyTheContext) {
  // A failing client opens no connection, which is enough here because only its pointer is
  // compared.
  auto ready = registry::Client::Failing(Error::New("the caller's own client"));
  RegistryOptions r;
  r.RegistryClientOpts = oci::remote::RemoteOptions{ready, Context::Background()};
  // None of these is looked at.
  r.AuthConfig.Username = "u";
  r.AuthConfig.Password = "p";
  r.KubernetesKeychain = true;
  // If the flags were read, this path would give a different, failing client, and the pointer
  // comparison below would catch it.
  r.RegistryCACert = "/nonexistent/ca.pem";
  std::ostringstream err;
  const Context ctx = ui::WithEnv(Context::Background(), {.Stderr = &err});
  const oci::remote::RemoteOptions got = r.GetRegistryClientOpts(ctx);
  EXPECT_EQ(got.Client, ready);
  EXPECT_EQ(ui::EnvFromContext(got.Ctx).Stderr, &err) << "the context is the one given";
}

TEST(RegistryClientOptsTest, StoreOptionsFromTheFlagsAndVarnelRepository) {
  const registry::Repository image_repo = Ref("127.0.0.1:5000/app/image:v1").repository;
  RegistryOptions r;
  {
    // Clears the variable for this block, since a value inherited from the surrounding environment
    // would add an option and break the counts.
    ScopedEnv unset("VARNEL_REPOSITORY", std::nullopt);
    auto opts = r.ClientOpts(Context::Background());
    ASSERT_TRUE(opts) << opts.error().message();
    EXPECT_EQ(opts->size(), 1u);
    // The prefix stays set on r for the blocks below, which is why the next one expects three
    // options: client, prefix and target repository.
    r.RefOpts.TagPrefix = "team-";
    opts = r.ClientOpts(Context::Background());
    ASSERT_TRUE(opts);
    ASSERT_EQ(opts->size(), 2u);
    // MakeOptions applies the list to a plain struct, so the values can be checked and not only
    // the number of options.
    const oci::remote::Options o = oci::remote::MakeOptions(image_repo, *opts);
    EXPECT_EQ(o.TagPrefix, "team-");
    EXPECT_NE(o.ROpt.Client, nullptr);
    EXPECT_NE(o.ROpt.Client, oci::remote::DefaultRemoteOptions().Client)
        << "the flags' own client, not the default one";
  }
  {
    ScopedEnv set("VARNEL_REPOSITORY", "127.0.0.1:5001/signatures/here");
    auto opts = r.ClientOpts(Context::Background());
    ASSERT_TRUE(opts) << opts.error().message();
    ASSERT_EQ(opts->size(), 3u);
    const oci::remote::Options o = oci::remote::MakeOptions(image_repo, *opts);
    EXPECT_EQ(o.TargetRepository.String(), "127.0.0.1:5001/signatures/here");
    EXPECT_EQ(o.TagPrefix, "team-");
  }
  {
    // Capitals and a space are not allowed in a repository name, so ClientOpts fails before it
    // builds a client.
    ScopedEnv bad("VARNEL_REPOSITORY", "Not A/Repository");
    auto opts = r.ClientOpts(Context::Background());
    ASSERT_FALSE(opts);
    EXPECT_THAT(opts.error().message(), ::testing::StartsWith("parsing $VARNEL_REPOSITORY: "));
  }
}

// Which one source of credentials is used, on a registry with basic auth
// that knows one user. The docker configuration always holds that user's
// right password, so a case that reaches the default keychain gets in; the
// flags carry a wrong one where they must not be used.
TEST(RegistryClientOptsTest, OneCredentialSourceInOrder) {
  LoopbackRegistryOptions options;
  options.users = {{"alice", "wonder land"}};
  auto server = LoopbackRegistry::Start(options);
  ASSERT_TRUE(server) << server.error().message();
  const std::string host = (*server)->host_port();
  const registry::Reference ref = Ref(host + "/private/app:v1", /*plain_http=*/true);

  TempDir config;
  // DOCKER_CONFIG names the directory, and the keychain looks for config.json inside it. The file
  // is keyed by host and port, so it can be written only once the server has started and its port
  // is known.
  ScopedEnv docker_config("DOCKER_CONFIG", config.path().string());
  config.Write("config.json", R"({"auths":{")" + host + R"(":{"auth":")" +
                                  Base64Encode("alice:wonder land") + R"("}}})");
  registry::Credentials wrong_creds;
  wrong_creds.username = "alice";
  wrong_creds.password = "wrong";
  registry::Credentials right_creds = wrong_creds;
  right_creds.password = "wonder land";

  struct Case {
    std::string name;
    RegistryOptions r;
    int want;
  };
  // Starts from an empty record, so a case sets just the fields it is about.
  auto with = [](auto change) {
    RegistryOptions r;
    change(r);
    return r;
  };
  // Each expected status tells the intended source from the one it must beat. For example, alice
  // with "wrong" must give 401; had the flags been passed over, the docker configuration would
  // have given 404.
  const std::vector<Case> cases = {
      {"nothing: the default keychain", {}, 404},
      {"username alone: the default keychain",
       with([](RegistryOptions& r) { r.AuthConfig.Username = "mallory"; }), 404},
      {"password alone: the default keychain",
       with([](RegistryOptions& r) { r.AuthConfig.Password = "wrong"; }), 404},
      {"username and password: basic", with([](RegistryOptions& r) {
         r.AuthConfig.Username = "alice";
         r.AuthConfig.Password = "wrong";
       }),
       401},
      {"basic wins over the token", with([](RegistryOptions& r) {
         // The right password next to a token the registry refuses: 404 shows that the token was
         // not sent.
         r.AuthConfig.Username = "alice";
         r.AuthConfig.Password = "wonder land";
         r.AuthConfig.RegistryToken = "not-a-token-this-registry-takes";
       }),
       404},
      {"token alone: sent instead of the default keychain",
       with([](RegistryOptions& r) { r.AuthConfig.RegistryToken = "not-a-token"; }), 401},
      {"--k8s-keychain wins over username and password", with([](RegistryOptions& r) {
         // The wrong password would give 401. Getting 404 relies on the combined keychain finding
         // the docker configuration too.
         r.KubernetesKeychain = true;
         r.AuthConfig.Username = "alice";
         r.AuthConfig.Password = "wrong";
       }),
       404},
      {"the code keychain wins over every flag", with([&](RegistryOptions& r) {
         // Turned round from the other cases: the flags hold the right password and the keychain
         // the wrong one, so only the keychain winning gives 401.
         r.Keychain = registry::StaticKeychain(wrong_creds);
         r.KubernetesKeychain = true;
         r.AuthConfig.Username = "alice";
         r.AuthConfig.Password = "wonder land";
       }),
       401},
      {"the code keychain with the right password", with([&](RegistryOptions& r) {
         r.Keychain = registry::StaticKeychain(right_creds);
         r.AuthConfig.RegistryToken = "not-a-token";
       }),
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusOfRead(c.r.GetRegistryClientOpts(Context::Background()), ref), c.want);
  }

  // Without the configuration, the default keychain is anonymous.
  std::filesystem::remove(config.File("config.json"));
  // The same lone username gave 404 while the file was there, so 401 now shows that those
  // credentials came from the configuration.
  RegistryOptions username_only;
  username_only.AuthConfig.Username = "alice";
  EXPECT_EQ(StatusOfRead(username_only.GetRegistryClientOpts(Context::Background()), ref), 401);
}

// A registry reached at 127.0.0.1 whose certificate names another host and
// which asks for client certificates.
class RegistryTlsTest : public ::testing::Test {
 protected:
  // Creates two separate authorities. The registry's certificates come from the first; the second
  // only supplies a CA file that does not vouch for the server.
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki);
    auto other = TestPki::Create();
    ASSERT_TRUE(other);
    auto tls_registry = StartMutualTlsRegistry(*pki, "registry.varnel.test");
    ASSERT_TRUE(tls_registry) << tls_registry.error().message();
    // Only the registry is moved out of the result; its client and server certificates are still
    // read below.
    server_ = std::move(tls_registry->registry);
    ref_ = Ref(server_->host_port() + "/tls/app:v1");
    const TestCertificate& client_cert = tls_registry->client;

    ca_ = dir_.Write("ca.pem", pki->root().cert_pem);
    other_ca_ = dir_.Write("other-ca.pem", other->root().cert_pem);
    client_cert_ = dir_.Write("client.pem", pki->ChainPem(client_cert));
    client_key_ = dir_.Write("client.key", client_cert.key_pem);
    // A well-formed key that does not belong to the client certificate, for the mismatched pair
    // case.
    server_key_ = dir_.Write("server.key", tls_registry->server.key_pem);
  }

  // The one complete set of settings that connects. Tests change a copy of it, so a failure can be
  // put down to that change.
  RegistryOptions Good() const {
    RegistryOptions r;
    r.RegistryCACert = ca_;
    r.RegistryClientCert = client_cert_;
    r.RegistryClientKey = client_key_;
    r.RegistryServerName = "registry.varnel.test";
    return r;
  }

  // Holds the PEM files whose paths the members below keep, so it has to live as long as the
  // fixture.
  TempDir dir_;
  std::unique_ptr<LoopbackRegistry> server_;
  registry::Reference ref_;
  std::string ca_, other_ca_, client_cert_, client_key_, server_key_;
};

TEST_F(RegistryTlsTest, CaServerNameClientPairAndInsecure) {
  struct Case {
    std::string name;
    RegistryOptions r;
    bool connects;
  };
  // Starts from Good(), unlike the credential test, so each case takes away or replaces settings
  // that work.
  auto with = [&](auto change) {
    RegistryOptions r = Good();
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"CA, server name and client pair", Good(), true},
      {"without the server name", with([](RegistryOptions& r) { r.RegistryServerName.clear(); }),
       false},
      {"another name", with([](RegistryOptions& r) { r.RegistryServerName = "other.varnel.test"; }),
       false},
      {"another CA", with([&](RegistryOptions& r) { r.RegistryCACert = other_ca_; }), false},
      {"system roots", with([](RegistryOptions& r) { r.RegistryCACert.clear(); }), false},
      {"insecure: no CA and no name needed", with([](RegistryOptions& r) {
         // The client pair is left in place: turning off verification of the server does not lift
         // the server's own demand for a client certificate.
         r.RegistryCACert.clear();
         r.RegistryServerName.clear();
         r.AllowInsecure = true;
       }),
       true},
      {"without the client pair", with([](RegistryOptions& r) {
         // Both halves are removed, so no warning is due; the handshake still fails because the
         // registry insists on a certificate.
         r.RegistryClientCert.clear();
         r.RegistryClientKey.clear();
       }),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    const Context ctx = ui::WithEnv(Context::Background(), {.Stderr = &err});
    const int status = StatusOfRead(c.r.GetRegistryClientOpts(ctx), ref_);
    if (c.connects) {
      EXPECT_EQ(status, 404) << server_->Log();
    } else {
      // The handshake broke off before any HTTP answer, hence 0 and not 401.
      EXPECT_EQ(status, 0);
    }
    // Holds for failing cases too: TLS failures reach the caller through the request's error and
    // are not printed.
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(RegistryTlsTest, HalfAClientPairIsIgnoredWithAWarning) {
  for (bool cert_only : {true, false}) {
    SCOPED_TRACE(cert_only ? "certificate only" : "key only");
    RegistryOptions r = Good();
    (cert_only ? r.RegistryClientKey : r.RegistryClientCert).clear();
    // Half a pair is no error at this level; the warning comes only when the client is built.
    auto tls = r.getTLSConfig();
    ASSERT_TRUE(tls) << tls.error().message();
    std::ostringstream err;
    const Context ctx = ui::WithEnv(Context::Background(), {.Stderr = &err});
    // The registry insists on a client certificate: the handshake fails.
    EXPECT_EQ(StatusOfRead(r.GetRegistryClientOpts(ctx), ref_), 0);
    EXPECT_THAT(err.str(), ::testing::StartsWith("WARNING: "));
    EXPECT_THAT(err.str(), HasSubstr("without a client certificate"));
  }
}

// Settings that cannot be built fail every request of the client with
// their error; nothing falls back to the system's roots or goes without the
// client certificate asked for.
TEST_F(RegistryTlsTest, BrokenSettingsFailTheFirstRequest) {
  // Opens and reads without trouble but holds no PEM block, so it reaches the last of the CA
  // checks.
  const std::string empty = dir_.Write("empty.pem", "no certificates here\n");
  const std::string missing = dir_.File("missing.pem");
  // A directory can be opened but not read as a file, whichever user runs the test, so it gets
  // past the opening check and fails at the read.
  std::filesystem::create_directory(dir_.File("folder.pem"));
  const std::string folder = dir_.File("folder.pem");
  struct Case {
    std::string name;
    RegistryOptions r;
    std::string want;  // the whole message, or its start when it ends in ": "
  };
  auto with = [&](auto change) {
    RegistryOptions r = Good();
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"CA file without certificates", with([&](RegistryOptions& r) { r.RegistryCACert = empty; }),
       "no valid CA certs found in " + empty},
      {"CA file missing", with([&](RegistryOptions& r) { r.RegistryCACert = missing; }),
       "open " + missing + ": No such file or directory"},
      {"CA file unreadable", with([&](RegistryOptions& r) { r.RegistryCACert = folder; }),
       "unable to read CA certs from " + folder + ": "},
      {"client key of another certificate",
       with([&](RegistryOptions& r) { r.RegistryClientKey = server_key_; }),
       "unable to read client certs from cert " + client_cert_ + ", key " + server_key_ + ": "},
      {"client key missing, even when verification is off", with([&](RegistryOptions& r) {
         // Turning off verification must not hide a broken client pair, so the error is the same
         // as with verification on.
         r.RegistryClientKey = missing;
         r.AllowInsecure = true;
       }),
       "unable to read client certs from cert " + client_cert_ + ", key " + missing + ": "},
  };
  // The part after a final ": " is worded by the system or the TLS library, so only the start is
  // compared there. "open <path>: No such file or directory" does not end that way and must match
  // in full.
  auto matches = [](const std::string& got, const std::string& want) {
    return want.ends_with(": ") ? got.starts_with(want) : got == want;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = c.r.getTLSConfig();
    ASSERT_FALSE(tls);
    EXPECT_PRED2(matches, tls.error().message(), c.want);

    // Building the options succeeds even with broken settings. The error must then come unchanged
    // from a manifest read, a tag listing and a manifest write, so that no kind of request slips
    // past it.
    const oci::remote::RemoteOptions ro = c.r.GetRegistryClientOpts(Context::Background());
    ASSERT_NE(ro.Client, nullptr);
    auto read = ro.Client->GetManifest(ro.Ctx, ref_);
    ASSERT_FALSE(read);
    EXPECT_PRED2(matches, read.error().message(), c.want);
    auto tags = ro.Client->ListTags(ro.Ctx, ref_.repository);
    ASSERT_FALSE(tags);
    EXPECT_PRED2(matches, tags.error().message(), c.want);
    auto put = ro.Client->PutManifest(ro.Ctx, ref_, "{}", registry::kOciManifest);
    ASSERT_FALSE(put);
    EXPECT_PRED2(matches, put.error().message(), c.want);
  }
}

// The user agent goes on the clients built from the flags; a ready client
// keeps its own.
TEST(RegistryClientOptsTest, UserAgentOnlyOnTheClientsBuiltHere) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  // The certificate is issued for the loopback address, so the client needs the CA but no server
  // name.
  auto cert = pki->IssueLoopbackServer();
  ASSERT_TRUE(cert);
  TestServerTls tls;
  tls.cert_chain_pem = pki->ChainPem(*cert);
  tls.key_pem = cert->key_pem;
  TestServer server(tls);
  // Answers each GET with 404, which StatusOfRead takes as an answered read; the server records
  // the requests for the checks below.
  server.routes().Get(".*",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  ASSERT_TRUE(server.Start());
  TempDir dir;
  RegistryOptions r;
  r.RegistryCACert = dir.Write("ca.pem", pki->root().cert_pem);
  const registry::Reference ref = Ref(server.host_port() + "/app:v1");
  EXPECT_EQ(StatusOfRead(r.GetRegistryClientOpts(Context::Background()), ref), 404);

  registry::ClientOptions own;
  // The caller's client needs the CA itself, because the record's TLS flags are not applied to a
  // ready client.
  own.tls.ca_file = r.RegistryCACert;
  own.user_agent = "caller/1.0";
  auto client = registry::Client::New(own);
  ASSERT_TRUE(client);
  // From here on the same record returns this client, although RegistryCACert is still set.
  r.RegistryClientOpts = oci::remote::RemoteOptions{*client, Context::Background()};
  EXPECT_EQ(StatusOfRead(r.GetRegistryClientOpts(Context::Background()), ref), 404);

  const auto requests = server.requests();
  // One request per read, in the order made: first the client built from the flags, then the
  // caller's own.
  ASSERT_EQ(requests.size(), 2u);
  // A missing header gives an empty string, so the comparison fails cleanly instead of reading
  // past the end of the map.
  auto agent = [](const RecordedRequest& req) {
    auto it = req.headers.find("User-Agent");
    return it == req.headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(agent(requests[0]), uaString());
  EXPECT_EQ(agent(requests[1]), "caller/1.0");
}

}  // namespace
}  // namespace varnel::options
