/*
 * Runs the public functions against a test repository that publishes six targets, with a temporary
 * directory as cache root. Because the client is process-wide, ResetForTests plays the part of a
 * process restart: memory is forgotten, the cache directory stays. Emptying the repository's files
 * plays the part of being offline, which shows whether a call needs the network. The last test
 * covers the text forms of the enums and needs no repository.
 */
#include "signing/pkg/tuf/tuf.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/io/file.h"
#include "internal/json/json.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tuf_repo.h"

namespace varnel::tuf {
namespace {

// Builds {"bramwick":{"usage":...,"status":...,"uri":...}}, the shape that the client decodes to
// select targets by usage.
JsonValue Custom(const std::string& usage, const std::string& status) {
  JsonValue inner = JsonValue::Object();
  inner.Add("usage", JsonValue::String(usage));
  inner.Add("status", JsonValue::String(status));
  inner.Add("uri", JsonValue::String("https://pelto.bramwick.dev"));
  JsonValue outer = JsonValue::Object();
  outer.Add("bramwick", std::move(inner));
  return outer;
}

// Member order matters: dir_ is declared before tuf_root_, whose initializer uses it. The
// environment is set up before SetUp runs, so a client built in a test finds the temporary cache
// root.
class LegacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::ResetForTests();
    ASSERT_TRUE(repo_.Start());
    repo_.AddTarget("pelto.pub", "pelto key", Custom("Pelto", "Active"));
    // The lower-case usage checks that letter case does not matter when targets are selected.
    repo_.AddTarget("pelto_old.pub", "old pelto key", Custom("pelto", "Expired"));
    repo_.AddTarget("ctfe.pub", "ctfe key", Custom("CTFE", "Active"));
    // No custom metadata at all, and a slash in the name that has to be escaped in the cache.
    repo_.AddTarget("a/b", "nested");
    JsonValue bad = JsonValue::Object();
    // The member is a string where an object is expected, so decoding fails and a search by usage
    // warns about this target.
    bad.Add("bramwick", JsonValue::String("not an object"));
    repo_.AddTarget("broken.pub", "broken", bad);
    // An empty object does decode, as usage and status Unknown.
    repo_.AddTarget("plain.json", "plain", JsonValue::Object());
    repo_.Publish();
  }
  void TearDown() override { internal::ResetForTests(); }
  std::string Root(const std::string& name) const { return dir_.File("root/" + name); }

  TufTestRepo repo_;
  TempDir dir_;
  ScopedEnv tuf_root_{"TUF_ROOT", dir_.File("root")};
  ScopedEnv no_cache_{"BRAMWICK_NO_CACHE", std::nullopt};
};

