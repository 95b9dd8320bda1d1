// The real executable's initialize against TUF repositories on loopback:
// the repository of TestServices (a trusted root and a signing
// configuration as targets), and repositories written by
// python3-securesystemslib (../../../../signing/pkg/tuf/testdata/
// make_python_repo.py) served by `python3 -m http.server`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/io/file.h"
#include "internal/json/json.h"
#include "testing/openssl_s_server.h"
#include "testing/python_http_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kSigningConfigWarning[] =
    "WARNING: Could not fetch signing_config.json from the TUF mirror (encountered error: ";
constexpr char kTrustedRootWarning[] =
    "WARNING: Could not fetch trusted_root.json from the TUF mirror (encountered error: ";
constexpr char kDeprecation[] =
    "WARNING: Fetching initial root from URL without providing its checksum is deprecated and "
    "will be disallowed in a future Varnel release. Please provide the initial root checksum via "
    "the --root-checksum argument.\n";

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string Sha256Hex(const std::string& path) {
  ToolResult r = RunTool("openssl", {"dgst", "-sha256", "-r", path});
  EXPECT_TRUE(r.ok) << r.err;
  return r.out.substr(0, 64);
}

class InitializeTest : public ::testing::Test {
 protected:
  static ToolResult Varnel(std::vector<std::string> args) {
    return RunTool(VARNEL_BINARY, args);
  }
  static ToolResult Initialize(std::vector<std::string> args) {
    args.insert(args.begin(), "initialize");
    return Varnel(std::move(args));
  }

