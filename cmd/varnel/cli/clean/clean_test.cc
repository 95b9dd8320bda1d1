/*
 * Runs the clean command against test registries and checks three things: the returned status, the
 * exact text it writes, and what the registry holds and lists afterwards. Most tests plant an
 * image with its artifact tags and referrers, run the command through a helper that captures its
 * streams, then read the registry back with a separate client call. State lives in the registry
 * rather than in the fixture, so planted images get repository names of their own. Expected text
 * and listings depend on order: the order in which artifacts were planted and the order in which
 * the command deletes them.
 */
#include "cmd/varnel/cli/clean/clean.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/ui/env.h"
#include "internal/ui/prompt.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::clean {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// PlanReferrers deletes a referrer only if its manifest's config type equals
// sign::kBundleMediaType03, so this text has to match that constant. A referrer planted with
// another type counts as kept and changes how the listing is treated.
constexpr char kBundleType[] = "application/vnd.dev.bramwick.bundle.v0.3+json";

// `err` holds the whole error stream, prompt and warnings included, so an equality check on it
// also catches lines that should not have been written.
struct Outcome {
  Status status;
  std::string err;
};

// An image with everything clean deletes, and a referrer it keeps.
struct Planted {
  std::string image;  // the text the user gives
  registry::Reference digest;
  registry::Reference sig, att, sbom;
  // `other` stays default-constructed when Plant is called with `with_other` false, so its digest
  // must not be read in that case.
  registry::Reference bundle, other;
  // The listing the registry keeps for the image (its fallback index).
  registry::Reference index;
};

class CleanTest : public seeding::RegistryTest {
 protected:
  // Runs are forced unless a test says otherwise; `answer` matters only with `force` false, where
  // it is all the input the prompt can read. An empty answer means the input ends at once.
  static Outcome Clean(const std::string& type, const std::string& image, bool force = true,
                       const std::string& answer = "",
                       const options::RegistryOptions& ro = PlainHttpOptions()) {
    std::ostringstream err;
    std::istringstream in(answer);
    // The context gets the addresses of these local streams, so it must not be used after this
    // function returns.
    const Context ctx = ui::WithEnv(Context::Background(), {&err, &in});
    Outcome o;
    o.status = CleanCmd(ctx, ro, type, image, force);
    o.err = err.str();
    return o;
  }

  static bool Exists(const registry::Reference& ref) {
    auto m = seeding::Client()->GetManifest(Context::Background(), ref);
    // Only a 404 counts as absent. Another error fails the test here, so a broken registry cannot
    // pass for a successful deletion, though the call still returns false. The message is
    // evaluated only on failure, so `m.error()` is not touched when `m` holds a manifest.
    EXPECT_TRUE(m || registry::StatusOf(m.error()) == 404) << m.error().message();
    return m.has_value();
  }

