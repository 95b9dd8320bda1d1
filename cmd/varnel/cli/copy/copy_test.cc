// The real executable's `copy` between repositories of the loopback
// docker-registry: an image signed by `varnel sign --key` and attested by
// `varnel attest --key`, read back with skopeo; destinations that answer
// 401 or 500 are small loopback servers that record what was sent to them.
#include "cmd/varnel/cli/copy/copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/json/json.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// "sha256:ab12" gives "ab12". Without a colon, find returns npos, adding 1 wraps to 0, and the
// whole string comes back.
std::string HexOf(const std::string& digest) { return digest.substr(digest.find(':') + 1); }

// Gives each test a source repository holding one image at v1, with a signature and an attestation
// made by the real executable, and a destination repository named after the same test.
class CopyTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    // The test's name is part of both repository names, so the exact tag lists checked below hold
    // no tags pushed by other tests in this fixture.
    src_ = seeding::Repository("copy/src-" + TestName());
    dst_ = seeding::Repository("copy/dst-" + TestName());
    auto digested = seeding::SeedImage(seeding::Ref(src_ + ":v1"), "copy app " + TestName());
    ASSERT_TRUE(digested) << digested.error().message();
    digest_ = digested->digest->String();

    // Writes k.key, which signs here and in the index test, and k.pub, with which the copied image
    // is verified later.
    ToolResult made =
        RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix", tmp_.File("k")});
    ASSERT_TRUE(made.ok) << made.err;
    const std::string key = tmp_.File("k.key");
    const std::string predicate = tmp_.Write("predicate.json", R"({"builder":{"id":"ci"}})");
    // Shared by `sign` and `attest`, so that their results land under the .sig and .att tags the
    // tests look for, with nothing uploaded to a transparency log.
    const std::vector<std::string> old_format = {"--allow-http-registry", "--yes", "--key", key,
                                                 "--use-signing-config=false",
                                                 "--new-bundle-format=false",
                                                 "--tlog-upload=false"};
    std::vector<std::string> sign = {"sign"};
    sign.insert(sign.end(), old_format.begin(), old_format.end());
    // Signs by digest, the same value from which Tag() builds the attached tag names.
    sign.push_back(src_ + "@" + digest_);
    ToolResult signed_ = RunTool(VARNEL_BINARY, sign);
    ASSERT_TRUE(signed_.ok) << signed_.err;
    std::vector<std::string> attest = {"attest", "--predicate", predicate};
    attest.insert(attest.end(), old_format.begin(), old_format.end());
    attest.push_back(src_ + "@" + digest_);
    ToolResult attested = RunTool(VARNEL_BINARY, attest);
    ASSERT_TRUE(attested.ok) << attested.err;
  }

  // Turns the running test's name into something usable in a repository name, where capital
  // letters are not allowed: letters and digits are kept in lower case and anything else is
  // dropped.
  static std::string TestName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string out;
    for (char c : name) {
      // The cast matters because isalnum and tolower are undefined for negative char values.
      if (std::isalnum(static_cast<unsigned char>(c))) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    return out;
  }

  // Puts the subcommand and the flag for plain HTTP in front, so callers pass just the arguments
  // that differ.
  static ToolResult Copy(std::vector<std::string> args) {
    args.insert(args.begin(), {"copy", "--allow-http-registry"});
    return RunTool(VARNEL_BINARY, args);
  }

  // The repository's tags as skopeo lists them; none for a repository that
  // does not exist.
  static std::vector<std::string> Tags(const std::string& repo) {
    ToolResult r = RunTool("skopeo", {"list-tags", "--tls-verify=false", "docker://" + repo});
    std::vector<std::string> tags;
    if (!r.ok) return tags;
    auto doc = ParseJson(r.out);
    if (!doc) return tags;
    for (const JsonValue& t : doc->FindExact("Tags")->items()) tags.push_back(t.text());
    return tags;
  }

  // The manifest digest at `tag`, as skopeo reads it.
  std::string DigestAt(const std::string& repo, const std::string& tag) const {
    // A failed inspect is recorded as a test failure, but the function goes on and may return an
    // empty string. A comparison of two such results could then still succeed, so the recorded
    // failure is what makes the test fail.
    ToolResult r = skopeo_.Inspect("docker://" + repo + ":" + tag);
    EXPECT_TRUE(r.ok) << r.err;
    auto doc = ParseJson(r.out);
    if (!doc || doc->FindExact("Digest") == nullptr) return "";
    return doc->FindExact("Digest")->text();
  }

  // Tag("") is the digest tag "sha256-<hex>"; Tag("sig") adds ".sig" to it. The separator after
  // the algorithm is a dash because a tag cannot contain a colon.
  std::string Tag(const std::string& suffix) const {
    return "sha256-" + HexOf(digest_) + (suffix.empty() ? "" : "." + suffix);
  }

  TempDir tmp_;
  ScopedEnv password_{"VARNEL_PASSWORD", ""};
  seeding::Skopeo skopeo_;
  std::string src_, dst_;
  // Digest of the image at src_:v1 in the form "sha256:<hex>", set by SetUp and the basis of
  // Tag().
  std::string digest_;
};

