/*
 * Runs the trust loaders against files, environment variables and TUF repositories set up for the
 * test, and checks both what they return and how their errors are worded. Expected log IDs come
 * from the openssl tool and certificates from a test PKI, so the results are compared with values
 * the loaders did not produce. Tests of the legacy TUF road start the repository, add targets,
 * then publish and initialise the client, and load after that. The fixture holds the variables the
 * loaders read at known values, and a test overrides one for the length of a scope.
 */
#include "pkg/varnel/legacy_trust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/json/json.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "testing/tuf_repo.h"

namespace varnel {
namespace {

// A P-256 key made with `openssl ecparam`; its public PEM and the hex
// SHA-256 of its DER SubjectPublicKeyInfo as openssl computes them.
struct OpensslKey {
  // The public key file's text as openssl wrote it, with its closing line feed.
  std::string pem;
  // Sixty-four hex digits, the form of a log ID, so it can be compared directly with a key of the
  // Keys map.
  std::string id;
};

// Writes name.key and name.pub into `dir`, so two keys of one test need different names. The ID is
// computed with openssl rather than GetTransparencyLogID, which keeps the expected value
// independent of the code under test.
OpensslKey MakeKey(const TempDir& dir, const std::string& name) {
  const std::string priv = dir.File(name + ".key"), pub = dir.File(name + ".pub");
  EXPECT_TRUE(
      RunTool("openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", priv}).ok);
  EXPECT_TRUE(RunTool("openssl", {"ec", "-in", priv, "-pubout", "-out", pub}).ok);
  // The log ID is a digest of the DER form, not of the PEM text, so the key is converted before it
  // is hashed.
  auto der = RunTool("openssl", {"pkey", "-pubin", "-in", pub, "-outform", "DER"});
  auto digest = RunTool("openssl", {"dgst", "-sha256", "-r"}, der.out);
  // With -r, openssl prints the digest first and a file name after it. A SHA-256 is 32 bytes,
  // hence 64 hex digits to keep.
  return {testfiles::ReadFile(pub), digest.out.substr(0, 64)};
}

// Builds a target's custom metadata, for example {"bramwick":{"usage":"TSA","status":"Active"}}.
// The legacy client selects targets by this usage, and a log key takes its status from it.
JsonValue Custom(const std::string& usage, const std::string& status) {
  JsonValue inner = JsonValue::Object();
  inner.Add("usage", JsonValue::String(usage));
  inner.Add("status", JsonValue::String(status));
  JsonValue outer = JsonValue::Object();
  outer.Add("bramwick", std::move(inner));
  return outer;
}

// Member order matters: tuf_root_ is initialised with a path from dir_, so dir_ has to be
// declared, and thus constructed, before it. The variables given std::nullopt are kept out of the
// environment, so that settings of the machine running the tests cannot steer a loader away from
// the road under test.
class LegacyTrustTest : public ::testing::Test {
 protected:
  // The legacy client's state outlives a single test. Resetting it both before and after keeps a
  // test from depending on which one ran earlier.
  void SetUp() override { tuf::internal::ResetForTests(); }
  void TearDown() override { tuf::internal::ResetForTests(); }

  // Serves `repo_` and initialises the legacy client's cache from it.
  void InitTuf() {
    // Publishing comes first, because Initialize reads the repository through its URL. Targets
    // must therefore be added, and the repository started, before InitTuf is called.
    repo_.Publish();
    auto init = tuf::Initialize(Context::Background(), repo_.url(), repo_.initial_root());
    // A failed ASSERT leaves this helper but not the test that called it, which is why callers
    // wrap InitTuf in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(init) << init.error().message();
  }