  // Seeds an image in `repo` (on the loopback registry unless another host
  // is given) and plants its artifacts, the tags under `prefix` in `target`.
  static Planted Plant(const std::string& repo, const std::string& prefix = "",
                       const std::string& target = "", bool with_other = true) {
    Planted p;
    p.image = seeding::Repository("clean/" + repo) + ":v1";
    auto digest = seeding::SeedUmociImage(seeding::Ref(p.image), repo);
    EXPECT_TRUE(digest) << digest.error().message();
    // The helper cannot abort the test, so on failure the caller gets a partly filled Planted
    // along with the recorded failure.
    if (!digest) return p;
    p.digest = *digest;
    // The `:x` tag is dropped again, since just the repository of the parsed reference is kept.
    // With no target the tags sit beside the image.
    const registry::Repository tags =
        target.empty() ? digest->repository : seeding::Ref(target + ":x").repository;
    p.sig = seeding::ArtifactTag(tags, *digest, "sig", prefix);
    p.att = seeding::ArtifactTag(tags, *digest, "att", prefix);
    p.sbom = seeding::ArtifactTag(tags, *digest, "sbom", prefix);
    // The signature and attestation sets carry different text so that they do not end up as one
    // manifest. With a shared digest, deleting one tag's manifest by digest would take the other's
    // with it.
    EXPECT_TRUE(seeding::Push(p.sig, *seeding::SignatureSet({repo + " signature"})));
    EXPECT_TRUE(seeding::Push(p.att, *seeding::SignatureSet({repo + " attestation"})));
    EXPECT_TRUE(seeding::Push(p.sbom, *seeding::SBOMImage(repo + " sbom")));
    // The bundle is planted before the other referrer, and the tests that compare listings expect
    // it first.
    auto bundle = seeding::PlantReferrer(*digest, kBundleType, kBundleType, "{}",
                                         {{"dev.bramwick.bundle.predicateType", "p"}});
    EXPECT_TRUE(bundle) << bundle.error().message();
    if (with_other) {
      auto other =
          seeding::PlantReferrer(*digest, "application/vnd.example.note", "text/plain", "n", {});
      EXPECT_TRUE(other) << other.error().message();
      if (other) p.other = *other;
    }
    if (bundle) p.bundle = *bundle;
    // Read last, because each planted referrer changes the listing and with it the digest. Clean
    // finds the same digest by hashing the bytes it rebuilds from the listed referrers, so the two
    // agree only if those bytes match what is stored.
    auto index = seeding::Client()->Head(
        Context::Background(),
        registry::TagReference(digest->repository, "sha256-" + digest->digest->hex));
    EXPECT_TRUE(index) << index.error().message();
    if (index) p.index = registry::DigestReference(digest->repository, index->digest);
    return p;
  }

  // The digests the registry lists as referrers of the image.
  static std::vector<std::string> Listed(const Planted& p) {
    // Keeps the order the registry returns, which callers compare as well as the contents.
    auto listed = seeding::Client()->Referrers(Context::Background(), p.digest);
    EXPECT_TRUE(listed) << listed.error().message();
    std::vector<std::string> out;
    if (listed) {
      for (const auto& d : *listed) out.push_back(d.digest.String());
    }
    return out;
  }

  // Names the image as the user typed it, tag included, not by the digest it resolved to.
  static std::string Removed(const registry::Reference& ref, const Planted& p) {
    return "Removed " + ref.String() + " from " + p.image + "\n";
  }
};

