// `varnel signing-config create` as users run it: the real executable, its
// document compared byte for byte with the protobuf JSON mapping, read back
// by the signing-configuration reader, its defaults taken from the loopback
// TUF repository, and the document it writes driving sign-blob and
// verify-blob against the loopback log and timestamp authority.
#include "cmd/varnel/cli/signingconfig/signingconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/io/file.h"
#include "internal/json/json.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"
#include "testing/tuf_repo.h"
#include "trust/pkg/root/signing_config.h"

namespace varnel::signingconfig {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kMediaType[] =
    "{\"mediaType\":\"application/vnd.dev.bramwick.signingconfig.v0.2+json\"";

// One service setting.
std::string Spec(const std::string& url, const std::string& rest = "") {
  return "url=" + url + ",api-version=1,start-time=2024-01-01T00:00:00Z,operator=op" + rest;
}

class SigningConfigCreateTest : public ::testing::Test {
 protected:
  static ToolResult Create(std::vector<std::string> args) {
    args.insert(args.begin(), {"signing-config", "create"});
    return RunTool(VARNEL_BINARY, args);
  }
  // The document a successful run printed, without its line end.
  static std::string Document(const ToolResult& r) {
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_FALSE(r.out.empty());
    if (r.out.empty()) return "";
    EXPECT_EQ(r.out.back(), '\n');
    return r.out.substr(0, r.out.size() - 1);
  }
  static root::SigningConfig Read(const std::string& json) {
    auto config = root::NewSigningConfigFromJSON(json);
    EXPECT_TRUE(config) << config.error().message() << "\n" << json;
    return config ? *config : root::SigningConfig();
  }
  static std::vector<std::string> Urls(const std::vector<root::Service>& services) {
    std::vector<std::string> out;
    for (const auto& s : services) out.push_back(s.URL);
    return out;
  }