TEST_F(LegacyTest, InitializeCachesMetadataAndTargetsAndFindsThemByUsage) {
  // The root is passed in because the cache is still empty; without it the client would start from
  // the embedded root.
  ASSERT_TRUE(Initialize(Context::Background(), repo_.url(), repo_.initial_root()));
  EXPECT_TRUE(std::filesystem::is_directory(Root("tuf.db")));
  EXPECT_TRUE(std::filesystem::exists(Root("targets/a%2Fb")));
  auto remote = ReadFile(Root("remote.json"));
  ASSERT_TRUE(remote);
  EXPECT_EQ(*remote, "{\"mirror\":\"" + repo_.url() + "\"}");
  // The mask keeps the permission bits alone, which must then be exactly 0600.
  EXPECT_EQ(
      std::filesystem::status(Root("remote.json")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto tuf = NewFromEnv(Context::Background());
  ASSERT_TRUE(tuf) << tuf.error().message();
  ::testing::internal::CaptureStderr();
  // Two targets match, so the fallback must be ignored; if it were added the size would be 3.
  auto pelto = (*tuf)->GetTargetsByMeta(UsageKind::kPelto, {"ctfe.pub"});
  std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pelto) << pelto.error().message();
  ASSERT_EQ(pelto->size(), 2u);
  std::map<std::string, std::pair<std::string, StatusKind>> got;
  // Keyed by name, so the test does not depend on the order of the results.
  for (const auto& t : *pelto) got[t.Name] = {t.Target, t.Status};
  EXPECT_EQ(got["pelto.pub"], std::make_pair(std::string("pelto key"), StatusKind::kActive));
  EXPECT_EQ(got["pelto_old.pub"],
            std::make_pair(std::string("old pelto key"), StatusKind::kExpired));
  // Comparing the whole text also shows that a/b, which has no custom metadata, is passed over
  // without a warning.
  EXPECT_EQ(warnings,
            "**Warning** Custom metadata not configured properly for target broken.pub, "
            "skipping target\n");

  // No target of that usage: the fallbacks that exist, with a warning for
  // the others.
  ::testing::internal::CaptureStderr();
  auto tsa = (*tuf)->GetTargetsByMeta(UsageKind::kTSA, {"missing.pem", "a/b"});
  warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(tsa) << tsa.error().message();
  ASSERT_EQ(tsa->size(), 1u);
  EXPECT_EQ((*tsa)[0].Name, "a/b");
  EXPECT_EQ((*tsa)[0].Status, StatusKind::kActive);
  EXPECT_NE(warnings.find("**Warning** Missing fallback target missing.pem, skipping\n"),
            std::string::npos)
      << warnings;

  ::testing::internal::CaptureStderr();
  // Neither a target of this usage nor either fallback exists, so the call fails and its message
  // lists both names.
  auto none = (*tuf)->GetTargetsByMeta(UsageKind::kDravin, {"x", "y"});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no matching targets by custom metadata, fallbacks not found: x, y");
  // A target without custom metadata is never selected, even for Unknown;
  // "{}" (no "bramwick" member) is usage Unknown.
  ::testing::internal::CaptureStderr();
  auto unknown = (*tuf)->GetTargetsByMeta(UsageKind::kUnknown, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(unknown);
  ASSERT_EQ(unknown->size(), 1u);
  EXPECT_EQ((*unknown)[0].Name, "plain.json");
  EXPECT_EQ((*unknown)[0].Status, StatusKind::kUnknown);
  ::testing::internal::CaptureStderr();
  // With no fallbacks the list in the message is empty, and the text ends right after the colon
  // and space.
  auto empty = (*tuf)->GetTargetsByMeta(UsageKind::kDravin, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "no matching targets by custom metadata, fallbacks not found: ");
}

TEST_F(LegacyTest, LaterProcessWorksFromTheDatabaseOffline) {
  ASSERT_TRUE(Initialize(Context::Background(), repo_.url(), repo_.initial_root()));
  // A new process: nothing in memory, the repository gone.
  internal::ResetForTests();
  // The cached timestamp has not expired, so the new client must not ask the repository for
  // anything.
  repo_.set_files({});
  auto tuf = NewFromEnv(Context::Background());
  ASSERT_TRUE(tuf) << tuf.error().message();
  auto t = (*tuf)->GetTarget("ctfe.pub");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, "ctfe key");
  // A stored target changed on disk is refused, not served.
  ASSERT_TRUE(WriteFileAtomic(Root("targets/ctfe.pub"), "other key", 0600));
  internal::ResetForTests();
  tuf = NewFromEnv(Context::Background());
  // Building the client succeeds despite the altered file, because stored targets are checked when
  // read, not at construction.
  ASSERT_TRUE(tuf);
  auto changed = (*tuf)->GetTarget("ctfe.pub");
  ASSERT_FALSE(changed);
  // rfind with position 0 tests for a prefix; what follows it is the verifier's own text.
  EXPECT_EQ(changed.error().message().rfind(
                "cache contains invalid target; local cache may be corrupt: ", 0),
            0u)
      << changed.error().message();
}

TEST_F(LegacyTest, ExpiredCachedTimestampUpdatesAndFailsOffline) {
  // Two seconds leave time for Initialize to finish while the timestamp is valid; the three-second
  // sleep below then takes it past expiry.
  repo_.set_expires("timestamp", std::chrono::system_clock::now() + std::chrono::seconds(2));
  repo_.Publish();
  ASSERT_TRUE(Initialize(Context::Background(), repo_.url(), repo_.initial_root()));
  internal::ResetForTests();
  repo_.set_files({});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto tuf = NewFromEnv(Context::Background());
  ASSERT_FALSE(tuf);
  // The prefix joins two layers: MaybeUpdate adds the first part and Update the second.
  EXPECT_EQ(tuf.error().message().rfind(
                "updating local metadata and targets: error updating to TUF remote mirror: ", 0),
            0u)
      << tuf.error().message();
}

TEST_F(LegacyTest, NoCacheWritesNothingAndStatusShowsInMemory) {
  // Has to come before Initialize, since the client reads the variable once, when it is built, and
  // keeps the result.
  ScopedEnv no_cache("BRAMWICK_NO_CACHE", "true");
  ASSERT_TRUE(Initialize(Context::Background(), repo_.url(), repo_.initial_root()));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("root")));
  auto status = GetRootStatus(Context::Background());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->Local, "in-memory");
  EXPECT_EQ(status->Remote, repo_.url());
  // All six are counted, broken.pub included, because the list comes from the signed metadata
  // without decoding the custom part.
  EXPECT_EQ(status->Targets.size(), 6u);
  ASSERT_TRUE(status->Metadata.contains("timestamp.json"));
  const MetadataStatus& ts = status->Metadata.at("timestamp.json");
  // SetUp published once, hence version 1.
  EXPECT_EQ(ts.Version, 1);
  EXPECT_EQ(ts.Len, static_cast<int64_t>(repo_.File("timestamp.json").value_or("").size()));
  EXPECT_EQ(ts.Error, "");
  // The date itself varies, but the format has a fixed width of 19 characters, so the length is
  // compared.
  EXPECT_EQ(ts.Expiration.size(), std::string("02 Jan 06 15:04 UTC").size()) << ts.Expiration;
  auto doc = ParseJson(status->MarshalJSON());
  ASSERT_TRUE(doc);
  for (const char* member : {"local", "remote", "metadata", "targets"}) {
    EXPECT_NE(doc->FindExact(member), nullptr) << member;
  }
  EXPECT_EQ(RootStatus{}.MarshalJSON(),
            "{\"local\":\"\",\"remote\":\"\",\"metadata\":{},\"targets\":[]}");
}

