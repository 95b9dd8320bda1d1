/*
 * Exercises semantic version ranges, the map from version ranges to entry factories, the failures
 * of the kind registry, the splitting of artifact URLs and the marking of input validation errors.
 * The tests share no state: each builds its own values, and Dummy serves the factory map test
 * alone. Failures are checked through the Result itself or its message, so the exact error texts
 * are part of what is held fixed here.
 */
#include "tlog/pkg/types/types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace varnel::types {
namespace {

TEST(SemVerTest, StrictVersionsAndRanges) {
  struct Case {
    const char* range;
    const char* version;
    bool holds;
  };
  // Pre-release parts that are numbers compare as numbers, so alpha.10 is above alpha.2 although
  // it sorts lower as text. A pre-release comes before its release, which puts 1.0.0-rc.1 inside
  // <1.0.0, and build metadata does not count in the comparison.
  const Case cases[] = {
      {"0.0.1", "0.0.1", true},           {"0.0.1", "0.0.2", false},
      {"0.0.2", "0.0.1", false},          {">=1.0.0 <2.0.0", "1.5.0", true},
      {">=1.0.0 <2.0.0", "2.0.0", false}, {"<1.0.0 || >=3.0.0", "3.1.0", true},
      {"!=1.0.0", "1.0.0", false},        {">1.0.0-alpha", "1.0.0-beta", true},
      {"<1.0.0", "1.0.0-rc.1", true},     {">1.0.0-alpha.2", "1.0.0-alpha.10", true},
      {"=1.0.0", "1.0.0+build.5", true},
  };
  for (const auto& c : cases) {
    auto got = SemVerRangeContains(c.range, c.version);
    ASSERT_TRUE(got) << c.range << " " << c.version << ": " << got.error().message();
    EXPECT_EQ(*got, c.holds) << c.range << " " << c.version;
  }
  for (const char* bad : {"1", "v0.0.1", "0.1", "01.0.0", "1.0.0-01", "1.0.0-", "", "1.0.0.0"}) {
    EXPECT_FALSE(ParseSemVer(bad)) << bad;
  }
  // A range that cannot be parsed is an error, not a false answer: these lines test the Result,
  // while the table above reads the bool inside it.
  EXPECT_FALSE(SemVerRangeContains(">=x", "1.0.0"));
  EXPECT_FALSE(SemVerRangeContains("1.0.0 ||", "1.0.0"));
}

// An entry whose only telling feature is its version string, so a test can see which factory made
// it.
class Dummy final : public EntryImpl {
 public:
  explicit Dummy(std::string v) : v_(std::move(v)) {}
  std::string APIVersion() const override { return v_; }
  Result<std::string> ArtifactHash() const override { return std::string(); }
  Result<std::string> Canonicalize(const Context&) override { return std::string(); }
  Result<models::ProposedEntryPtr> CreateFromArtifactProperties(
      const Context&, const ArtifactProperties&) override {
    return Fail(Error::New("create " + v_));
  }
  Result<std::vector<std::string>> IndexKeys() const override { return std::vector<std::string>{}; }
  Status Insertable() const override { return {}; }
  Status Unmarshal(const models::ProposedEntry&) override { return {}; }
  Result<PublicKeys> Verifiers() const override { return PublicKeys{}; }

 private:
  std::string v_;
};

TEST(VersionMapTest, LookupReplacementAndBadRanges) {
  SemVerEntryFactoryMap map;
  EXPECT_EQ(map.Count(), 0u);
  ASSERT_TRUE(map.SetEntryFactory("0.0.1", [] { return std::make_unique<Dummy>("first"); }));
  // Registering the same range again replaces the factory: the count stays at 1 and the lookup
  // below yields "second".
  ASSERT_TRUE(map.SetEntryFactory("0.0.1", [] { return std::make_unique<Dummy>("second"); }));
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.SupportedVersions(), std::vector<std::string>{"0.0.1"});
  auto f = map.GetEntryFactory("0.0.1");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)()->APIVersion(), "second");
  EXPECT_EQ(map.GetEntryFactory("0.0.2").error().message(),
            "unable to locate entry for version 0.0.2");
  EXPECT_FALSE(map.GetEntryFactory("1"));
  EXPECT_FALSE(map.SetEntryFactory("not a range", [] { return nullptr; }));

  // Lookups run while another thread registers.
  std::atomic<bool> stop = false;
  // Registers 200 distinct versions, 1.0.0 to 1.0.199, so the map keeps growing under the reader.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      (void)map.SetEntryFactory("1.0." + std::to_string(i), [] { return nullptr; });
    }
    stop = true;
  });
  // May run zero times when the writer finishes first.
  while (!stop) {
    EXPECT_TRUE(map.GetEntryFactory("0.0.1"));
    // Size and count come from separate calls and can differ while the writer runs, so only "at
    // least one" is compared.
    EXPECT_GE(map.SupportedVersions().size(), map.Count() > 0 ? 1u : 0u);
  }
  // The writer holds references to map and stop, so it must end before they go out of scope.
  writer.join();
}

TEST(RegistryTest, UnknownKindsAndNilEntries) {
  EXPECT_EQ(NewProposedEntry(Context::Background(), "nosuchkind", "", {}).error().message(),
            "could not create entry for kind 'nosuchkind'");
  EXPECT_EQ(UnmarshalEntry(nullptr).error().message(), "proposed entry cannot be nil");
  // This test registers no kind, so even a well-formed version finds no implementation for rpm.
  models::Rpm rpm;
  rpm.APIVersion = "0.0.1";
  EXPECT_EQ(UnmarshalEntry(&rpm).error().message(), "could not unmarshal entry for kind 'rpm'");
}

TEST(ArtifactURLTest, PathsAndURLs) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* path;
  };
  const Case cases[] = {
      {"/tmp/a.sig", "", "/tmp/a.sig"},
      {"rel/a.sig", "", "rel/a.sig"},
      {"http://127.0.0.1:80/x/y?q=1#f", "http", "/x/y"},
      {"file:///tmp/k.pem", "file", "/tmp/k.pem"},
      {"file:rel/k.pem", "file", "rel/k.pem"},
      {"https://host", "https", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseArtifactURL(c.text);
    EXPECT_EQ(u.Scheme, c.scheme) << c.text;
    EXPECT_EQ(u.Path, c.path) << c.text;
    // Text keeps the input whole, including the port, query and fragment that Path leaves out.
    EXPECT_EQ(u.Text, c.text);
  }
}

TEST(InputValidationErrorTest, KeepsTextAndCause) {
  const Error cause = Error::New("bad key");
  Error e = NewInputValidationError(cause);
  EXPECT_EQ(e.message(), "bad key");
  // The mark is found through an outer wrapping, but it belongs to the wrapper: the bare cause
  // does not carry it.
  EXPECT_TRUE(IsInputValidationError(Errorf("outer: {}", e)));
  EXPECT_TRUE(e.Is(cause));
  EXPECT_FALSE(IsInputValidationError(cause));
}

}  // namespace
}  // namespace varnel::types
