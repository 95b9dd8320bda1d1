/*
 * Runs TreeCmd against loopback registries and compares what it writes and how it ends. Each test
 * seeds an image under its own repository name, plants tags or referrers around it, and calls the
 * fixture's Tree helper, which captures both output streams. Besides the full layout, the cases
 * cover an image with nothing attached, a redirected signature store, a refused lookup and a
 * referrer that has vanished. printLayers is also tested by itself, without a registry.
 */
#include "cmd/varnel/cli/tree/tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/ociimage/image.h"
#include "internal/ui/env.h"
#include "pkg/oci/remote/remote.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"

namespace varnel::tree {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kBundleType[] = "application/vnd.dev.bramwick.bundle.v0.3+json";
constexpr char kPredicateAnnotation[] = "dev.bramwick.bundle.predicateType";

// The tree of one run, what went to standard error, and the outcome.
struct Outcome {
  Status status;
  std::string out;
  std::string err;
};

class TreeTest : public seeding::RegistryTest {
 protected:
  // The defaults turn referrers on through the experimental switch with an empty mode; tests about
  // the mode itself pass false for `oci11` so that the string alone decides.
  Outcome Tree(const std::string& image, const options::RegistryOptions& ro = PlainHttpOptions(),
               const std::string& mode = "", bool oci11 = true) {
    std::ostringstream err;
    std::istringstream in;
    // The user messages go through the context, so swapping its streams captures them apart from
    // the tree, which goes through the writer.
    const Context ctx = ui::WithEnv(Context::Background(), {&err, &in});
    Outcome r;
    r.status =
        TreeCmd(ctx, ro, mode, oci11, image, [&](std::string_view piece) { r.out.append(piece); });
    r.err = err.str();
    return r;
  }

  // A name of its own keeps the attachments of one test out of the listings of another.
  std::string Repo(const std::string& name) { return seeding::Repository("tree/" + name); }
};

TEST(PrintLayers, BranchesEndWithTheLastLayer) {
  auto layer = [](const std::string& s) { return ociimage::LayerFromBytes(s, "text/plain"); };
  // A layer's digest is the SHA-256 of its bytes, so the expected lines can be computed from the
  // same strings.
  const std::string a = ociimage::Sha256("a").String(), b = ociimage::Sha256("b").String(),
                    c = ociimage::Sha256("c").String();
  struct Case {
    std::vector<ociimage::LayerPtr> layers;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{layer("a")}, "   └── 🍒 " + a + "\n"},
      {{layer("a"), layer("b"), layer("c")},
       "   ├── 🍒 " + a + "\n   ├── 🍒 " + b + "\n   └── 🍒 " + c + "\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(printLayers(c.layers, [&](std::string_view p) { out.append(p); }));
    EXPECT_EQ(out, c.want);
  }
}

// Everything at once, against the golden file: the three tags in their fixed
// order, then the referrers in listing order, one named by its predicate
// type.
TEST_F(TreeTest, PrintsTagsThenReferrersAsTheGoldenFile) {
  const std::string repo = Repo("golden");
  auto image = seeding::SeedImage(seeding::Ref(repo + ":v1"), "golden app");
  ASSERT_TRUE(image) << image.error().message();
  const registry::Repository& r = image->repository;
  // The signature is pushed before the attestation although the tree prints attestations first, so
  // push order cannot account for the result.
  ASSERT_TRUE(seeding::Push(seeding::ArtifactTag(r, *image, "sig"),
                            *seeding::SignatureSet({"signature one"})));
  // Two attestations give this tag two layers, and so both branch shapes.
  ASSERT_TRUE(seeding::Push(seeding::ArtifactTag(r, *image, "att"),
                            *seeding::SignatureSet({"attestation one", "attestation two"})));
  ASSERT_TRUE(seeding::Push(seeding::ArtifactTag(r, *image, "sbom"), *seeding::SBOMImage("sbom")));
  // The annotation differs from the artifact type, so the heading shows which of the two was
  // chosen. The second referrer has no annotation and keeps its artifact type.
  auto bundle = seeding::PlantReferrer(*image, kBundleType, kBundleType, "{\"bundle\":1}",
                                       {{kPredicateAnnotation, "https://slsa.dev/provenance/v1"}});
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto other =
      seeding::PlantReferrer(*image, "application/vnd.example.note", "text/plain", "a note", {});
  ASSERT_TRUE(other) << other.error().message();

  Outcome run = Tree(repo + ":v1");
  ASSERT_TRUE(run.status) << run.status.error().message();
  // Skipped referrers are reported on this stream, so an empty one shows that both were fetched.
  EXPECT_EQ(run.err, "");
  auto golden = testfiles::ReadTestdata("tree.golden");
  // The repository's address differs from run to run.
  std::string want = golden;
  const std::string placeholder = "REGISTRY/tree/golden";
  // Each pass replaces one placeholder, until the golden text has none left.
  for (size_t at; (at = want.find(placeholder)) != std::string::npos;) {
    want.replace(at, placeholder.size(), repo);
  }
  EXPECT_EQ(run.out, want);
}

TEST_F(TreeTest, NothingAttachedEndsWithoutALineEnd) {
  const std::string repo = Repo("bare");
  auto image = seeding::SeedImage(seeding::Ref(repo + ":v1"), "bare app");
  ASSERT_TRUE(image) << image.error().message();
  // The title line and the closing message are compared as one string, which also fixes the line
  // break inside the message and its missing line end.
  const std::string want = "📦 Supply Chain Security Related artifacts for an image: " + repo +
                           ":v1\nNo Supply Chain Security Related Artifacts found for image " +
                           repo +
                           ":v1,\n start creating one with simply running$ varnel sign <img>";
  Outcome run = Tree(repo + ":v1");
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.out, want);