  TempDir dir_;
  TufTestRepo repo_;
  ScopedEnv tuf_root_{"TUF_ROOT", dir_.File("tuf")};
  ScopedEnv no_cache_{"BRAMWICK_NO_CACHE", std::nullopt};
  ScopedEnv pelto_{"BRAMWICK_PELTO_PUBLIC_KEY", std::nullopt};
  ScopedEnv ct_{"BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", std::nullopt};
  ScopedEnv tsa_{"BRAMWICK_TSA_CERTIFICATE_FILE", std::nullopt};
  ScopedEnv mirror_{"TUF_MIRROR", std::nullopt};
  ScopedEnv root_json_{"TUF_ROOT_JSON", std::nullopt};
};

TEST_F(LegacyTrustTest, LogKeysFromFilesAreKeyedByTheirLogID) {
  OpensslKey a = MakeKey(dir_, "a"), b = MakeKey(dir_, "b");
  TrustedTransparencyLogPubKeys keys;
  ASSERT_TRUE(keys.AddTransparencyLogPubKey(a.pem, tuf::StatusKind::kActive));
  // The same key again (another file) is one entry; the later status wins.
  ASSERT_TRUE(keys.AddTransparencyLogPubKey(a.pem, tuf::StatusKind::kExpired));
  ASSERT_EQ(keys.Keys.size(), 1u);
  EXPECT_EQ(keys.Keys.begin()->first, a.id);
  EXPECT_EQ(keys.Keys.begin()->second.Status, tuf::StatusKind::kExpired);
  EXPECT_FALSE(keys.AddTransparencyLogPubKey("not a key", tuf::StatusKind::kActive));

  // Two keys in one file: only the first block counts.
  testfiles::WriteFile(dir_.File("two.pub"), a.pem + b.pem);
  // Both loaders follow the same steps and differ in the variable they read and in their error
  // prefixes, so one set of checks serves for both.
  struct Case {
    const char* env;
    std::function<Result<TrustedTransparencyLogPubKeys>(const Context&)> load;
    std::string read_error, add_error;
  } cases[] = {
      {"BRAMWICK_PELTO_PUBLIC_KEY", GetPeltoPubs,
       "error reading alternate Pelto public key file: ", "AddPeltoPubKey: "},
      {"BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", GetCTLogPubs,
       "error reading alternate CTLog public key file: ", "AddCTLogPubKey: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    {
      // The braces end this setting before the next one starts, so the three checks do not see
      // each other's file.
      ScopedEnv env(c.env, dir_.File("two.pub"));
      auto loaded = c.load(Context::Background());
      ASSERT_TRUE(loaded) << loaded.error().message();
      ASSERT_EQ(loaded->Keys.size(), 1u);
      EXPECT_EQ(loaded->Keys.begin()->first, a.id);
      // A plain key file carries no status metadata, so its key counts as active.
      EXPECT_EQ(loaded->Keys.begin()->second.Status, tuf::StatusKind::kActive);
    }
    {
      ScopedEnv env(c.env, dir_.File("missing.pub"));
      auto loaded = c.load(Context::Background());
      ASSERT_FALSE(loaded);
      // The text after the prefix comes from the failed read, so it is printed on failure but not
      // compared.
      EXPECT_TRUE(loaded.error().message().starts_with(c.read_error)) << loaded.error().message();
    }
    {
      // This file can be read but holds no PEM block. The load therefore gets one step further
      // than with the missing file and fails with the other prefix.
      testfiles::WriteFile(dir_.File("junk.pub"), "junk");
      ScopedEnv env(c.env, dir_.File("junk.pub"));
      auto loaded = c.load(Context::Background());
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().message().starts_with(c.add_error)) << loaded.error().message();
    }
  }
}