  // Whatever an earlier run could have left in the cache, plus a file of the
  // user's and a link into a folder outside the cache.
  void SeedCache() {
    fs::create_directories(cache_ + "/tuf.db");
    dir_.Write("cache/tuf.db/CURRENT", "MANIFEST-000001\n");
    dir_.Write("cache/remote.json", R"({"mirror":"http://127.0.0.1:1"})");
    fs::create_directories(cache_ + "/old-mirror-8080/targets");
    dir_.Write("cache/old-mirror-8080/root.json", "{}");
    dir_.Write("cache/old-mirror-8080.json", R"({"lastTimestamp":"2026-01-01T00:00:00Z"})");
    dir_.Write("cache/notes.txt", "mine\n");
    fs::create_directories(dir_.File("outside"));
    dir_.Write("outside/keep", "outside the cache\n");
    fs::create_directory_symlink(dir_.File("outside"), cache_ + "/targets");
    fs::permissions(cache_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // TestServices, their files (token, tuf-root.json, ...) in files_.
  void StartServices() {
    auto started = TestServices::Start();
    ASSERT_TRUE(started) << started.error().message();
    services_ = std::move(*started);
    ASSERT_TRUE(services_->WriteFiles(files_.path().string()));
  }

  TempDir dir_;
  TempDir files_;
  std::unique_ptr<TestServices> services_;
  std::string cache_ = dir_.File("cache");
  ScopedEnv tuf_root_{"TUF_ROOT", cache_};
  ScopedEnv no_cache_{"BRAMWICK_NO_CACHE", std::nullopt};
  ScopedEnv mirror_env_{"TUF_MIRROR", std::nullopt};
  ScopedEnv root_env_{"TUF_ROOT_JSON", std::nullopt};
};

// Testing's repository serves both documents: no output at all; the cache
// is private, keeps the user's file and nothing of the clients' earlier
// state, and remote.json names the mirror. Signing and verifying then take
// the signing configuration and the trusted root from that cache.
TEST_F(InitializeTest, RepositoryWithTrustDocumentsThenSignAndVerify) {
  ASSERT_NO_FATAL_FAILURE(StartServices());
  const TestServices& s = *services_;
  const TempDir& files = files_;
  SeedCache();

  ToolResult r = Initialize({"--mirror", s.tuf().url(), "--root", files.File("tuf-root.json")});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(Mode(cache_), 0700u);
  EXPECT_EQ(Mode(cache_ + "/remote.json"), 0600u);
  EXPECT_EQ(*ReadFile(cache_ + "/remote.json"), R"({"mirror":")" + s.tuf().url() + R"("})");
  EXPECT_EQ(*ReadFile(cache_ + "/notes.txt"), "mine\n");
  EXPECT_EQ(*ReadFile(dir_.File("outside/keep")), "outside the cache\n");
  for (const char* gone : {"tuf.db", "targets", "old-mirror-8080", "old-mirror-8080.json"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_ + "/" + gone))) << gone;
  }

  const std::string blob = dir_.Write("blob", "initialized artifact\n");
  const std::string bundle = dir_.File("blob.bundle");
  ToolResult signed_blob = Varnel({"sign-blob", "--identity-token", *ReadFile(files.File("token")),
                                   "--yes", "--bundle", bundle, blob});
  ASSERT_TRUE(signed_blob.ok) << signed_blob.err;
  const std::vector<std::string> identity = {"--certificate-identity",
                                             s.issuer().settings().email,
                                             "--certificate-oidc-issuer", s.issuer().issuer()};
  std::vector<std::string> verify = {"verify-blob", "--bundle", bundle};
  verify.insert(verify.end(), identity.begin(), identity.end());
  verify.push_back(blob);
  ToolResult verified = Varnel(verify);
  EXPECT_TRUE(verified.ok) << verified.err;
  verify.back() = dir_.Write("other", "another artifact\n");
  EXPECT_FALSE(Varnel(verify).ok);
}

// The initial root as an address: plain http needs its checksum, a wrong
// checksum fails; neither touches the cache. https without a checksum warns
// before it loads (here the load then fails: the test server's certificate
// is not one the system trusts).
TEST_F(InitializeTest, RootLocationRules) {
  ASSERT_NO_FATAL_FAILURE(StartServices());
  const TestServices& s = *services_;
  const TempDir& files = files_;
  const std::string root_url = s.tuf().url() + "/1.root.json";
  const std::string sum = Sha256Hex(files.File("tuf-root.json"));
  SeedCache();

  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {"http without checksum", {"--root", root_url}, "over plain HTTP without its checksum"},
      {"wrong checksum", {"--root", root_url, "--root-checksum", std::string(64, '0')}, ""},
      {"wrong sha512 checksum",
       {"--root", files.File("tuf-root.json"), "--root-checksum", "sha512:" + std::string(128, 'a')},
       ""},
  };
  for (auto& c : refused) {
    c.args.insert(c.args.end(), {"--mirror", s.tuf().url()});
    ToolResult r = Initialize(c.args);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.what;
    EXPECT_THAT(r.err, Not(HasSubstr("WARNING"))) << c.what << ": " << r.err;
    EXPECT_EQ(*ReadFile(cache_ + "/remote.json"), R"({"mirror":"http://127.0.0.1:1"})") << c.what;
    EXPECT_TRUE(fs::exists(cache_ + "/tuf.db")) << c.what;
  }

  auto pki = TestPki::Create();
  ASSERT_TRUE(pki) << pki.error().message();
  CertificateTemplate tmpl;
  tmpl.common_name = "127.0.0.1";
  tmpl.ip_addresses = {"127.0.0.1"};
  tmpl.extended_key_usages = {"serverAuth"};
  auto leaf = pki->IssueLeaf(tmpl);
  ASSERT_TRUE(leaf);
  OpensslSServerOptions o;
  o.cert_chain_pem = pki->ChainPem(*leaf);
  o.key_pem = leaf->key_pem;
  auto tls = OpensslSServer::Start(o);
  ASSERT_TRUE(tls) << tls.error().message();
  ToolResult https = Initialize({"--root", (*tls)->url() + "root.json", "--mirror", s.tuf().url()});
  EXPECT_FALSE(https.ok);
  EXPECT_THAT(https.err, StartsWith(kDeprecation));
  EXPECT_TRUE(fs::exists(cache_ + "/tuf.db"));

  // With its checksum the http root loads, silently.
  ToolResult ok = Initialize({"--root", root_url, "--root-checksum", sum, "--mirror", s.tuf().url()});
  EXPECT_TRUE(ok.ok) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_FALSE(fs::exists(cache_ + "/tuf.db"));
}

// A cache location that is a file or a link is refused before anything in
// or behind it changes.
TEST_F(InitializeTest, CacheThatIsNotADirectoryIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartServices());
  const TestServices& s = *services_;
  const TempDir& files = files_;
  fs::create_directories(dir_.File("real"));
  dir_.Write("real/remote.json", "{}");
  fs::create_directory_symlink(dir_.File("real"), cache_);
  const std::string file = dir_.Write("plain", "a file\n");
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {{cache_, "is a symbolic link"}, {file, "is not a directory"}};
  for (const auto& c : cases) {
    ScopedEnv root("TUF_ROOT", c.path);
    ToolResult r = Initialize({"--mirror", s.tuf().url(), "--root", files.File("tuf-root.json")});
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_THAT(r.err, HasSubstr("clearing cache directory: ")) << c.path;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.path;
  }
  EXPECT_EQ(*ReadFile(dir_.File("real/remote.json")), "{}");
  EXPECT_EQ(*ReadFile(file), "a file\n");
}