TEST_F(CopyTest, CopiesImageSignaturesAndAttestationsWithTheirDigests) {
  ToolResult r = Copy({src_ + ":v1", dst_ + ":v2"});
  ASSERT_TRUE(r.ok) << r.err;
  // The requested tag, the digest tag and the two attached tags. An SBOM tag is queued too, but
  // the source has none, so that task ends quietly without creating one.
  EXPECT_THAT(Tags(dst_),
              UnorderedElementsAre("v2", Tag(""), Tag("sig"), Tag("att")));
  for (const std::string& tag : {Tag("sig"), Tag("att")}) {
    EXPECT_EQ(DigestAt(dst_, tag), DigestAt(src_, tag)) << tag;
  }
  EXPECT_EQ(DigestAt(dst_, "v2"), digest_);
  EXPECT_EQ(DigestAt(dst_, Tag("")), digest_);
  // The source is printed by digest even though the command line said v1, because the last copy
  // starts from the digest found while walking the source.
  EXPECT_THAT(r.err, HasSubstr("Copying " + src_ + "@" + digest_ + " to " + dst_ + ":v2...\n"));

  // The copy verifies with the same key.
  ToolResult v = RunTool(VARNEL_BINARY, {"verify", "--allow-http-registry", "--key",
                                         tmp_.File("k.pub"), "--insecure-ignore-tlog=true",
                                         dst_ + "@" + digest_});
  EXPECT_TRUE(v.ok) << v.err;

  // A second run finds everything in place and writes nothing.
  ToolResult again = Copy({src_ + ":v1", dst_ + ":v2"});
  ASSERT_TRUE(again.ok) << again.err;
  // The "Copying" line is written just before a push, so its absence shows that each destination
  // already held the right digest.
  EXPECT_THAT(again.err, Not(HasSubstr("Copying")));
}

TEST_F(CopyTest, OnlySigCopiesSignaturesAndDigestTagsButNotTheReference) {
  ToolResult r = Copy({"--only=sig", src_ + ":v1", dst_ + ":v1"});
  ASSERT_TRUE(r.ok) << r.err;
  // No v1 in the list: naming any --only value leaves out the last copy to the requested
  // reference, while the digest tag is still written.
  EXPECT_THAT(Tags(dst_), UnorderedElementsAre(Tag(""), Tag("sig")));
  EXPECT_EQ(DigestAt(dst_, Tag("sig")), DigestAt(src_, Tag("sig")));
}

TEST_F(CopyTest, SigOnlyIsDeprecatedAndActsAsOnlySig) {
  ToolResult r = Copy({"--sig-only", src_ + ":v1", dst_ + ":v1"});
  ASSERT_TRUE(r.ok) << r.err;
  // No line end follows the notice: the next text starts right after it.
  EXPECT_THAT(r.err, HasSubstr("--sig-only is deprecated, use --only=sig insteadCopying"));
  // The same two tags as with --only=sig.
  EXPECT_THAT(Tags(dst_), UnorderedElementsAre(Tag(""), Tag("sig")));
}