TEST_F(LegacyTest, SecondInitializeKeepsTheFirstMirror) {
  ASSERT_TRUE(Initialize(Context::Background(), repo_.url(), repo_.initial_root()));
  // The client already exists, so the new mirror is ignored: the forced update goes to the first
  // repository, and remote.json is rewritten with that one's URL.
  ASSERT_TRUE(Initialize(Context::Background(), "https://other.bramwick.dev", std::nullopt));
  EXPECT_EQ(*ReadFile(Root("remote.json")), "{\"mirror\":\"" + repo_.url() + "\"}");
}

TEST_F(LegacyTest, LegacyMirrorFormsShowTheDefaultRepository) {
  ASSERT_TRUE(Initialize(Context::Background(), repo_.url(), repo_.initial_root()));
  // A cache whose remote.json names the former bucket: the fresh cached
  // timestamp means no network access, and the mirror reads as the
  // current repository.
  for (const char* legacy :
       {"bramwick-tuf-root", "https://storage.bramwick.dev/bramwick-tuf-root"}) {
    SCOPED_TRACE(legacy);
    internal::ResetForTests();
    ASSERT_TRUE(
        WriteFileAtomic(Root("remote.json"), std::string("{\"mirror\":\"") + legacy + "\"}", 0600));
    // No root is passed here, so the client starts from the root.json that the first Initialize
    // left in the database.
    auto status = GetRootStatus(Context::Background());
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->Remote, "https://tuf-repo.bramwick.dev");
    EXPECT_EQ(status->Local, dir_.File("root"));
    EXPECT_EQ(status->Targets.size(), 6u);
  }
  // A remote.json that is not JSON: the default repository, no message.
  internal::ResetForTests();
  ASSERT_TRUE(WriteFileAtomic(Root("remote.json"), "not json", 0600));
  auto tuf = NewFromEnv(Context::Background());
  ASSERT_TRUE(tuf) << tuf.error().message();
  EXPECT_EQ((*tuf)->Mirror(), "https://tuf-repo.bramwick.dev");
}

TEST_F(LegacyTest, FileMirrorIsReadFromDisk) {
  std::filesystem::path copy = dir_.path() / "copy";
  for (const auto& [name, bytes] : repo_.files()) {
    // Names may contain slashes, so the parent directories are created before the file is written.
    std::filesystem::create_directories((copy / name).parent_path());
    ASSERT_TRUE(WriteFileAtomic((copy / name).string(), bytes, 0644));
  }
  ASSERT_TRUE(Initialize(Context::Background(), "file://" + copy.string(), repo_.initial_root()));
  auto tuf = NewFromEnv(Context::Background());
  ASSERT_TRUE(tuf);
  auto t = (*tuf)->GetTarget("a/b");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, "nested");
}

TEST(KindsTest, TextForms) {
  struct Case {
    std::string text;
    std::optional<UsageKind> usage;
  };
  // Letter case is ignored, but a trailing space is not trimmed and an empty text matches nothing.
  const Case cases[] = {
      {"Dravin", UsageKind::kDravin}, {"DRAVIN", UsageKind::kDravin},
      {"dravin", UsageKind::kDravin}, {"ctfe", UsageKind::kCTFE},
      {"Dravin ", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = UnmarshalUsageKind(c.text);
    ASSERT_EQ(u.has_value(), c.usage.has_value());
    if (u) {
      EXPECT_EQ(*u, *c.usage);
    } else {
      EXPECT_EQ(u.error().message(),
                "error while unmarshalling, UsageKind=" + c.text + " not valid");
    }
  }
  EXPECT_EQ(*MarshalText(StatusKind::kExpired), "Expired");
  // 7 lies beyond the three status texts, as 9 below lies beyond the five usage texts: String
  // gives an empty text and MarshalText an error.
  EXPECT_EQ(String(static_cast<StatusKind>(7)), "");
  EXPECT_EQ(MarshalText(static_cast<UsageKind>(9)).error().message(),
            "error while marshalling, int(UsageKind)=9 not valid");
  EXPECT_EQ(UnmarshalStatusKind("nope").error().message(),
            "error while unmarshalling, StatusKind=nope not valid");
}

}  // namespace
}  // namespace varnel::tuf