// Follows keys from published targets to the loaded set: selection by usage, the fallback to a
// name, and the status taken from the metadata.
TEST_F(LegacyTrustTest, LogKeysFromTufKeepTheirStatus) {
  ASSERT_TRUE(repo_.Start());
  OpensslKey active = MakeKey(dir_, "active"), old = MakeKey(dir_, "old"), ct = MakeKey(dir_, "ct");
  repo_.AddTarget("pelto.pub", active.pem, Custom("Pelto", "Active"));
  // The name is not the fallback "pelto.pub", so this key can be found by its usage alone.
  repo_.AddTarget("pelto_old.pub", old.pem, Custom("Pelto", "Expired"));
  repo_.AddTarget("ctfe.pub", ct.pem);  // no usage: found by its fallback name
  ASSERT_NO_FATAL_FAILURE(InitTuf());

  auto pelto = GetPeltoPubs(Context::Background());
  ASSERT_TRUE(pelto) << pelto.error().message();
  // Both targets of the usage are loaded; an expired one is kept and marked, not dropped.
  ASSERT_EQ(pelto->Keys.size(), 2u);
  EXPECT_EQ(pelto->Keys.at(active.id).Status, tuf::StatusKind::kActive);
  EXPECT_EQ(pelto->Keys.at(old.id).Status, tuf::StatusKind::kExpired);

  auto ctlogs = GetCTLogPubs(Context::Background());
  ASSERT_TRUE(ctlogs) << ctlogs.error().message();
  ASSERT_EQ(ctlogs->Keys.size(), 1u);
  EXPECT_EQ(ctlogs->Keys.begin()->first, ct.id);

  auto joined = GetTufTargets(Context::Background(), tuf::UsageKind::kCTFE, {"ctfe.pub"});
  ASSERT_TRUE(joined) << joined.error().message();
  // The PEM text already ends in a line feed and the join adds one more, so the result ends in
  // two.
  EXPECT_EQ(*joined, ct.pem + "\n");
  // No target has the usage TSA and the fallback name does not exist either. That is an error, not
  // an empty string.
  auto none = GetTufTargets(Context::Background(), tuf::UsageKind::kTSA, {"nothing.pem"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(
      none.error().message().starts_with("error fetching targets by metadata with usage TSA: "))
      << none.error().message();
}

// Adds a root, an intermediate and a timestamping leaf to the legacy fixture, plus a self-signed
// certificate that is no CA. The last one tells apart "signed by itself" and "is a root".
class TsaCertsTest : public LegacyTrustTest {
 protected:
  void SetUp() override {
    // This override replaces the base version, so without the call the legacy client would not be
    // reset before these tests.
    LegacyTrustTest::SetUp();
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki) << pki.error().message();
    pki_ = std::move(*pki);
    CertificateTemplate leaf;
    leaf.common_name = "Test TSA";
    leaf.extended_key_usages = {"timeStamping"};
    auto issued = pki_.IssueLeaf(leaf);
    ASSERT_TRUE(issued) << issued.error().message();
    leaf_ = *issued;
    CertificateTemplate self;
    self.common_name = "Self-signed, not a CA";
    // With no issuer given, the certificate is signed by its own key.
    auto s = TestPki::Issue(self, nullptr);
    ASSERT_TRUE(s);
    self_signed_ = s->cert_pem;
  }
  // Returns the path so that a call can stand as an argument. Writing the same name again replaces
  // the file, as the case loop below does with chain.pem.
  std::string Write(const std::string& name, const std::string& pem) {
    testfiles::WriteFile(dir_.File(name), pem);
    return dir_.File(name);
  }
  // Stands in where the certificates must come from a file. Should the loader turn to TUF after
  // all, the call fails with a text that can be recognised.
  static Result<std::string> NoFetch(const Context&, tuf::UsageKind,
                                     const std::vector<std::string>&) {
    return Fail(Error::New("not asked"));
  }

  TestPki pki_;
  TestCertificate leaf_;
  std::string self_signed_;
};

TEST_F(TsaCertsTest, ChainsFromFilesAreSplitByRole) {
  const std::string root = pki_.root().cert_pem, inter = pki_.intermediate().cert_pem,
                    leaf = leaf_.cert_pem;
  // An empty `error` means the chain must load; otherwise it is the expected start of the message.
  // `intermediates` is looked at just for chains that load.
  struct Case {
    std::string name, pem, error;
    size_t intermediates = 0;
  } cases[] = {
      {"full chain, any order", inter + root + leaf, "", 1},
      {"leaf and root", leaf + root, "", 0},
      {"two leaves", leaf + self_signed_ + root,
       "TSA certificate chain must contain exactly one leaf certificate"},
      {"no root", leaf + inter, "TSA certificate chain must contain at least one root certificate"},
      {"self-signed non-CA is a leaf", self_signed_ + root, ""},
      {"no certificates", "junk", "error splitting TSA certificates: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto certs = GetTSACerts(Context::Background(), Write("chain.pem", c.pem), NoFetch);
    if (!c.error.empty()) {
      ASSERT_FALSE(certs);
      EXPECT_TRUE(certs.error().message().starts_with(c.error)) << certs.error().message();
      continue;
    }
    ASSERT_TRUE(certs) << certs.error().message();
    EXPECT_EQ(certs->IntermediateCerts.size(), c.intermediates);
    ASSERT_EQ(certs->RootCert.size(), 1u);
    // Compared as PEM, which shows that the CA root was picked and not the self-signed certificate
    // or the intermediate.
    EXPECT_EQ(*MarshalCertificateToPEM(certs->RootCert[0]), root);
  }

  // The environment's file wins over the caller's path.
  ScopedEnv env("BRAMWICK_TSA_CERTIFICATE_FILE", Write("env.pem", leaf + root));
  // The caller's file holds no certificate, so loading could not succeed if it were read.
  auto certs = GetTSACerts(Context::Background(), Write("arg.pem", "junk"), NoFetch);
  ASSERT_TRUE(certs) << certs.error().message();
  EXPECT_EQ(*MarshalCertificateToPEM(certs->LeafCert), leaf);

  // Covers the earlier setting of the same variable. The path argument is empty, yet the
  // unreadable file ends the load instead of sending it on to the fetcher, whose error would read
  // differently.
  ScopedEnv missing("BRAMWICK_TSA_CERTIFICATE_FILE", dir_.File("missing.pem"));
  auto unread = GetTSACerts(Context::Background(), "", NoFetch);
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().message().starts_with("error reading TSA certificate file: "));
}

// Wraps the real fetcher to record which target names are requested, first without and then with
// intermediates in the repository.
TEST_F(TsaCertsTest, TufAsksForTheIntermediatesThatExist) {
  ASSERT_TRUE(repo_.Start());
  const std::string root = pki_.root().cert_pem, inter = pki_.intermediate().cert_pem;
  repo_.AddTarget("tsa_leaf.crt.pem", leaf_.cert_pem, Custom("TSA", "Active"));
  repo_.AddTarget("tsa_root.crt.pem", root, Custom("TSA", "Active"));
  ASSERT_NO_FATAL_FAILURE(InitTuf());

  std::vector<std::vector<std::string>> asked;
  auto fetch = [&](const Context& ctx, tuf::UsageKind usage,
                   const std::vector<std::string>& names) -> Result<std::string> {
    EXPECT_EQ(usage, tuf::UsageKind::kTSA);
    asked.push_back(names);
    return GetTufTargets(ctx, usage, names);
  };
  auto certs = GetTSACerts(Context::Background(), "", fetch);
  ASSERT_TRUE(certs) << certs.error().message();
  EXPECT_TRUE(certs->IntermediateCerts.empty());
  // One request carries all the names; the loader does not fetch target by target.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"tsa_leaf.crt.pem", "tsa_root.crt.pem"}));

  // Two intermediate targets (the second a copy: only the names matter).
  tuf::internal::ResetForTests();
  repo_.AddTarget("tsa_intermediate_0.crt.pem", inter, Custom("TSA", "Active"));
  repo_.AddTarget("tsa_intermediate_1.crt.pem", inter, Custom("TSA", "Active"));
  // The two targets were added after the first publication, so the repository has to be published
  // and the client initialised once more.
  ASSERT_NO_FATAL_FAILURE(InitTuf());
  asked.clear();
  certs = GetTSACerts(Context::Background(), "", fetch);
  ASSERT_TRUE(certs) << certs.error().message();
  // Identical certificates are not merged: two targets give two entries.
  EXPECT_EQ(certs->IntermediateCerts.size(), 2u);
  ASSERT_EQ(asked.size(), 1u);
  // The intermediates follow the leaf and the root, in the order of their numbers.
  EXPECT_EQ(asked[0],
            (std::vector<std::string>{"tsa_leaf.crt.pem", "tsa_root.crt.pem",
                                      "tsa_intermediate_0.crt.pem", "tsa_intermediate_1.crt.pem"}));

  // The fetcher's own message is kept behind the loader's prefix, so here the whole text can be
  // compared.
  auto failing = GetTSACerts(Context::Background(), "", NoFetch);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "error fetching TSA certificates: not asked");
}