TEST_F(CopyTest, UnknownOnlyValueFailsBeforeAnyCopy) {
  ToolResult r = Copy({"--only=sig,foo", src_ + ":v1", dst_ + ":v1"});
  EXPECT_FALSE(r.ok);
  // "sig" is valid and is passed over; the message names the first value that is not. The check
  // comes before the tasks are run, which is why the destination has no tags at all.
  EXPECT_THAT(r.err, HasSubstr("invalid value for --only: foo, only the following values are "
                               "supported: [sig sbom att]"));
  EXPECT_THAT(Tags(dst_), IsEmpty());
}

TEST_F(CopyTest, AnotherDigestAtTheDestinationIsRefusedUnlessForced) {
  // Different content gives the destination's v1 a digest other than the source's, which is the
  // conflict this test needs.
  auto other = seeding::SeedImage(seeding::Ref(dst_ + ":v1"), "another app " + TestName());
  ASSERT_TRUE(other) << other.error().message();
  const std::string other_digest = other->digest->String();

  ToolResult refused = Copy({src_ + ":v1", dst_ + ":v1"});
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.err, HasSubstr("image \"" + dst_ + ":v1\" already exists. Use `-f` to "
                                     "overwrite"));
  // The refusal must leave the old image in place. The conflict is met in the last copy, so the
  // digest and attached tags may have been written by then; this checks v1 alone.
  EXPECT_EQ(DigestAt(dst_, "v1"), other_digest);

  ToolResult forced = Copy({"-f", src_ + ":v1", dst_ + ":v1"});
  ASSERT_TRUE(forced.ok) << forced.err;
  EXPECT_EQ(DigestAt(dst_, "v1"), digest_);
}

// An index signed with --recursive: the index and both images, each with
// its signature, under their digest tags; --platform narrows to one image.
TEST_F(CopyTest, IndexCopiesEveryImageAndPlatformNarrowsToOne) {
  auto index = seeding::SeedIndex(seeding::Ref(src_ + ":idx"), "copy index " + TestName());
  ASSERT_TRUE(index) << index.error().message();
  const std::string index_digest = index->digest->String();
  ToolResult signed_ = RunTool(
      VARNEL_BINARY, {"sign", "--allow-http-registry", "--yes", "--key", tmp_.File("k.key"),
                      "--use-signing-config=false", "--new-bundle-format=false",
                      "--tlog-upload=false", "--recursive", src_ + "@" + index_digest});
  ASSERT_TRUE(signed_.ok) << signed_.err;

  // The raw form returns the index document itself, whose "manifests" list holds the child digests
  // needed below.
  ToolResult raw = skopeo_.Inspect("docker://" + src_ + "@" + index_digest, /*raw=*/true);
  ASSERT_TRUE(raw.ok) << raw.err;
  auto doc = ParseJson(raw.out);
  ASSERT_TRUE(doc);
  std::vector<std::string> children;
  std::string arm64;
  for (const JsonValue& m : doc->FindExact("manifests")->items()) {
    children.push_back(m.FindExact("digest")->text());
    // Remembers which child is the arm64 image, since the --platform run must end up with exactly
    // that one.
    if (m.FindExact("platform")->FindExact("architecture")->text() == "arm64") {
      arm64 = children.back();
    }
  }
  ASSERT_EQ(children.size(), 2u);
  auto tags_of = [](const std::string& digest) {
    const std::string base = "sha256-" + HexOf(digest);
    // Two tags per entity and no .att, because the index was signed but not attested.
    return std::vector<std::string>{base, base + ".sig"};
  };

  ToolResult r = Copy({src_ + ":idx", dst_ + ":idx"});
  ASSERT_TRUE(r.ok) << r.err;
  // Seven tags in all: "idx", plus a digest tag and a signature tag for the index and for both
  // images.
  std::vector<std::string> want = {"idx"};
  for (const std::string& d : {index_digest, children[0], children[1]}) {
    for (const std::string& t : tags_of(d)) want.push_back(t);
  }
  std::vector<std::string> got = Tags(dst_);
  // Both lists are sorted because the order in which tags are listed is not what is being tested.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(DigestAt(dst_, "idx"), index_digest);
  for (const std::string& d : children) {
    EXPECT_EQ(DigestAt(dst_, "sha256-" + HexOf(d) + ".sig"),
              DigestAt(src_, "sha256-" + HexOf(d) + ".sig"));
  }

  // A repository of its own, so that tags from the full copy above cannot hide a missing or
  // surplus one.
  const std::string narrow = dst_ + "-arm";
  ToolResult one = Copy({"--platform", "linux/arm64", src_ + ":idx", narrow + ":v1"});
  ASSERT_TRUE(one.ok) << one.err;
  std::vector<std::string> want_one = tags_of(arm64);
  want_one.push_back("v1");
  EXPECT_THAT(Tags(narrow), UnorderedElementsAre(want_one[0], want_one[1], want_one[2]));
  // v1 must point at the arm64 image's own manifest and not at the index, because the narrowed
  // entity is the first one visited.
  EXPECT_EQ(DigestAt(narrow, "v1"), arm64);
}