// docker-registry refuses deletion by tag (400), so every tag goes by its
// digest. Among the referrers the bundle goes; the listing goes first when
// nothing else is in it, else it is rewritten to list what stays.
TEST_F(CleanTest, EachTypeDeletesItsOwnAndReportsEachRequestedReference) {
  struct Case {
    std::string type;
    bool with_other;
    // Members of Planted, in the order CleanCmd deletes them: signature, attestation, SBOM, then
    // the listing if it goes, then the bundle. The expected output is built in this order.
    std::vector<registry::Reference Planted::*> gone;
  } cases[] = {
      {"signature", true, {&Planted::sig}},
      {"attestation", true, {&Planted::att}},
      {"sbom", true, {&Planted::sbom}},
      {"referrer", true, {&Planted::bundle}},
      {"referrer", false, {&Planted::index, &Planted::bundle}},
      {"all", true, {&Planted::sig, &Planted::att, &Planted::sbom, &Planted::bundle}},
      {"all",
       false,
       {&Planted::sig, &Planted::att, &Planted::sbom, &Planted::index, &Planted::bundle}},
  };
  for (const auto& c : cases) {
    const std::string name = c.type + (c.with_other ? "-other" : "-bundle-only");
    SCOPED_TRACE(name);
    // The name goes into the repository, for example `type-referrer-bundle-only`, so the cases do
    // not see each other's tags or listings.
    const Planted p = Plant("type-" + name, "", "", c.with_other);
    Outcome o = Clean(c.type, p.image);
    ASSERT_TRUE(o.status) << o.status.error().message() << "\n" << o.err;
    std::string want;
    // The hint comes before any deletion, and just for these two types when the listing is not
    // empty. The bundle is always planted, so it is expected in each such case.
    if (c.type == "signature" || c.type == "attestation") {
      want = "WARNING: image has referrers, consider using --referrer\n";
    }
    for (auto member : c.gone) want += Removed(p.*member, p);
    EXPECT_EQ(o.err, want);
    // Checks all four whatever the type, so a case also proves what it leaves alone: `sbom` must
    // lose the SBOM and keep the other three.
    for (auto member : {&Planted::sig, &Planted::att, &Planted::sbom, &Planted::bundle}) {
      const bool deleted = std::find(c.gone.begin(), c.gone.end(), member) != c.gone.end();
      EXPECT_EQ(Exists(p.*member), !deleted) << (p.*member).String();
    }
    EXPECT_TRUE(Exists(p.digest));
    const bool referrers = c.type == "referrer" || c.type == "all";
    std::vector<std::string> listed;
    if (c.with_other) {
      EXPECT_TRUE(Exists(p.other));
      listed.push_back(p.other.digest->String());
    }
    // A type that leaves referrers alone keeps the bundle, at the front as planted. So `sbom`
    // expects bundle then other, `referrer` with another artifact expects just that one, and
    // `referrer` without it expects an empty list.
    if (!referrers) listed.insert(listed.begin(), p.bundle.digest->String());
    EXPECT_EQ(Listed(p), listed);

    // Again: everything chosen is gone already, so nothing is said.
    Outcome again = Clean(c.type, p.image);
    // With no referrers left, clean still tries the digest of an empty listing and passes over the
    // 404. The hint repeats for signature and attestation because their referrers were never
    // touched.
    ASSERT_TRUE(again.status) << again.status.error().message();
    EXPECT_EQ(again.err, (c.type == "signature" || c.type == "attestation")
                             ? "WARNING: image has referrers, consider using --referrer\n"
                             : "");
  }
}