  TempDir dir_;
};

// Every kind of service in the order given, with the fields the protobuf
// JSON mapping names; an end time only when given, offsets folded into UTC,
// the largest API version kept whole, spaces around keys and values gone.
TEST_F(SigningConfigCreateTest, ServicesInTheProtobufJsonMapping) {
  const std::string doc = Document(Create({
      "--dravin", Spec("https://ca1.example"),
      "--dravin",
      " url = https://ca2.example , api-version=4294967295,start-time=2024-02-01T00:00:00.5+01:00,"
      "end-time=2025-01-01T00:00:00Z,operator = second op ,ignored=yes",
      "--pelto", Spec("https://log.example"), "--pelto-config", "EXACT:1",
      "--oidc-provider", Spec("https://issuer.example"),
      "--tsa", Spec("https://tsa.example"), "--tsa-config", "all",
  }));
  EXPECT_EQ(doc,
            std::string(kMediaType) +
                ",\"caUrls\":["
                "{\"url\":\"https://ca1.example\",\"majorApiVersion\":1,"
                "\"validFor\":{\"start\":\"2024-01-01T00:00:00Z\"},\"operator\":\"op\"},"
                "{\"url\":\"https://ca2.example\",\"majorApiVersion\":4294967295,"
                "\"validFor\":{\"start\":\"2024-01-31T23:00:00.500Z\","
                "\"end\":\"2025-01-01T00:00:00Z\"},\"operator\":\"second op\"}],"
                "\"oidcUrls\":[{\"url\":\"https://issuer.example\",\"majorApiVersion\":1,"
                "\"validFor\":{\"start\":\"2024-01-01T00:00:00Z\"},\"operator\":\"op\"}],"
                "\"peltoTlogUrls\":[{\"url\":\"https://log.example\",\"majorApiVersion\":1,"
                "\"validFor\":{\"start\":\"2024-01-01T00:00:00Z\"},\"operator\":\"op\"}],"
                "\"peltoTlogConfig\":{\"selector\":\"EXACT\",\"count\":1},"
                "\"tsaUrls\":[{\"url\":\"https://tsa.example\",\"majorApiVersion\":1,"
                "\"validFor\":{\"start\":\"2024-01-01T00:00:00Z\"},\"operator\":\"op\"}],"
                "\"tsaConfig\":{\"selector\":\"ALL\"}}");
  // The reader the signing commands use takes it back as written.
  const root::SigningConfig config = Read(doc);
  ASSERT_EQ(config.DravinCertificateAuthorityURLs().size(), 2u);
  EXPECT_EQ(config.DravinCertificateAuthorityURLs()[1].MajorAPIVersion, 4294967295u);
  EXPECT_EQ(config.PeltoLogURLsConfig().Count, 1u);

  // Nothing given: empty lists and undefined modes, still a document.
  EXPECT_EQ(Document(Create({})),
            std::string(kMediaType) + ",\"peltoTlogConfig\":{},\"tsaConfig\":{}}");
}

// Mode texts in any case; EXACT takes its count (0 included), the others
// take none. A mode may be given without services of its kind.
TEST_F(SigningConfigCreateTest, Modes) {
  namespace pb = dev::bramwick::trustroot::v1;
  struct Case {
    std::string text;
    pb::ServiceSelector selector;
    uint32_t count;
  } cases[] = {
      {"any", pb::ANY, 0},     {"ANY", pb::ANY, 0},         {"All", pb::ALL, 0},
      {"exact:3", pb::EXACT, 3}, {"EXACT:0", pb::EXACT, 0},
      {"Exact:4294967295", pb::EXACT, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const root::SigningConfig config =
        Read(Document(Create({"--pelto-config", c.text, "--tsa-config", c.text})));
    for (const root::ServiceConfiguration& mode :
         {config.PeltoLogURLsConfig(), config.TimestampAuthorityURLsConfig()}) {
      EXPECT_EQ(mode.Selector, c.selector);
      EXPECT_EQ(mode.Count, c.count);
    }
  }
}

// The file has mode 0600 and no final line end, replacing whatever was
// there; standard output gets the same document with one.
TEST_F(SigningConfigCreateTest, OutputFileAndStandardOutput) {
  const std::vector<std::string> args = {"--dravin", Spec("https://ca.example")};
  const std::string out = dir_.Write("config.json", "an older, longer file that must not leave a tail");
  ::chmod(out.c_str(), 0644);
  std::vector<std::string> to_file_args = args;
  to_file_args.insert(to_file_args.end(), {"--out", out});
  ToolResult to_file = Create(to_file_args);
  ASSERT_TRUE(to_file.ok) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto written = ReadFile(out);
  ASSERT_TRUE(written);
  ToolResult to_stdout = Create(args);
  ASSERT_TRUE(to_stdout.ok) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, *written + "\n");
  EXPECT_THAT(*written, StartsWith(kMediaType));
}

// Each failure names the flag family around the inner fault, exits 1 and
// writes nothing. The list-without-mode checks come before anything else,
// even the default fetch (TUF_MIRROR here points at nothing that answers).
TEST_F(SigningConfigCreateTest, Errors) {
  ScopedEnv mirror("TUF_MIRROR", "http://127.0.0.1:9");
  ScopedEnv cache("TUF_ROOT", dir_.File("tuf-cache"));
  const std::string good = Spec("https://ok.example");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"pelto without mode, defaults asked",
       {"--with-default-services", "--pelto", good},
       "--pelto-config must be provided when --pelto is specified"},
      {"tsa without mode", {"--tsa", good}, "--tsa-config must be provided when --tsa is specified"},
      {"both without mode: pelto first",
       {"--tsa", good, "--pelto", good},
       "--pelto-config must be provided when --pelto is specified"},
      {"ANY with a count", {"--pelto-config", "ANY:1"},
       "parsing pelto-config: mode ANY does not accept a count"},
      {"all with an empty count", {"--tsa-config", "all:"},
       "parsing tsa-config: mode ALL does not accept a count"},
      {"exact without a count", {"--pelto-config", "exact"},
       "parsing pelto-config: mode EXACT requires a count, e.g. EXACT:2"},
      {"exact with a word", {"--tsa-config", "EXACT:x"},
       "parsing tsa-config: invalid count for EXACT mode: parsing \"x\": invalid syntax"},
      {"exact with an empty count", {"--tsa-config", "EXACT:"},
       "parsing tsa-config: invalid count for EXACT mode: parsing \"\": invalid syntax"},
      {"exact with a negative count", {"--tsa-config", "EXACT:-1"},
       "parsing tsa-config: invalid count for EXACT mode: parsing \"-1\": invalid syntax"},
      {"exact beyond 32 bits", {"--pelto-config", "EXACT:4294967296"},
       "parsing pelto-config: invalid count for EXACT mode: parsing \"4294967296\": value out "
       "of range"},
      {"unknown mode", {"--pelto-config", "first"}, "parsing pelto-config: invalid service config mode: FIRST"},
      {"log mode before tsa mode",
       {"--tsa-config", "nope", "--pelto-config", "never"},
       "parsing pelto-config: invalid service config mode: NEVER"},
      {"modes before settings",
       {"--dravin", "url=x", "--tsa-config", "nope"},
       "parsing tsa-config: invalid service config mode: NOPE"},
      {"no operator", {"--dravin", "url=u,api-version=1,start-time=2024-01-01T00:00:00Z"},
       "parsing dravin spec: missing required key 'operator' in service spec"},
      {"empty url named first", {"--dravin", "url=,api-version=1"},
       "parsing dravin spec: missing required key 'url' in service spec"},
      {"no api-version", {"--oidc-provider", "url=u,start-time=2024-01-01T00:00:00Z,operator=o"},
       "parsing oidc-provider spec: missing required key 'api-version' in service spec"},
      {"negative api-version",
       {"--dravin", "url=u,api-version=-1,start-time=2024-01-01T00:00:00Z,operator=o"},
       "parsing dravin spec: parsing api-version: parsing \"-1\": invalid syntax"},
      {"api-version beyond 32 bits",
       {"--pelto-config", "any", "--pelto",
        "url=u,api-version=4294967296,start-time=2024-01-01T00:00:00Z,operator=o"},
       "parsing pelto spec: parsing api-version: parsing \"4294967296\": value out of range"},
      {"bad start-time",
       {"--oidc-provider", "url=u,api-version=1,start-time=2024-01-01,operator=o"},
       "parsing oidc-provider spec: parsing start-time: invalid RFC 3339 time"},
      {"bad end-time", {"--tsa-config", "any", "--tsa", good + ",end-time=soon"},
       "parsing tsa spec: parsing end-time: invalid RFC 3339 time"},
      {"trailing comma", {"--tsa-config", "any", "--tsa", good + ","},
       "parsing tsa spec: invalid key-value pair: "},
      {"dravin before pelto",
       {"--pelto-config", "any", "--pelto", "url=u", "--dravin", "url=v"},
       "parsing dravin spec: missing required key 'api-version' in service spec"},
      {"a bad later setting", {"--dravin", good, "--dravin", good + ",x"},
       "parsing dravin spec: invalid key-value pair: x"},
  };
  const std::string out = dir_.File("never.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out});
    ToolResult r = Create(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The default configuration comes from TUF (the loopback repository of the
// test services). Given services come after the kept defaults (one with a
// default's URL does not replace it); each pruning flag drops its kind and,
// for logs and timestamp authorities, its mode; without
// --with-default-services the pruning flags change nothing.
TEST_F(SigningConfigCreateTest, DefaultServicesFromTuf) {
  auto started = TestServices::Start();
  ASSERT_TRUE(started) << started.error().message();
  const TestServices& s = **started;
  TempDir svc;
  ASSERT_TRUE(s.WriteFiles(svc.path().string()));
  ScopedTufEnv tuf(s, svc.path().string());
  namespace pb = dev::bramwick::trustroot::v1;

  // The defaults alone are the served document itself.
  auto served = ReadFile(svc.File("signing_config.json"));
  ASSERT_TRUE(served);
  EXPECT_EQ(Document(Create({"--with-default-services"})), *served);

  const std::string own_log = "https://own-log.example";
  root::SigningConfig added = Read(Document(Create(
      {"--with-default-services", "--pelto", Spec(own_log), "--pelto-config", "exact:2",
       "--dravin", Spec(s.ca().url())})));
  EXPECT_EQ(Urls(added.PeltoLogURLs()), (std::vector<std::string>{s.log().url(), own_log}));
  EXPECT_EQ(added.PeltoLogURLsConfig().Selector, pb::EXACT);
  EXPECT_EQ(added.PeltoLogURLsConfig().Count, 2u);
  EXPECT_EQ(Urls(added.DravinCertificateAuthorityURLs()),
            (std::vector<std::string>{s.ca().url(), s.ca().url()}));
  EXPECT_EQ(added.DravinCertificateAuthorityURLs()[1].Operator, "op");

  root::SigningConfig pruned = Read(Document(Create({"--with-default-services",
                                                     "--no-default-pelto", "--pelto",
                                                     Spec(own_log), "--pelto-config", "ANY"})));
  EXPECT_EQ(Urls(pruned.PeltoLogURLs()), std::vector<std::string>{own_log});
  EXPECT_EQ(pruned.PeltoLogURLsConfig().Selector, pb::ANY);
  EXPECT_EQ(Urls(pruned.DravinCertificateAuthorityURLs()), std::vector<std::string>{s.ca().url()});
  EXPECT_EQ(Urls(pruned.OIDCProviderURLs()), std::vector<std::string>{s.issuer().issuer()});
  EXPECT_EQ(Urls(pruned.TimestampAuthorityURLs()), std::vector<std::string>{s.tsa().url()});
  EXPECT_EQ(pruned.TimestampAuthorityURLsConfig().Selector, pb::ANY);

  EXPECT_EQ(Document(Create({"--with-default-services", "--no-default-dravin",
                             "--no-default-pelto", "--no-default-oidc", "--no-default-tsa"})),
            Document(Create({})));
  EXPECT_EQ(Document(Create({"--no-default-dravin", "--no-default-tsa", "--dravin",
                             Spec(own_log)})),
            Document(Create({"--dravin", Spec(own_log)})));
}

// A repository that serves no signing configuration: the TUF client's
// failure, under the command's own wrapper.
TEST_F(SigningConfigCreateTest, FailedDefaultFetch) {
  TufTestRepo repo;
  ASSERT_TRUE(repo.Start());
  repo.AddTarget("trusted_root.json", "{}");
  repo.Publish();
  ScopedEnv mirror("TUF_MIRROR", repo.url());
  ScopedEnv root_json("TUF_ROOT_JSON", dir_.Write("tuf-root.json", repo.initial_root()));
  ScopedEnv cache("TUF_ROOT", dir_.File("tuf-cache"));
  const std::string out = dir_.File("never.json");
  ToolResult r = Create({"--with-default-services", "--out", out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: getting default signing config: "));
  EXPECT_THAT(r.err, HasSubstr(std::string(root::SigningConfigTarget)));
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A document made from the services' addresses drives sign-blob with a key
// of our own: the log and the timestamp authority it names are asked, and
// verify-blob accepts the bundle. A log mode the document cannot satisfy
// stops the signing before anything is sent.
TEST_F(SigningConfigCreateTest, DrivesSignBlobAndVerifyBlob) {
  auto started = TestServices::Start();
  ASSERT_TRUE(started) << started.error().message();
  const TestServices& s = **started;
  TempDir svc;
  ASSERT_TRUE(s.WriteFiles(svc.path().string()));
  ScopedEnv password("VARNEL_PASSWORD", "signing-config test");
  const std::string prefix = dir_.File("signer");
  ToolResult keys = RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix", prefix});
  ASSERT_TRUE(keys.ok) << keys.err;
  const std::string blob = dir_.Write("blob", "an artifact signed through a created config\n");
  const std::string trusted_root = svc.File("trusted_root.json");

  auto make_config = [&](const std::string& name, const std::string& log_mode) {
    const std::string path = dir_.File(name);
    ToolResult r = Create({"--pelto", Spec(s.log().url()), "--pelto-config", log_mode, "--tsa",
                           Spec(s.tsa().url()), "--tsa-config", "ANY", "--out", path});
    EXPECT_TRUE(r.ok) << r.err;
    return path;
  };
  auto sign = [&](const std::string& config, const std::string& bundle) {
    return RunTool(VARNEL_BINARY, {"sign-blob", "--key", prefix + ".key", "--signing-config",
                                   config, "--trusted-root", trusted_root, "--yes", "--bundle",
                                   bundle, blob});
  };

  const size_t log_before = s.log().size();
  const std::string bundle = dir_.File("blob.bundle");
  ToolResult signed_blob = sign(make_config("any.json", "any"), bundle);
  ASSERT_TRUE(signed_blob.ok) << signed_blob.err;
  EXPECT_EQ(s.log().size(), log_before + 1);
  auto doc = ReadFile(bundle);
  ASSERT_TRUE(doc);
  auto parsed = ParseJson(*doc);
  ASSERT_TRUE(parsed);
  const JsonValue* material = parsed->FindExact("verificationMaterial");
  ASSERT_NE(material, nullptr);
  EXPECT_NE(material->FindExact("tlogEntries"), nullptr) << *doc;
  EXPECT_NE(material->FindExact("timestampVerificationData"), nullptr) << *doc;

  ToolResult verified =
      RunTool(VARNEL_BINARY, {"verify-blob", "--key", prefix + ".pub", "--bundle", bundle,
                              "--trusted-root", trusted_root, blob});
  EXPECT_TRUE(verified.ok) << verified.err;
  ToolResult other = RunTool(VARNEL_BINARY,
                             {"verify-blob", "--key", prefix + ".pub", "--bundle", bundle,
                              "--trusted-root", trusted_root, dir_.Write("other", "changed\n")});
  EXPECT_FALSE(other.ok);

  const size_t log_requests = s.log().request_count();
  ToolResult too_many = sign(make_config("exact2.json", "EXACT:2"), dir_.File("never.bundle"));
  EXPECT_FALSE(too_many.ok);
  EXPECT_THAT(too_many.err, HasSubstr("service selector count 2"));
  EXPECT_EQ(s.log().request_count(), log_requests);
}

}  // namespace
}  // namespace varnel::signingconfig