// Between two registries nothing can be mounted: every blob goes through
// the tool, and skopeo reads the whole image back from the other side.
TEST_F(CopyTest, CopiesBlobsToAnotherRegistry) {
  // A second registry that starts without the image's blobs, so the copy has to download each one
  // and upload it again.
  auto other = LoopbackRegistry::Start();
  ASSERT_TRUE(other) << other.error().message();
  const std::string dst = (*other)->host_port() + "/copy/elsewhere";
  ToolResult r = Copy({src_ + ":v1", dst + ":v1"});
  ASSERT_TRUE(r.ok) << r.err << (*other)->Log();
  EXPECT_THAT(Tags(dst), UnorderedElementsAre("v1", Tag(""), Tag("sig"), Tag("att")));
  EXPECT_EQ(DigestAt(dst, "v1"), digest_);
  // Copying to a local layout makes skopeo fetch the layers as well; comparing manifest digests
  // alone would not show that a blob is missing.
  ToolResult pulled = skopeo_.Copy("docker://" + dst + ":v1", "oci:" + tmp_.File("layout"));
  EXPECT_TRUE(pulled.ok) << pulled.err;
  ToolResult sig = skopeo_.Copy("docker://" + dst + ":" + Tag("sig"), "oci:" + tmp_.File("sig"));
  EXPECT_TRUE(sig.ok) << sig.err;
}

// A destination that answers every request with one status: only a 404
// would mean "absent", so the copy fails naming it and writes nothing.
TEST_F(CopyTest, DestinationThatFailsTheLookupIsLeftUntouched) {
  for (int status : {401, 500}) {
    SCOPED_TRACE(status);
    TestServer server;
    auto answer = [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(R"({"errors":[{"code":"DENIED","message":"no"}]})", "application/json");
    };
    // One handler answers every path. The HTTP library also uses the GET routes for HEAD requests,
    // so the destination lookup gets this status too.
    server.routes().Get(".*", answer).Post(".*", answer).Put(".*", answer).Patch(".*", answer);
    ASSERT_TRUE(server.Start());
    const std::string dst = server.host_port() + "/copy/dst:v1";
    // With --only=sig there are two kinds of task, the signature tag and the digest tag, and both
    // look up the destination before writing.
    ToolResult r = Copy({"--only=sig", src_ + ":v1", dst});
    EXPECT_FALSE(r.ok);
    // Either task may fail first. Tag("") is also the beginning of Tag("sig"), so this text
    // matches whichever of the two the error names.
    EXPECT_THAT(r.err, HasSubstr(server.host_port() + "/copy/dst:" + Tag("")));
    EXPECT_THAT(r.err, Not(HasSubstr("Copying")));
    for (const auto& req : server.requests()) {
      // The decisive check: uploads and manifest writes use POST, PATCH or PUT, so a request log
      // of reads alone proves that nothing was sent to be stored.
      EXPECT_THAT(req.method, ::testing::AnyOf("GET", "HEAD")) << req.path;
    }
  }
}

}  // namespace
}  // namespace varnel