  // A referrer only: listed in the OCI 1.1 mode, left out without it.
  ASSERT_TRUE(
      seeding::PlantReferrer(*image, "application/vnd.example.note", "text/plain", "n", {}));
  // With the mode empty and the switch off, the planted referrer must not change a byte, so the
  // expected text from above is used again. The "legacy" mode below has to give the same.
  Outcome off = Tree(repo + ":v1", PlainHttpOptions(), "", false);
  ASSERT_TRUE(off.status) << off.status.error().message();
  EXPECT_EQ(off.out, want);
  Outcome legacy = Tree(repo + ":v1", PlainHttpOptions(), "legacy", false);
  EXPECT_EQ(legacy.out, want);
  // The mode string alone turns the listing on, with the experimental switch still off.
  Outcome on = Tree(repo + ":v1", PlainHttpOptions(), "oci-1-1", false);
  EXPECT_THAT(on.out, HasSubstr("└── 🔗 application/vnd.example.note artifacts via OCI referrer: "));
}

TEST_F(TreeTest, TagsFollowThePrefixAndTheTargetRepository) {
  const std::string repo = Repo("prefixed");
  auto image = seeding::SeedImage(seeding::Ref(repo + ":v1"), "prefixed app");
  ASSERT_TRUE(image) << image.error().message();
  // The ":x" tag is there only to form a full reference; just its repository is used.
  const registry::Reference target = seeding::Ref(Repo("prefixed-sigs") + ":x");
  // The signature is stored outside the image's repository and under a prefixed tag. Only a run
  // that honours both the variable and the prefix can find it.
  const registry::Reference tag = seeding::ArtifactTag(target.repository, *image, "sig", "p-");
  ASSERT_TRUE(seeding::Push(tag, *seeding::SignatureSet({"elsewhere"})));

  ScopedEnv env("VARNEL_REPOSITORY", target.repository.String());
  options::RegistryOptions ro = PlainHttpOptions();
  ro.RefOpts.TagPrefix = "p-";
  Outcome run = Tree(repo + ":v1", ro);
  ASSERT_TRUE(run.status) << run.status.error().message();
  // Comparing with the whole tag reference checks the repository and the prefix in one go.
  EXPECT_THAT(run.out, HasSubstr("└── 🔐 Signatures for an image tag: " + tag.String() + "\n"));
}

