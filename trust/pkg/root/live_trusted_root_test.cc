/*
 * Drives live roots whose source changes while their refresh thread runs. Repository serves a
 * document and failures from memory, Lines gathers what the thread logs, and WaitFor polls until
 * an expected state appears; the last test reads from a TufTestRepo through real client options
 * instead. The helpers are declared before the live root in each test, because its thread goes on
 * using them until the destructor has joined it.
 */
#include "trust/pkg/root/live_trusted_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "testing/temp_dir.h"
#include "testing/tuf_repo.h"
#include "trust/pkg/root/test_util.h"

namespace varnel::root {
namespace {

// A TUF repository stand-in: hands out whatever document it holds now.
struct Repository {
  // Guards document and fail_create, which a test may change while the refresh thread reads them.
  std::mutex mu;
  std::string document;
  std::string fail_create;  // non-empty: making a client fails with it
  // Counts GetTarget calls, including those for an unknown name.
  std::atomic<int> reads{0};

  // The factory and its clients point back to this Repository, so it must outlive every live root
  // made from it.
  TufClientFactory Factory() {
    return [this]() -> Result<std::unique_ptr<TufTargetClient>> {
      // Released when the factory returns, before the client's GetTarget locks the same mutex;
      // std::mutex must not be locked twice by one thread.
      std::lock_guard lock(mu);
      if (!fail_create.empty()) return Fail(Error::New(fail_create));
      struct Client : TufTargetClient {
        Repository* repo;
        explicit Client(Repository* r) : repo(r) {}
        Result<std::string> GetTarget(const std::string& name) override {
          std::lock_guard lock(repo->mu);
          ++repo->reads;
          if (name != "trusted_root.json") return Fail(Error::New("no target " + name));
          return repo->document;
        }
      };
      return std::unique_ptr<TufTargetClient>(new Client(this));
    };
  }
};

// Has a media type and nothing else, yet reads as a valid root with empty collections.
const std::string kEmptyRoot =
    R"({"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1"})";

// Lines arrive on the refresh thread while the test reads them, so each access takes the lock.
struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  LiveRootLogger Logger() {
    return [this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    };
  }
  size_t size() {
    std::lock_guard lock(mu);
    return lines.size();
  }
  std::string at(size_t i) {
    std::lock_guard lock(mu);
    return lines.at(i);
  }
};

// Tries up to 2000 times with 5 ms between, about 10 seconds, and returns as soon as the predicate
// holds. The predicate is evaluated once more at the end, so it must bear repeated calls.
template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 2000 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

// Takes the three steps of construction in order: making the client, fetching the target and
// reading the document. Each part removes the previous obstacle to reach the next step.
TEST(LiveTrustedRoot, ConstructionErrors) {
  Repository repo;
  repo.fail_create = "no metadata";
  auto r = NewLiveTrustedRoot(repo.Factory());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to create TUF client no metadata");

  repo.fail_create.clear();
  auto t = NewLiveTrustedRootFromTarget(repo.Factory(), "other.json");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "failed to get target from TUF client no target other.json");

  // This is valid JSON without a media type, hence nothing follows the colon in the message.
  repo.document = "{}";
  auto bad = NewLiveTrustedRoot(repo.Factory());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "unsupported TrustedRoot media type: ");
}