TEST_F(CleanTest, NothingAttachedNothingSaid) {
  const std::string image = seeding::Repository("clean/bare") + ":v1";
  ASSERT_TRUE(seeding::SeedImage(seeding::Ref(image), "bare"));
  // `signature` would show a stray hint; `all` also goes through the three absent tags and the
  // digest of an empty listing, each of which must be passed over in silence.
  for (const std::string type : {"signature", "all"}) {
    Outcome o = Clean(type, image);
    ASSERT_TRUE(o.status) << o.status.error().message();
    // No referrers, so no hint either.
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(CleanTest, AsksUnlessForcedAndDeletesNothingWhenDeclined) {
  const Planted p = Plant("prompt");
  struct Case {
    std::string type, answer;
    bool ok;
    bool sig_kept;
    std::string warning;
  } cases[] = {
      {"signature", "n\n", false, true, "this will remove all signatures from the image"},
      {"attestation", "", false, true, "this will remove all attestations from the image"},
      {"sbom", "maybe\n", false, true, "this will remove all SBOMs from the image"},
      {"referrer", "N\n", false, true,
       "this will remove all referrer attestations and/or signatures from the image"},
      {"signature", "y\n", true, false, "this will remove all signatures from the image"},
  };
  // The cases share one image, so the accepted one has to stay last: after it the signature is
  // gone and `sig_kept` could not hold for a later case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.answer);
    Outcome o = Clean(c.type, p.image, false, c.answer);
    EXPECT_THAT(o.err, StartsWith("WARNING: " + c.warning +
                                  "\nAre you sure you would like to continue? [y/N] "));
    EXPECT_EQ(o.status.has_value(), c.ok);
    if (!c.ok) {
      const bool declined = o.status.error().As<ui::ErrPromptDeclined>() != nullptr;
      // Both "n" and an input that ends without an answer count as declining. An unrecognised
      // answer such as "maybe" also stops the command, but with a different error.
      EXPECT_EQ(declined, c.answer != "maybe\n") << o.status.error().message();
      EXPECT_EQ(o.err.find("Removed"), std::string::npos);
    }
    EXPECT_EQ(Exists(p.sig), c.sig_kept);
    EXPECT_TRUE(Exists(p.bundle));
  }
  Outcome all = Clean("all", p.image, false, "n\n");
  EXPECT_THAT(all.err,
              StartsWith("WARNING: this will remove all signatures, SBOMs and attestations from "
                         "the image\n"));
  // Looks at the attestation because the accepted case above already removed the signature.
  EXPECT_TRUE(Exists(p.att));
}

// Tags are looked for where signing writes them: under the tag prefix, in
// the VARNEL_REPOSITORY repository.
TEST_F(CleanTest, TagsUnderThePrefixInTheTargetRepository) {
  const std::string target = seeding::Repository("clean/prefixed-sigs");
  const Planted p = Plant("prefixed", "p-", target);
  // Has to be set before Clean runs, since the storage options use it to place the tags. The image
  // itself stays in its own repository.
  ScopedEnv env("VARNEL_REPOSITORY", target);
  options::RegistryOptions ro = PlainHttpOptions();
  ro.RefOpts.TagPrefix = "p-";
  Outcome o = Clean("signature", p.image, true, "", ro);
  ASSERT_TRUE(o.status) << o.status.error().message();
  // A substring match leaves room for the referrers hint, which this image can also bring up.
  EXPECT_THAT(o.err, HasSubstr(Removed(p.sig, p)));
  EXPECT_FALSE(Exists(p.sig));
  EXPECT_TRUE(Exists(p.att));
}

// A registry that refuses deletion: every reference is tried and reported,
// then the command fails with the count.
TEST_F(CleanTest, RefusedDeletionsFailTheCommandAfterTryingEveryReference) {
  LoopbackRegistryOptions no_deletion;
  no_deletion.deletion_disabled = true;
  auto registry = LoopbackRegistry::Start(no_deletion);
  ASSERT_TRUE(registry) << registry.error().message();
  const std::string image = (*registry)->host_port() + "/clean/kept:v1";
  auto digest = seeding::SeedImage(seeding::Ref(image), "kept");
  ASSERT_TRUE(digest) << digest.error().message();
  const registry::Reference sig = seeding::ArtifactTag(digest->repository, *digest, "sig");
  ASSERT_TRUE(seeding::Push(sig, *seeding::SignatureSet({"kept"})));
  auto bundle = seeding::PlantReferrer(*digest, kBundleType, kBundleType, "{}", {});
  ASSERT_TRUE(bundle) << bundle.error().message();
  // The note keeps the listing out of the deletions. Without it nothing would be kept, the
  // listing's digest would be chosen too, and the count would be five instead of four.
  auto note =
      seeding::PlantReferrer(*digest, "application/vnd.example.note", "text/plain", "n", {});
  ASSERT_TRUE(note) << note.error().message();

  Outcome o = Clean("all", image);
  ASSERT_FALSE(o.status);
  // This registry refuses before it looks: present or not, all four are
  // refused (the three tags, then the bundle).
  EXPECT_THAT(o.status.error().message(), StartsWith("failed to delete 4 of 4 references: "));
  size_t reported = 0;
  // Stepping `at` by one moves past the match just found. A failed listing update is worded "could
  // not update" and would not be counted.
  for (size_t at = 0; (at = o.err.find("could not delete ", at)) != std::string::npos; ++at) {
    ++reported;
  }
  EXPECT_EQ(reported, 4u) << o.err;
  EXPECT_THAT(o.err, HasSubstr("could not delete " + sig.String() + " from " + image + ":\n"));
  // A 405 is neither "already gone" nor the 400 that leads to a second try by digest, so each
  // reference is reported once.
  EXPECT_THAT(o.err, HasSubstr("405"));
  EXPECT_EQ(o.err.find("Removed"), std::string::npos);
  EXPECT_TRUE(Exists(sig));
  // The bundle that could not go is still listed, beside the note.
  auto listed = seeding::Client()->Referrers(Context::Background(), *digest);
  ASSERT_TRUE(listed) << listed.error().message();
  // CleanCmd finds the bundle's reference among the failed ones and puts it back in the rewritten
  // listing, in its old place before the note.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].digest, *bundle->digest);
  EXPECT_EQ((*listed)[1].digest, *note->digest);
}

// A listing that still names a referrer deleted since does not stop clean,
// and lists only what is there afterwards.
TEST_F(CleanTest, StaleListingsAreNoObstacle) {
  const Planted p = Plant("stale");
  // Deletes the manifest but leaves its entry in the listing. PlanReferrers then gets a 404 for it
  // and marks the listing stale, so it is rewritten although no reference is chosen and nothing is
  // printed.
  ASSERT_TRUE(seeding::Client()->Delete(Context::Background(), p.bundle));
  Outcome o = Clean("referrer", p.image);
  ASSERT_TRUE(o.status) << o.status.error().message();
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(Exists(p.other));
  EXPECT_EQ(Listed(p), std::vector<std::string>{p.other.digest->String()});
}

// A registry with the referrers API: the listing is made on request (not
// stored, so nothing to delete), the bundle goes, other artifacts stay.
TEST_F(CleanTest, ReferrersApiKeepsOtherArtifactTypes) {
  ReferrersStandIn stand_in;
  ASSERT_TRUE(stand_in.Start());
  auto app = seeding::AppImage("stand-in app");
  ASSERT_TRUE(app);
  const std::string image = stand_in.host_port() + "/apps/one:v1";
  auto pushed = seeding::Push(seeding::Ref(image), **app);
  ASSERT_TRUE(pushed) << pushed.error().message();
  const registry::Reference digest =
      registry::DigestReference(seeding::Ref(image).repository, pushed->digest);
  auto bundle = seeding::PlantReferrer(digest, kBundleType, kBundleType, "{}", {});
  ASSERT_TRUE(bundle) << bundle.error().message();
  // Holds a signature by its type, but not in the bundle format, so clean keeps it. As something
  // is kept and the bundle goes, RewriteListing still runs; it returns success if the fallback tag
  // answers 404.
  auto sig = seeding::PlantReferrer(digest, "application/vnd.dev.varnel.artifact.sig.v1+json",
                                    "text/plain", "sig", {});
  ASSERT_TRUE(sig) << sig.error().message();

  Outcome o = Clean("referrer", image);
  ASSERT_TRUE(o.status) << o.status.error().message();
  EXPECT_EQ(o.err, "Removed " + bundle->String() + " from " + image + "\n");
  EXPECT_FALSE(Exists(*bundle));
  EXPECT_TRUE(Exists(*sig));
}

TEST_F(CleanTest, DeleteByDigestRemovesTheTagsManifest) {
  const std::string image = seeding::Repository("clean/by-digest") + ":v1";
  auto digest = seeding::SeedImage(seeding::Ref(image), "by digest");
  ASSERT_TRUE(digest);
  const registry::Reference sig = seeding::ArtifactTag(digest->repository, *digest, "sig");
  ASSERT_TRUE(seeding::Push(sig, *seeding::SignatureSet({"by digest"})));
  // Built by hand from the client and context, so the call does not go through the storage options
  // or their tag placement.
  const oci::remote::RemoteOptions remote{seeding::Client(), Context::Background()};
  ASSERT_TRUE(deleteByDigest(sig, remote));
  EXPECT_FALSE(Exists(sig));
  auto again = deleteByDigest(sig, remote);
  ASSERT_FALSE(again);
  // The status must survive in the returned error: CleanCmd reads it to pass over a tag that
  // vanished before the deletion by digest.
  EXPECT_EQ(registry::StatusOf(again.error()), 404);
}

}  // namespace
}  // namespace varnel::clean