// A refused lookup is an error, never "nothing found": here the signature
// tags live in a repository of a registry that wants a password.
TEST_F(TreeTest, RefusedLookupsEndTheCommand) {
  LoopbackRegistryOptions basic_auth;
  basic_auth.users = {{"user", "secret"}};
  // The image stays in the open registry and only the signature store asks for a password, so the
  // image itself still resolves and it is the attachment lookups that are refused.
  auto locked = LoopbackRegistry::Start(basic_auth);
  ASSERT_TRUE(locked) << locked.error().message();
  const std::string repo = Repo("refused");
  ASSERT_TRUE(seeding::SeedImage(seeding::Ref(repo + ":v1"), "refused app"));
  ScopedEnv env("VARNEL_REPOSITORY", (*locked)->host_port() + "/sigs");
  Outcome run = Tree(repo + ":v1");
  ASSERT_FALSE(run.status);
  // The status must survive the way up through LayersOf. If NotFound took a 401 for absence, the
  // run would succeed and claim that nothing is attached.
  EXPECT_EQ(registry::StatusOf(run.status.error()), 401);
  EXPECT_THAT(run.out, Not(HasSubstr("No Supply Chain")));
}

// A listed referrer that cannot be fetched is reported and skipped.
TEST_F(TreeTest, ReferrersThatCannotBeFetchedAreReportedAndSkipped) {
  const std::string repo = Repo("stale");
  auto image = seeding::SeedImage(seeding::Ref(repo + ":v1"), "stale app");
  ASSERT_TRUE(image) << image.error().message();
  // The signature shows that the run goes on to print the rest after skipping a referrer.
  ASSERT_TRUE(seeding::Push(seeding::ArtifactTag(image->repository, *image, "sig"),
                            *seeding::SignatureSet({"kept"})));
  // The fallback listing still names a referrer deleted since.
  auto gone = seeding::PlantReferrer(*image, "application/vnd.example.gone", "text/plain", "x", {});
  ASSERT_TRUE(gone) << gone.error().message();
  // Planting first and deleting afterwards leaves the listing entry behind without its manifest.
  ASSERT_TRUE(seeding::Client()->Delete(Context::Background(), *gone));

  Outcome run = Tree(repo + ":v1");
  ASSERT_TRUE(run.status) << run.status.error().message();
  // Matching the whole stream shows that the failure is reported once, and by digest reference.
  EXPECT_EQ(run.err,
            "Error fetching artifact " + gone->String() + ": image not found in registry\n");
  EXPECT_THAT(run.out, HasSubstr("Signatures for an image tag"));
  EXPECT_THAT(run.out, Not(HasSubstr("application/vnd.example.gone")));
}

// A registry with the referrers API: the predicate type names a bundle
// referrer; referrers without an artifact type are not listed.
TEST_F(TreeTest, ReferrersApiWithPredicateTypes) {
  ReferrersStandIn stand_in;
  ASSERT_TRUE(stand_in.Start());
  auto app = seeding::AppImage("stand-in app");
  ASSERT_TRUE(app);
  const registry::Reference tag = seeding::Ref(stand_in.host_port() + "/apps/one:v1");
  auto pushed = seeding::Push(tag, **app);
  ASSERT_TRUE(pushed) << pushed.error().message();
  // Referrers attach to a digest, so the pushed digest is combined with the tag's repository
  // before planting.
  const registry::Reference digest = registry::DigestReference(tag.repository, pushed->digest);
  auto bundle = seeding::PlantReferrer(digest, kBundleType, kBundleType, "{}",
                                       {{kPredicateAnnotation, "https://example.com/pred/v1"}});
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto sig = seeding::PlantReferrer(digest, "application/vnd.dev.varnel.artifact.sig.v1+json",
                                    "text/plain", "sig", {});
  ASSERT_TRUE(sig) << sig.error().message();

  Outcome run = Tree(tag.String(), PlainHttpOptions(), "oci-1-1", false);
  ASSERT_TRUE(run.status) << run.status.error().message();
  // The digest under the heading is that of "{}", the payload planted above, which ties the layer
  // to this referrer.
  EXPECT_THAT(run.out,
              HasSubstr("└── 🔗 https://example.com/pred/v1 artifacts via OCI referrer: " +
                        bundle->String() + "\n   └── 🍒 " + ociimage::Sha256("{}").String() + "\n"));
  EXPECT_THAT(run.out,
              HasSubstr("└── 🔗 application/vnd.dev.varnel.artifact.sig.v1+json artifacts via OCI "
                        "referrer: " +
                        sig->String() + "\n"));
  // The predicate type replaces the artifact type in the heading instead of being added to it.
  EXPECT_THAT(run.out, Not(HasSubstr(kBundleType)));
}

}  // namespace
}  // namespace varnel::tree