class PythonRepositoryTest : public InitializeTest {
 protected:
  // A repository made by python3-securesystemslib, served on loopback.
  void Serve(const std::vector<std::string>& flags) {
    repo_ = dir_.File("repo");
    std::vector<std::string> args = {"../../../../signing/pkg/tuf/testdata/make_python_repo.py",
                                     repo_};
    args.insert(args.end(), flags.begin(), flags.end());
    ToolResult made = RunTool("/usr/bin/python3", args);
    ASSERT_TRUE(made.ok) << made.err;
    auto started = PythonHttpServer::Start(repo_, "/timestamp.json");
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }

  std::string repo_;
  std::unique_ptr<PythonHttpServer> server_;
};

// Without a trusted root the legacy client takes over and its root status
// is printed, tab-indented, after the two warnings.
TEST_F(PythonRepositoryTest, WithoutTrustedRootPrintsRootStatus) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--no-trusted-root"}));
  ToolResult r = Initialize({"--mirror", server_->url(), "--root", repo_ + "/1.root.json"});
  ASSERT_TRUE(r.ok) << r.err;
  const size_t sc = r.err.find(kSigningConfigWarning);
  const size_t tr = r.err.find(kTrustedRootWarning);
  EXPECT_EQ(sc, 0u) << r.err;
  EXPECT_NE(tr, std::string::npos) << r.err;
  EXPECT_LT(sc, tr);

  const std::string head = "Root status: \n {\n\t\"local\": ";
  ASSERT_THAT(r.out, StartsWith(head));
  ASSERT_EQ(r.out.back(), '\n');
  const std::string json = r.out.substr(std::string("Root status: \n ").size());
  EXPECT_THAT(json, HasSubstr("\n\t\"remote\": \"" + server_->url() + "\",\n"));
  EXPECT_THAT(json, HasSubstr("\n\t\t\"root.json\": {\n\t\t\t\"version\": 2,\n"));
  auto status = ParseJson(json);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->Find("local")->text(), cache_);
  std::vector<std::string> targets;
  for (const auto& t : status->Find("targets")->items()) targets.push_back(t.text());
  EXPECT_THAT(targets, ::testing::UnorderedElementsAre("pelto.pub", "ctfe.pub"));
  EXPECT_EQ(*ReadFile(cache_ + "/remote.json"), R"({"mirror":")" + server_->url() + R"("})");
  EXPECT_EQ(Mode(cache_ + "/remote.json"), 0600u);
  EXPECT_EQ(Mode(cache_), 0700u);
}

// A repository with a trusted root but no signing configuration: that
// warning alone, nothing on standard output.
TEST_F(PythonRepositoryTest, WithoutSigningConfigOnlyWarns) {
  ASSERT_NO_FATAL_FAILURE(Serve({}));
  ToolResult r = Initialize({"--mirror", server_->url(), "--root", repo_ + "/1.root.json"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith(kSigningConfigWarning));
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("It is recommended to use a signing config file rather than "
                               "provide service URLs when signing.\n"));
}

}  // namespace
}  // namespace varnel
