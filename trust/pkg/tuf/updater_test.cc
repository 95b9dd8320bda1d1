/*
 * Runs a TUF client against a test repository and checks which metadata, targets and cache
 * directories it refuses. A Stage bundles the repository, a temporary directory and the client; a
 * test changes the repository, publishes, and connects either before the change (the client
 * already holds good metadata) or as the step that must fail. Publishing has to come before
 * connecting, because creating a client already reads the metadata. The refusal cases sit in
 * tables, and each is judged by its error text, the repository attacks also by error kind. The
 * remaining tests cover delegated roles, file modes and a symbolic link in the cache.
 */
#include "trust/pkg/tuf/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testing/temp_dir.h"
#include "testing/tuf_repo.h"
#include "trust/pkg/tuf/client.h"

namespace varnel::tuf {
namespace {

using std::chrono::hours;
using Clock = std::chrono::system_clock;

// A client with an empty cache starts from the repository's first root, so roots published later
// are reached only by rotation. Calls with the same `dir` give clients that share one cache.
std::shared_ptr<Options> OptionsFor(const TufTestRepo& repo, const TempDir& dir) {
  auto o = std::make_shared<Options>();
  o->WithRoot(repo.initial_root())
      .WithCachePath(dir.File("cache"))
      .WithRepositoryBaseURL(repo.url());
  return o;
}

// One published repository and a client that has read it once.
struct Stage {
  // Members are destroyed in reverse order, so the client goes before the directory and the
  // repository it works with.
  TufTestRepo repo;
  TempDir dir;
  // Null until Connect() succeeds; the refresh and get actions dereference it without a check.
  std::unique_ptr<Client> client;