// Walks through the order of precedence for the mirror and for the root, with each block setting
// up the files and variables it needs.
TEST_F(LegacyTrustTest, TufOptionsFromTheEnvironmentAndTheCache) {
  const std::string cache = dir_.File("tuf");
  // The fixture names this directory through TUF_ROOT but does not create it, and remote.json is
  // written into it further down.
  std::filesystem::create_directories(cache);
  const std::string default_url = tuf::DefaultOptions().RepositoryBaseURL;

  // The default mirror needs no root.json: the embedded one is used.
  {
    // Naming the default mirror explicitly must act like naming none: no root.json is looked for.
    ScopedEnv mirror("TUF_MIRROR", default_url);
    auto opts = internal::SetTUFOpts();
    ASSERT_TRUE(opts) << opts.error().message();
    EXPECT_EQ(opts->CachePath, cache);
    EXPECT_EQ(opts->Root, tuf::DefaultOptions().Root);
  }
  // Another mirror without a root.json anywhere.
  {
    ScopedEnv mirror("TUF_MIRROR", "https://mirror.bramwick.dev");
    auto opts = internal::SetTUFOpts();
    ASSERT_FALSE(opts);
    EXPECT_EQ(opts.error().message(), "error setting root: could not find cached root.json");
    // The loader stops while the options are being built, so this part needs no server behind the
    // URL.
    auto loaded = TrustedRoot();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(),
              "error setting TUF options: error setting root: could not find cached root.json");

    // Its cached root.json, then TUF_ROOT_JSON's file, which wins.
    const std::string mirror_dir = cache + "/" + tuf::URLToPath("https://mirror.bramwick.dev");
    // A mirror's root.json lies in a directory of its own, named after the URL, below the cache
    // path.
    std::filesystem::create_directories(mirror_dir);
    testfiles::WriteFile(mirror_dir + "/root.json", "cached root");
    opts = internal::SetTUFOpts();
    ASSERT_TRUE(opts) << opts.error().message();
    EXPECT_EQ(opts->Root, "cached root");
    EXPECT_EQ(opts->RepositoryBaseURL, "https://mirror.bramwick.dev");
    testfiles::WriteFile(dir_.File("given.json"), "given root");
    // The cached root.json is still in place, so getting "given root" proves which source comes
    // first.
    ScopedEnv root_json("TUF_ROOT_JSON", dir_.File("given.json"));
    opts = internal::SetTUFOpts();
    ASSERT_TRUE(opts) << opts.error().message();
    EXPECT_EQ(opts->Root, "given root");
    // A file that is named but unreadable is an error, although a usable cached root.json exists.
    ScopedEnv missing("TUF_ROOT_JSON", dir_.File("missing.json"));
    opts = internal::SetTUFOpts();
    ASSERT_FALSE(opts);
    EXPECT_EQ(opts.error().message(),
              "error setting root: error reading root.json given by TUF_ROOT_JSON");
  }
  // remote.json names the mirror; without "mirror" the URL is empty.
  {
    testfiles::WriteFile(dir_.File("given.json"), "given root");
    ScopedEnv root_json("TUF_ROOT_JSON", dir_.File("given.json"));
    // TUF_MIRROR is unset in this block, which is the condition for remote.json to be consulted.
    testfiles::WriteFile(cache + "/remote.json", R"({"mirror":"https://m2.bramwick.dev"})");
    auto opts = internal::SetTUFOpts();
    ASSERT_TRUE(opts) << opts.error().message();
    EXPECT_EQ(opts->RepositoryBaseURL, "https://m2.bramwick.dev");
    testfiles::WriteFile(cache + "/remote.json", R"({"other":"x"})");
    opts = internal::SetTUFOpts();
    ASSERT_TRUE(opts) << opts.error().message();
    EXPECT_EQ(opts->RepositoryBaseURL, "");
    // In turn: a "mirror" that is not a string, a document that is not an object, and JSON that
    // breaks off.
    for (const char* bad : {R"({"mirror":1})", "[]", "{"}) {
      SCOPED_TRACE(bad);
      testfiles::WriteFile(cache + "/remote.json", bad);
      opts = internal::SetTUFOpts();
      ASSERT_FALSE(opts);
      EXPECT_TRUE(opts.error().message().starts_with(
          "error setting TUF mirror: error unmarshalling remote.json: "))
          << opts.error().message();
    }
  }
}