TEST(LiveTrustedRoot, RefreshReplacesOrKeepsTheRoot) {
  Repository repo;
  repo.document = kEmptyRoot;
  Lines log;
  auto live = NewLiveTrustedRootFromTargetWithPeriod(repo.Factory(), "trusted_root.json",
                                                     std::chrono::milliseconds(10), log.Logger());
  ASSERT_TRUE(live.has_value()) << live.error().message();
  auto before = (*live)->PeltoLogs();
  EXPECT_EQ((*live)->PublicKeyVerifier("x").error().message(), "public key verifier not found");

  // The document is unchanged since construction, so the first tick must succeed.
  ASSERT_TRUE(WaitFor([&] { return log.size() >= 1; }));
  EXPECT_EQ(log.at(0), "successfully refreshed the TUF root");

  // A new document replaces the root as a whole.
  CertificateAuthorityList cas = {std::make_shared<const DravinCertificateAuthority>(
      testutil::Cert("ca/root.pem"), std::vector<Certificate>{}, std::nullopt, std::nullopt,
      "https://ca.example.dev")};
  auto with_ca = NewTrustedRoot(TrustedRootMediaType01, cas, {}, {}, {})->MarshalJSON();
  ASSERT_TRUE(with_ca.has_value());
  {
    std::lock_guard lock(repo.mu);
    repo.document = *with_ca;
  }
  // Polls the root and not the log, since a success line may belong to a tick that still read the
  // old document.
  ASSERT_TRUE(WaitFor([&] { return (*live)->DravinCertificateAuthorities()->size() == 1; }));
  // The map fetched before the replacement is held by its own shared_ptr and can still be read.
  EXPECT_TRUE(before->empty());

  // A failed download keeps the current root and logs one line per tick.
  {
    std::lock_guard lock(repo.mu);
    repo.document = "not json";
  }
  // Skips the lines logged so far. A failure logged just before this point does no harm, because
  // the document stays broken and the next tick, 10 ms later, logs another.
  size_t seen = log.size();
  ASSERT_TRUE(WaitFor([&] {
    // size and at lock separately, which works because lines are only ever appended: an index
    // below the size stays in range.
    for (size_t i = seen; i < log.size(); ++i) {
      if (log.at(i).starts_with(
              "error fetching trusted root: failed to proto-json unmarshal trusted root: "))
        return true;
    }
    return false;
  }));
  // Equal to the last good document, so the failed refreshes have left the root alone.
  EXPECT_EQ(*(*live)->MarshalJSON(), *with_ca);
  {
    std::lock_guard lock(repo.mu);
    repo.fail_create = "offline";
  }
  // This failure arises in the factory, before a target is asked for, and is logged with a
  // different prefix.
  seen = log.size();
  ASSERT_TRUE(WaitFor([&] {
    for (size_t i = seen; i < log.size(); ++i) {
      if (log.at(i) == "error creating TUF client: offline") return true;
    }
    return false;
  }));
  // What a reader obtained before stays valid.
  EXPECT_TRUE(before->empty());
}

TEST(LiveTrustedRoot, DestructionStopsTheRefreshThread) {
  Repository repo;
  repo.document = kEmptyRoot;
  // With a period of 24 hours the thread is still in its first wait when the root is destroyed, so
  // a quick return shows that the destructor woke it.
  auto live = NewLiveTrustedRootFromTargetWithPeriod(
      repo.Factory(), "trusted_root.json", std::chrono::hours(24), [](const std::string&) {});
  ASSERT_TRUE(live.has_value());
  auto start = std::chrono::steady_clock::now();
  live->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The one read is that of construction; stopping must not trigger a refresh.
  EXPECT_EQ(repo.reads.load(), 1);
}

TEST(LiveTrustedRoot, ReadsAndRefreshesFromATufRepository) {
  const std::string second =
      R"({"mediaType":"application/vnd.dev.bramwick.trustedroot+json;version=0.1","tlogs":[]})";
  TufTestRepo repo;
  ASSERT_TRUE(repo.Start());
  repo.AddTarget("trusted_root.json", kEmptyRoot);
  repo.Publish();
  TempDir dir;
  auto opts = std::make_shared<tuf::Options>();
  opts->WithRoot(repo.initial_root())
      .WithCachePath(dir.File("cache"))
      .WithRepositoryBaseURL(repo.url());
  Lines lines;
  // Passing options instead of a factory takes the path through TufClientFactoryFromOptions and
  // its adapter.
  auto live = NewLiveTrustedRootFromTargetWithPeriod(opts, "trusted_root.json",
                                                     std::chrono::milliseconds(20), lines.Logger());
  ASSERT_TRUE(live) << live.error().message();
  auto first = (*live)->MarshalJSON();
  ASSERT_TRUE(first);
  // A new version of the target reaches the live root at a later tick.
  repo.AddTarget("trusted_root.json", second);
  repo.Publish();
  ASSERT_TRUE(WaitFor([&] { return lines.size() > 0; }));
  EXPECT_EQ(lines.at(0), "successfully refreshed the TUF root");

  auto missing = NewLiveTrustedRootFromTarget(opts, "nope.json");
  ASSERT_FALSE(missing);
  // rfind from position 0 can match only at the start, so this pins the beginning of the message
  // and leaves the client's further detail open.
  EXPECT_EQ(missing.error().message().rfind(
                "failed to get target from TUF client getting info for target \"nope.json\"", 0),
            0u)
      << missing.error().message();
}

}  // namespace
}  // namespace varnel::root
