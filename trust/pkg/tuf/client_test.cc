/*
 * Runs the client against a local test repository with a temporary cache directory and checks when
 * it goes online, what it caches and which file names it asks for. Network use is measured rather
 * than assumed: tests read the repository's request counters before and after a step and compare
 * the difference. Several tests first create a client just to fill the cache, then change the
 * cache, the Config file or the repository and start a second one.
 */
#include "trust/pkg/tuf/client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/io/file.h"
#include "testing/temp_dir.h"
#include "testing/tuf_repo.h"

namespace varnel::tuf {
namespace {

using Clock = std::chrono::system_clock;

// The repository is started, given one target and published before each test, so tests share no
// cache and no counters.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(repo_.Start());
    repo_.AddTarget("trusted_root.json", "{\"root\":1}");
    repo_.Publish();
  }
  // Returns a new object on each call. This matters because Client::New keeps the pointer and may
  // change the options.
  std::shared_ptr<Options> Opts() {
    auto o = std::make_shared<Options>();
    o->WithRoot(repo_.initial_root())
        .WithCachePath(dir_.File("cache"))
        .WithRepositoryBaseURL(repo_.url());
    return o;
  }
  // Repeats the path rule of Client::New and has to change together with it.
  std::string ConfigPath() { return dir_.File("cache") + "/" + URLToPath(repo_.url()) + ".json"; }
  // Stands for the number of online refreshes: each one asks for timestamp.json once, and a start
  // from the cache does not ask at all.
  int TimestampFetches() { return repo_.Requests("timestamp.json"); }

  TufTestRepo repo_;
  TempDir dir_;
};

TEST(URLToPathTest, Forms) {
  EXPECT_EQ(URLToPath("https://tuf-repo.bramwick.dev/"), "tuf-repo.bramwick.dev-");
  EXPECT_EQ(URLToPath("http://127.0.0.1:8080/Repo"), "127.0.0.1-8080-repo");
  // The scheme is removed only in lower case, so here the colon and the two slashes turn into
  // three dashes.
  EXPECT_EQ(URLToPath("HTTPS://X"), "https---x");
}

TEST(UserAgentTest, Text) { EXPECT_EQ(ConstructUserAgent(), "bramwick-go"); }

TEST(DefaultOptionsTest, EmbeddedRootIsASelfSignedRoot) {
  Options o = DefaultOptions();
  EXPECT_EQ(o.RepositoryBaseURL, "https://tuf-repo.bramwick.dev");
  EXPECT_FALSE(o.ForceCache);
  EXPECT_EQ(o.CacheValidity, 0);
  for (const std::string& root : {DefaultRoot(), StagingRoot()}) {
    // Loading the root as trusted metadata checks more than its JSON form.
    auto t = TrustedMetadata::New(root, std::chrono::floor<std::chrono::seconds>(Clock::now()));
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->root().version, 1);
  }
  EXPECT_NE(DefaultRoot(), StagingRoot());
}

TEST_F(ClientTest, GetsTargetsAndWorksOfflineWithForceCache) {
  auto c = Client::New(Opts());
  ASSERT_TRUE(c) << c.error().message();
  auto t = (*c)->GetTarget("trusted_root.json");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, "{\"root\":1}");

  auto missing = (*c)->GetTarget("nope.json");
  ASSERT_FALSE(missing);
  // The prefix shows that the failure came from the metadata lookup, before any cache access or
  // download.
  EXPECT_EQ(missing.error().message().rfind("getting info for target \"nope.json\": ", 0), 0u)
      << missing.error().message();

  // Offline: the repository answers nothing, the cache serves.
  repo_.set_files({});
  // The first client's GetTarget left the file in the cache, so metadata and target can both be
  // served without the repository.
  auto o = Opts();
  o->WithForceCache();
  auto forced = Client::New(o);
  ASSERT_TRUE(forced) << forced.error().message();
  auto cached = (*forced)->GetTarget("trusted_root.json");
  ASSERT_TRUE(cached) << cached.error().message();
  EXPECT_EQ(*cached, "{\"root\":1}");
  // Without ForceCache and CacheValidity the client goes online, and fails.
  auto online = Client::New(Opts());
  ASSERT_FALSE(online);
  EXPECT_EQ(online.error().message().rfind("failed to load metadata: tuf refresh failed: ", 0), 0u)
      << online.error().message();
}

// Cached metadata and cached targets are independent. Here the repository keeps just its target
// files, so an online refresh could not succeed, yet the missing target can still be fetched.
TEST_F(ClientTest, OfflineStartStillDownloadsAMissingTarget) {
  ASSERT_TRUE(Client::New(Opts()));  // metadata cached, no target yet
  for (const auto& [name, bytes] : repo_.files()) {
    if (!name.starts_with("targets/")) repo_.RemoveFile(name);
  }
  auto o = Opts();
  o->WithForceCache();
  int before = TimestampFetches();
  auto c = Client::New(o);
  ASSERT_TRUE(c) << c.error().message();
  auto t = (*c)->GetTarget("trusted_root.json");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, "{\"root\":1}");
  // An unchanged count shows that the start used the cached metadata and that the download asked
  // for no new timestamp.
  EXPECT_EQ(TimestampFetches(), before);
}