TEST_F(LegacyTrustTest, LoadersFetchThroughTheEnvironmentsRepository) {
  ASSERT_TRUE(repo_.Start());
  // Both documents hold nothing but their media type, the least the loaders accept, so the lists
  // checked below come out empty.
  repo_.AddTarget("trusted_root.json",
                  R"({"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1"})");
  repo_.AddTarget("signing_config.v0.2.json",
                  R"({"mediaType":"application/vnd.dev.bramwick.signingconfig.v0.2+json"})");
  repo_.Publish();
  // The test repository is not the default mirror, so the options need a root from outside; the
  // repository's initial one serves.
  testfiles::WriteFile(dir_.File("root.json"), repo_.initial_root());
  ScopedEnv mirror("TUF_MIRROR", repo_.url());
  ScopedEnv root_json("TUF_ROOT_JSON", dir_.File("root.json"));

  auto trusted = TrustedRoot();
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_TRUE((*trusted)->PeltoLogs()->empty());
  auto config = SigningConfig();
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->PeltoLogURLs().empty());
  // The client's files must land below TUF_ROOT, in the directory named after the repository's
  // URL.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("tuf/" + tuf::URLToPath(repo_.url()))));
}

TEST(DSSESigBytesTest, FirstSignatureDecoded) {
  // `want` is the decoded signature, or the exact message of an expected failure, or "error" where
  // any failure will do.
  struct Case {
    std::string envelope, want;
  } cases[] = {
      {R"({"payloadType":"t","payload":"","signatures":[{"sig":"Zmlyc3Q="},{"sig":"c2Vjb25k"}]})",
       "first"},
      {R"({"payloadType":"t","payload":"","signatures":[]})", "envelope has no signatures"},
      {R"({"payloadType":"t","payload":"","signatures":[{"sig":"!!"}]})", "error"},
      {"not json", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    auto got = GetDSSESigBytes(c.envelope);
    if (c.want == "error") {
      EXPECT_FALSE(got);
    } else {
      // A result and an error message are folded into one string, so a single comparison covers
      // both kinds of case.
      EXPECT_EQ(got ? *got : got.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace varnel