  Stage() {
    // EXPECT rather than ASSERT, because the fatal macros contain a return that a constructor does
    // not accept. The target added next reaches clients only once a case calls Publish().
    EXPECT_TRUE(repo.Start());
    repo.AddTarget("file.txt", "hello tuf\n");
  }
  void Connect() {
    auto c = Client::New(OptionsFor(repo, dir));
    // A fatal failure here leaves only Connect(), not the test that called it, so a caller has to
    // look at HasFatalFailure() before using the client.
    ASSERT_TRUE(c) << c.error().message();
    client = std::move(*c);
  }
};

TEST(UpdaterTest, AttacksAreRefused) {
  using Action = std::function<Status(Stage&)>;
  const Action refresh = [](Stage& s) { return s.client->Refresh(); };
  // Builds a new client and hands back its failure. Cases using this action leave s.client null,
  // since the first contact is what must be refused.
  const Action connect = [](Stage& s) -> Status {
    auto c = Client::New(OptionsFor(s.repo, s.dir));
    if (!c) return Fail(c.error());
    return {};
  };
  const Action get = [](Stage& s) -> Status {
    auto t = s.client->GetTarget("file.txt");
    if (!t) return Fail(t.error());
    return {};
  };
  struct Case {
    const char* name;
    // Arranges the repository (and connects when the attack comes later).
    std::function<void(Stage&)> arrange;
    Action act;
    // Several cases share a sentinel (four expect ErrThreshold), so the message text is compared
    // too, to show that the intended check refused and not a neighbouring one.
    const Error& sentinel;
    const char* text;
  };
  const Case cases[] = {
      {"timestamp rolled back",
       [](Stage& s) {
         s.repo.Publish();
         auto old = s.repo.File("timestamp.json");
         s.repo.Publish();
         s.Connect();
         // The client has seen timestamp 2; serving the saved version 1 again is a step back
         // although its signature is still valid.
         s.repo.SetFile("timestamp.json", *old);
       },
       refresh, ErrRollback(), "timestamp version 1 where at least 2 was expected"},
      {"snapshot rolled back",
       [](Stage& s) {
         s.repo.Publish();
         s.repo.Publish();
         s.Connect();
         // Only the snapshot number goes back. The timestamp moves on to version 3, so its own
         // rollback check passes and the refusal comes from the snapshot version it lists.
         s.repo.set_next_version("snapshot", 1);
         s.repo.Publish();
       },
       refresh, ErrRollback(), "snapshot listed by timestamp version 1 where at least 2"},
      {"targets rolled back",
       [](Stage& s) {
         s.repo.Publish();
         s.repo.Publish();
         s.Connect();
         s.repo.set_next_version("targets", 1);
         s.repo.Publish();
       },
       refresh, ErrRollback(), "targets"},
      {"root rolled back",
       [](Stage& s) {
         s.repo.PublishRoot();
         s.repo.Publish();
         s.Connect();
         // The client trusts root 2 and asks for 3.root.json next. Old root bytes under that name
         // are refused because a new root must be exactly one version higher.
         s.repo.SetFile("3.root.json", *s.repo.File("1.root.json"));
       },
       refresh, ErrRollback(), "new root version 1 where exactly 3 was expected"},
      {"freeze: expired timestamp",
       [](Stage& s) {
         s.repo.Publish();
         s.Connect();
         // The new timestamp has version 2, above the trusted 1, so nothing but its expiry an hour
         // ago can refuse it.
         s.repo.set_expires("timestamp", Clock::now() - hours(1));
         s.repo.Publish();
       },
       refresh, ErrExpired(), "timestamp metadata version 2 expired"},
      {"mix-and-match: snapshot of another publish under the same version",
       [](Stage& s) {
         s.repo.Publish();
         s.Connect();
         s.repo.Publish();
         // Keeps the first set of version 2 files. The loop below then resets the numbers so that
         // a second, different set is also published as version 2.
         auto served = s.repo.files();
         s.repo.AddTarget("other.txt", "other");
         for (const char* role : {"targets", "snapshot", "timestamp"}) {
           s.repo.set_next_version(role, 2);
         }
         s.repo.Publish();
         auto other = *s.repo.File("2.snapshot.json");
         // Only the snapshot is swapped. The version matches what the served timestamp lists, so
         // the recorded hash is the one thing that tells the two apart.
         served["2.snapshot.json"] = other;
         s.repo.set_files(served);
       },
       refresh, ErrLengthOrHash(), "snapshot: sha256 hash does not match"},
      {"targets below threshold",
       [](Stage& s) {
         TufTestKey second;
         TufTestRole& targets = s.repo.role("targets");
         // Taken before the second key is added, so only the first key signs while the root lists
         // two keys with threshold 2. The new root must be published to carry that rule to
         // clients.
         targets.signers = targets.keys;
         targets.keys.push_back(second);
         targets.threshold = 2;
         s.repo.PublishRoot();
         s.repo.Publish();
       },
       connect, ErrThreshold(),
       "targets metadata: 1 valid signature(s) by distinct targets keys, threshold 2"},
      {"rotation signed by the new root keys only",
       [](Stage& s) {
         TufTestRole& root = s.repo.role("root");
         root.keys = {TufTestKey()};
         // A new root needs signatures from the trusted root's keys as well as from its own. Here
         // the old keys are missing; the next case leaves out the new ones.
         root.signers = root.keys;
         s.repo.PublishRoot();
         s.repo.Publish();
       },
       connect, ErrThreshold(), "new root version 2 is not signed by the trusted root keys"},
      {"rotation signed by the old root keys only",
       [](Stage& s) {
         TufTestRole& root = s.repo.role("root");
         // The signers are copied before the keys are replaced; in the other order the new key
         // would sign and the case would test something else.
         root.signers = root.keys;
         root.keys = {TufTestKey()};
         s.repo.PublishRoot();
         s.repo.Publish();
       },
       connect, ErrThreshold(), "root version 2"},
      {"endless root chain is followed only up to the cap",
       [](Stage& s) {
         // Starting at root 1, these 39 publishes reach root 40, and the one after the key change
         // makes root 41.
         for (int i = 0; i < 39; ++i) s.repo.PublishRoot();
         // Root 41 rotates the timestamp key: a client that stops at
         // 1 + kMaxRootRotations cannot check the new timestamp.
         s.repo.role("timestamp").keys = {TufTestKey()};
         s.repo.PublishRoot();
         s.repo.Publish();
       },
       connect, ErrThreshold(), "timestamp metadata: 0 valid signature(s)"},
      {"target content changed",
       [](Stage& s) {
         s.repo.Publish();
         s.Connect();
         for (auto& [name, bytes] : s.repo.files()) {
           if (name.starts_with("targets/") && name.ends_with("file.txt")) {
             // The replacement has the same 10 bytes of length as "hello tuf\n", so the length
             // check passes and the hash has to catch it. The name is matched by its end because a
             // hash may stand before it.
             s.repo.SetFile(name, "HELLO TUF\n");
           }
         }
       },
       get, ErrLengthOrHash(), "file.txt: sha256 hash does not match"},
      {"target longer than signed",
       [](Stage& s) {
         s.repo.Publish();
         s.Connect();
         for (auto& [name, bytes] : s.repo.files()) {
           // 10 signed bytes plus 4 make 14, so the download is cut off at the signed length
           // before any hash is compared.
           if (name.starts_with("targets/")) s.repo.SetFile(name, bytes + "more");
         }
       },
       get, ErrTooLarge(), "more than 10 bytes"},
      {"target shorter than signed",
       [](Stage& s) {
         s.repo.Publish();
         s.Connect();
         for (auto& [name, bytes] : s.repo.files()) {
           // 5 bytes stay under the download cap of 10, so the refusal comes from the later
           // comparison with the signed length.
           if (name.starts_with("targets/")) s.repo.SetFile(name, "hello");
         }
       },
       get, ErrLengthOrHash(), "file.txt: length"},
      {"oversized timestamp file",
       [](Stage& s) {
         s.repo.Publish();
         // Trailing spaces leave the JSON valid, so size alone is the reason for refusal: any
         // content plus 16384 spaces exceeds the 16384-byte cap.
         s.repo.SetFile("timestamp.json",
                        *s.repo.File("timestamp.json") + std::string(kMaxTimestampBytes, ' '));
       },
       connect, ErrTooLarge(), "more than 16384 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    c.arrange(s);
    // Stops when Connect() failed inside the arrangement; the action would otherwise use a null
    // client.
    if (HasFatalFailure()) return;
    auto st = c.act(s);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(c.sentinel)) << st.error().message();
    EXPECT_NE(st.error().message().find(c.text), std::string::npos) << st.error().message();
    if (std::string(c.name).starts_with("endless")) {
      // From root 1 the client takes roots 2 to 33, which is 32 rotations, and must not even ask
      // for 34.
      EXPECT_EQ(s.repo.Requests("33.root.json"), 1);
      EXPECT_EQ(s.repo.Requests("34.root.json"), 0);
    }
  }
}

TEST(UpdaterTest, DelegatedTargetsAndConsistentNames) {
  for (bool consistent : {true, false}) {
    SCOPED_TRACE(consistent);
    Stage s;
    s.repo.set_consistent_snapshot(consistent);
    // The consistent-snapshot setting is a field of the root, so clients see it only after a new
    // root is published.
    s.repo.PublishRoot();
    TufTestDelegation d;
    d.name = "team-a";
    d.paths = {"team/*"};
    d.role.keys = {TufTestKey()};
    d.terminating = true;
    d.targets["team/tool.txt"] = "delegated\n";
    s.repo.AddDelegation(d);
    s.repo.Publish();
    s.Connect();
    auto t = s.client->GetTarget("team/tool.txt");
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(*t, "delegated\n");
    // With consistent snapshots the role file is requested under its version, here 1; otherwise
    // under the bare name. The cache uses the bare name either way.
    EXPECT_EQ(s.repo.Requests(consistent ? "1.team-a.json" : "team-a.json"), 1);
    // Stored as one file per role and per target, never in sub-folders.
    auto cache = s.dir.path() / "cache" / URLToPath(s.repo.url());
    EXPECT_TRUE(std::filesystem::exists(cache / "team-a.json"));
    EXPECT_TRUE(std::filesystem::exists(cache / "targets" / "team%2Ftool.txt"));
    auto missing = s.client->GetTarget("team/none.txt");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(ErrNotFound()));
  }
}

TEST(UpdaterTest, UnsafeCacheDirectoriesAreRefused) {
  TufTestRepo repo;
  ASSERT_TRUE(repo.Start());
  repo.Publish();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    const char* text;
  };
  const Case cases[] = {
      {"group-writable",
       [](const std::filesystem::path& p) {
         // The mode is set by a separate chmod because the umask would mask the bits given at
         // creation.
         std::filesystem::create_directories(p);
         ::chmod(p.c_str(), 0770);
       },
       "is writable by group or others"},
      {"parent folder writable by others (a shared temporary folder)",
       [](const std::filesystem::path& p) {
         // Only the parent is created. The cache directory itself does not exist yet, so the
         // refusal is about the folder above it.
         std::filesystem::create_directories(p.parent_path());
         ::chmod(p.parent_path().c_str(), 0777);
       },
       "is writable by group or others"},
      {"symbolic link",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directories(p.parent_path() / "elsewhere");
         // The link leads to a real directory and is refused all the same: the link itself is
         // judged, not what it points to.
         std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
       },
       "is not a directory"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (::geteuid() == 0) {
    // Only root can hand a folder to another user.
    all.push_back({"owned by another user",
                   [](const std::filesystem::path& p) {
                     std::filesystem::create_directories(p);
                     ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                   },
                   "is owned by another user"});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto opts = OptionsFor(repo, dir);
    // The arrangement works on the directory derived from the repository URL below the cache path,
    // and must run before the client is created, which would otherwise make that directory itself.
    c.arrange(std::filesystem::path(dir.File("cache")) / URLToPath(repo.url()));
    auto client = Client::New(opts);
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().message().find(c.text), std::string::npos) << client.error().message();
  }
  // A fresh cache is private.
  TempDir dir;
  ASSERT_TRUE(Client::New(OptionsFor(repo, dir)));
  struct stat st;
  auto meta = std::filesystem::path(dir.File("cache")) / URLToPath(repo.url());
  ASSERT_EQ(::stat(meta.c_str(), &st), 0);
  // The mask drops the file type bits, leaving permissions only: owner access to the directory,
  // and below, owner read and write for files.
  EXPECT_EQ(st.st_mode & 0777, 0700);
  ASSERT_EQ(::stat((meta / "timestamp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(UpdaterTest, SymlinkedCacheFileIsNotFollowed) {
  Stage s;
  s.repo.Publish();
  s.Connect();
  auto cache = s.dir.path() / "cache" / URLToPath(s.repo.url());
  // A cached target replaced by a link (here to a file with the right
  // content) is not read through the link: the target is downloaded again
  // and the link replaced, the file it pointed to left alone.
  std::filesystem::path target = cache / "targets" / "file.txt";
  ASSERT_TRUE(s.client->GetTarget("file.txt"));
  // The first download put a regular file here; it has to go, since create_symlink fails on an
  // existing name.
  std::filesystem::remove(target);
  std::filesystem::path decoy = s.dir.path() / "decoy";
  {
    std::FILE* f = std::fopen(decoy.c_str(), "w");
    std::fputs("hello tuf\n", f);
    std::fclose(f);
  }
  std::filesystem::create_symlink(decoy, target);
  auto t = s.client->GetTarget("file.txt");
  ASSERT_TRUE(t) << t.error().message();
  // A rename replaces the link itself, whereas writing through the name would have kept the link
  // and changed the decoy.
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(std::filesystem::file_size(decoy), 10u);
}

}  // namespace
}  // namespace varnel::tuf