TEST_F(ClientTest, CacheValidityBoundary) {
  // Fills the metadata cache; without it the first case would go online whatever its age.
  ASSERT_TRUE(Client::New(Opts()));
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool online;
  };
  // The ages lie one second on either side of the limit, which leaves room for the time that
  // passes between writing the file and the check.
  const Case cases[] = {
      {"one day less one second", std::chrono::hours(24) - std::chrono::seconds(1), false},
      {"one day and one second", std::chrono::hours(24) + std::chrono::seconds(1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.LastTimestamp = Clock::now() - c.age;
    ASSERT_TRUE(cfg.Persist(ConfigPath()));
    int before = TimestampFetches();
    auto o = Opts();
    o->WithCacheValidity(1);
    ASSERT_TRUE(Client::New(o));
    EXPECT_EQ(TimestampFetches() - before, c.online ? 1 : 0);
  }
  // A broken Config file means an online refresh, which rewrites it.
  ASSERT_TRUE(WriteFileAtomic(ConfigPath(), "{not json", 0600));
  int before = TimestampFetches();
  auto o = Opts();
  o->WithCacheValidity(1);
  ASSERT_TRUE(Client::New(o));
  // The file cannot be parsed, so the last refresh counts as the epoch, and a validity of one day
  // does not cover it.
  EXPECT_EQ(TimestampFetches() - before, 1);
  auto cfg = Config::LoadConfig(ConfigPath());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_LT(Clock::now() - cfg->LastTimestamp, std::chrono::minutes(1));
  // Without a validity every start goes online.
  before = TimestampFetches();
  ASSERT_TRUE(Client::New(Opts()));
  EXPECT_EQ(TimestampFetches() - before, 1);
}

TEST_F(ClientTest, ChangedCachedTargetIsDownloadedAgain) {
  auto c = Client::New(Opts());
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->GetTarget("trusted_root.json"));
  std::string file =
      dir_.File("cache") + "/" + URLToPath(repo_.url()) + "/targets/trusted_root.json";
  // The changed text has the same length as the signed one, so the hash has to catch it, not the
  // length check.
  ASSERT_TRUE(WriteFileAtomic(file, "{\"root\":2}", 0600));
  auto t = (*c)->GetTarget("trusted_root.json");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "{\"root\":1}");
  // The download must also replace the bad copy on disk; otherwise each later call would download
  // again.
  auto on_disk = ReadFile(file);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, "{\"root\":1}");
}

TEST_F(ClientTest, DisableLocalCacheWritesNothing) {
  auto o = Opts();
  // Validity and ForceCache are set on purpose, to show that disabling the cache overrides both.
  o->WithCacheValidity(3).WithForceCache().WithDisableLocalCache();
  auto c = Client::New(o);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(o->CachePath.empty());
  EXPECT_EQ(o->CacheValidity, 0);
  EXPECT_FALSE(o->ForceCache);
  auto t = (*c)->GetTarget("trusted_root.json");
  ASSERT_TRUE(t);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("cache")));
  // Looks at the whole temporary directory, so a file written beside the cache path would be
  // noticed too.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ClientTest, TargetNamesWithAndWithoutHashPrefix) {
  std::string hashed;
  for (const auto& [name, bytes] : repo_.files()) {
    // The dot before the name excludes the plain "targets/trusted_root.json", where a slash stands
    // in that place.
    if (name.starts_with("targets/") && name.ends_with(".trusted_root.json")) hashed = name;
  }
  ASSERT_FALSE(hashed.empty());
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable);
    // A new cache for each pass; otherwise the second pass would find the target on disk and
    // request nothing.
    TempDir dir;
    auto o = Opts();
    o->WithCachePath(dir.File("cache"));
    if (disable) o->WithDisableConsistentSnapshot();
    auto c = Client::New(o);
    ASSERT_TRUE(c);
    // Counted after the client exists, so that the difference belongs to GetTarget alone.
    int plain = repo_.Requests("targets/trusted_root.json");
    int prefixed = repo_.Requests(hashed);
    ASSERT_TRUE((*c)->GetTarget("trusted_root.json"));
    EXPECT_EQ(repo_.Requests("targets/trusted_root.json") - plain, disable ? 1 : 0);
    EXPECT_EQ(repo_.Requests(hashed) - prefixed, disable ? 0 : 1);
  }
}

TEST(ConfigTest, RoundTripAndErrors) {
  TempDir dir;
  Config c;
  // The fraction is 123400000 ns. It must be written as ".1234" with trailing zeros trimmed and
  // still read back to the same instant.
  c.LastTimestamp = Clock::time_point(std::chrono::nanoseconds(1700000000123400000));
  ASSERT_TRUE(c.Persist(dir.File("c.json")));
  auto text = ReadFile(dir.File("c.json"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(".1234"), std::string::npos) << *text;
  EXPECT_EQ(text->find(".12340"), std::string::npos) << *text;
  auto back = Config::LoadConfig(dir.File("c.json"));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->LastTimestamp, c.LastTimestamp);
  EXPECT_EQ(
      Config::LoadConfig(dir.File("none")).error().message().rfind("failed to read config: ", 0),
      0u);
  ASSERT_TRUE(WriteFileAtomic(dir.File("bad"), "[", 0600));
  EXPECT_EQ(
      Config::LoadConfig(dir.File("bad")).error().message().rfind("malformed config file: ", 0),
      0u);
  // An offset of two hours ahead turns 03:04:05.5 into 01:04:05.5 UTC, which the expected value
  // spells out as 1 h, 4 min and 5500 ms.
  ASSERT_TRUE(
      WriteFileAtomic(dir.File("go"), "{\"lastTimestamp\":\"2024-01-02T03:04:05.5+02:00\"}", 0600));
  auto go = Config::LoadConfig(dir.File("go"));
  ASSERT_TRUE(go) << go.error().message();
  EXPECT_EQ(go->LastTimestamp,
            Clock::time_point(std::chrono::sys_days(std::chrono::year(2024) / 1 / 2) +
                              std::chrono::hours(1) + std::chrono::minutes(4) +
                              std::chrono::milliseconds(5500)));
}

}  // namespace
}  // namespace varnel::tuf
