/*
 * Exercises attaching, set building and the Map walk on small entities built in memory. The
 * helpers at the top make signatures, store them as a set and read the payloads back, and
 * imageWithSet serves one such set as both the signatures and the attestations of an empty image.
 * A detector with a fixed answer and a replace operation that forgets the stored set make it
 * visible which policy decided the result. The Map tests walk one nested index and record the pass
 * marker of each call, so the order of the walk is compared as a plain list.
 */
#include "pkg/oci/mutate/mutate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/ociimage/image.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/settings.h"
#include "pkg/oci/signed/signed.h"
#include "pkg/oci/static/static.h"
#include "testing/scoped_env.h"

namespace varnel::oci::mutate {
namespace {

// The signature text is the same for each call, so payload and annotations are what tell two
// signatures apart. The tests look for that text again under kSignatureAnnotationKey in the
// layers.
SignaturePtr Sig(const std::string& payload, std::map<std::string, std::string> ann = {}) {
  return static_::NewSignature(payload, "c2ln", {static_::WithAnnotations(std::move(ann))}).value();
}

// Read failures become list entries, so they show up in the comparison of a test instead of ending
// it. The set itself must not be null.
std::vector<std::string> Payloads(const SignaturesPtr& set) {
  std::vector<std::string> out;
  auto list = set->Get();
  if (!list) return {"error: " + list.error().message()};
  for (const auto& s : *list) {
    auto p = s->Payload();
    out.push_back(p ? *p : "error: " + p.error().message());
  }
  return out;
}

// A stored set of these payloads.
SignaturesPtr Stored(const std::vector<std::string>& payloads) {
  std::vector<SignaturePtr> sigs;
  for (const auto& p : payloads) sigs.push_back(Sig(p));
  // With rct false no current time is recorded in the stored image.
  return AppendSignatures(empty::Signatures(), false, sigs).value();
}

// An image whose signature and attestation sets are `set`.
class imageWithSet final : public ForwardImage<SignedImage> {
 public:
  explicit imageWithSet(SignaturesPtr set)
      : ForwardImage(ociimage::EmptyImage()), set_(std::move(set)) {}
  // Both sets are the same pointer, which lets a test tell by identity whether the stored set was
  // passed on or rebuilt. It may be null, for an entity that has no stored set.
  Result<SignaturesPtr> Signatures() const override { return set_; }
  Result<SignaturesPtr> Attestations() const override { return set_; }
  // The message differs from the one an attached entity gives, so a test can tell that the call
  // was not forwarded here.
  Result<FilePtr> Attachment(const std::string&) const override {
    return Fail(Error::New("wrapped"));
  }

 private:
  SignaturesPtr set_;
};

// Gives the same answer whatever it is asked; null stands for "nothing equivalent stored". The
// counter is mutable because Find is const and the options hold detectors through pointers to
// const.
class fixedDetector final : public DupeDetector {
 public:
  explicit fixedDetector(SignaturePtr answer) : answer_(std::move(answer)) {}
  Result<SignaturePtr> Find(const SignaturesPtr&, const SignaturePtr&) const override {
    ++calls;
    return answer_;
  }
  mutable int calls = 0;

 private:
  SignaturePtr answer_;
};

// Keeps the new item and drops everything stored.
class onlyNew final : public ReplaceOp {
 public:
  Result<SignaturesPtr> Replace(const SignaturesPtr& stored,
                                const SignaturePtr& sig) const override {
    // Starting from the empty set instead of the stored one leaves exactly one item, so a result
    // of "new" alone proves that the operation ran and nothing was appended.
    auto adds = AppendSignatures(empty::Signatures(), false, {sig});
    (void)stored;
    return adds;
  }
};

TEST(Attach, AppendsTheNewSignatureWithItsAnnotationsOnEveryRead) {
  auto stored = Stored({"one"});
  auto base = std::make_shared<const imageWithSet>(stored);
  auto attached = AttachSignatureToEntity(base, Sig("two", {{"k", "v"}}), {});
  ASSERT_NE(std::dynamic_pointer_cast<const SignedImage>(attached), nullptr);

  auto set = attached->Signatures().value();
  EXPECT_EQ(Payloads(set), (std::vector<std::string>{"one", "two"}));
  auto m = set->Manifest().value();
  ASSERT_EQ(m.Layers.size(), 2u);
  EXPECT_EQ(m.Layers[1].Annotations.at("k"), "v");
  EXPECT_EQ(m.Layers[1].Annotations.at(kSignatureAnnotationKey), "c2ln");
  // The attestation side is untouched, and asking twice builds the same set.
  EXPECT_EQ(Payloads(attached->Attestations().value()), (std::vector<std::string>{"one"}));
  // Digests are compared, not pointers, because each call builds the set again.
  EXPECT_EQ(attached->Signatures().value()->Digest().value(), set->Digest().value());

  auto missing = attached->Attachment("sbom");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "attachment \"sbom\" not found");
}

TEST(Attach, DetectorFindingADuplicateKeepsTheStoredSet) {
  auto stored = Stored({"one"});
  auto base = std::make_shared<const imageWithSet>(stored);
  auto found = std::make_shared<const fixedDetector>(stored->Get().value()[0]);
  auto none = std::make_shared<const fixedDetector>(nullptr);

  auto dup = AttachAttestationToEntity(base, Sig("one"), {WithDupeDetector(found)});
  // Pointer equality: the stored set itself comes back, not an equal copy.
  EXPECT_EQ(dup->Attestations().value(), stored);

  // The detector is asked before the replace operation, which runs only
  // when nothing equivalent was found.
  auto replaced = AttachAttestationToEntity(
      base, Sig("new"), {WithDupeDetector(none), WithReplaceOp(std::make_shared<onlyNew>())});
  auto set = replaced->Attestations().value();
  EXPECT_EQ(Payloads(set), (std::vector<std::string>{"new"}));
  // The set was asked for once and then kept in a variable, so one call is expected although it is
  // inspected several times.
  EXPECT_EQ(none->calls, 1);
  EXPECT_EQ(set->Manifest().value().Layers.size(), 1u);
}

TEST(Attach, EntityWithoutAStoredSetStartsOne) {
  auto base = std::make_shared<const imageWithSet>(nullptr);
  auto attached = AttachSignatureToImage(base, Sig("first"), {});
  EXPECT_EQ(Payloads(attached->Signatures().value()), (std::vector<std::string>{"first"}));
  // Without a new item the stored answer is passed on as it is.
  EXPECT_EQ(AttachSignatureToImage(base, nullptr, {})->Signatures().value(), nullptr);
}

TEST(Attach, KindDecidesTheForm) {
  auto index = signed_::ImageIndex(ociimage::EmptyIndex());
  auto a = AttachSignatureToEntity(index, Sig("x"), {});
  EXPECT_NE(std::dynamic_pointer_cast<const SignedImageIndex>(a), nullptr);

  // Neither an image nor an index, so attaching has to fall through to the form for entities known
  // by digest only.
  class digestOnly final : public SignedEntity {
   public:
    Result<FilePtr> Attachment(const std::string&) const override { return FilePtr{}; }
    Result<SignaturesPtr> Attestations() const override { return empty::Signatures(); }
    Result<SignaturesPtr> Signatures() const override { return empty::Signatures(); }
    Result<ociimage::Hash> Digest() const override {
      return ociimage::ParseDigest("sha256:" + std::string(64, 'a'));
    }
  };
  auto u = AttachSignatureToEntity(std::make_shared<digestOnly>(), Sig("x"), {});
  EXPECT_EQ(std::dynamic_pointer_cast<const SignedImage>(u), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<const SignedImageIndex>(u), nullptr);
  EXPECT_EQ(u->Digest().value().hex, std::string(64, 'a'));
  EXPECT_EQ(Payloads(u->Signatures().value()), (std::vector<std::string>{"x"}));
}

TEST(Sets, LimitOfAThousandWhenTheListIsRead) {
  std::vector<SignaturePtr> many;
  // 999 stored plus "last" makes 1000, the largest set that can still be listed; "over" makes 1001
  // and crosses the limit.
  for (int i = 0; i < 999; ++i) many.push_back(Sig("p" + std::to_string(i)));
  auto s999 = AppendSignatures(empty::Signatures(), false, many).value();
  auto s1000 = AppendSignatures(s999, false, {Sig("last")}).value();
  EXPECT_EQ(s1000->Get().value().size(), 1000u);

  auto s1001 = AppendSignatures(s1000, false, {Sig("over")});
  ASSERT_TRUE(s1001);  // building is fine; listing is refused
  auto list = (*s1001)->Get();
  ASSERT_FALSE(list);
  // The typed error carries the count found and the limit, so the numbers are checked without
  // parsing the message.
  const auto* e = list.error().As<MaxLayersExceeded>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, 1001);
  EXPECT_EQ(e->maximum, 1000);
}

TEST(Sets, CreationTimeOnlyWhenAsked) {
  // Now follows this variable, which gives the test a fixed creation time to compare with.
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  auto with = AppendSignatures(empty::Signatures(), true, {Sig("a")}).value();
  auto without = AppendSignatures(empty::Signatures(), false, {Sig("a")}).value();
  EXPECT_EQ(with->ConfigFile().value().Created, std::chrono::system_clock::from_time_t(1700000000));
  EXPECT_NE(without->ConfigFile().value().Created,
            std::chrono::system_clock::from_time_t(1700000000));

  // A value that is not a number makes the append fail as soon as a creation time is asked for.
  // This guard is destroyed before the outer one, so the two settings are undone in reverse order.
  ScopedEnv bad("SOURCE_DATE_EPOCH", "yesterday");
  EXPECT_FALSE(AppendSignatures(empty::Signatures(), true, {Sig("a")}));
}

TEST(Sets, ReplaceBuildsAFreshImageOfTheList) {
  auto stored = Stored({"a", "b"});
  auto replaced = ReplaceSignatures(stored).value();
  EXPECT_EQ(Payloads(replaced), (std::vector<std::string>{"a", "b"}));
  auto m = replaced->Manifest().value();
  ASSERT_EQ(m.Layers.size(), 2u);
  // The signature annotation has to travel with each item, since the new image starts with no
  // layers.
  EXPECT_EQ(m.Layers[0].Annotations.at(kSignatureAnnotationKey), "c2ln");
}

// ---------------------------------------------------------------- Map

SignedImageIndexPtr TwoImageIndex() {
  // The result is a top index holding image a and an inner index, which in turn holds image b. The
  // layers differ in content so that the two images have different digests and one can be picked
  // out by digest.
  auto a =
      ociimage::Append(
          ociimage::EmptyImage(),
          {{ociimage::LayerFromBytes("a", "application/vnd.oci.image.layer.v1.tar"), {}, {}, ""}})
          .value();
  auto b =
      ociimage::Append(
          ociimage::EmptyImage(),
          {{ociimage::LayerFromBytes("b", "application/vnd.oci.image.layer.v1.tar"), {}, {}, ""}})
          .value();
  auto inner = ociimage::AppendManifests(ociimage::EmptyIndex(), {{b, {{"x", "y"}}, {}}}).value();
  auto idx =
      ociimage::AppendManifests(ociimage::EmptyIndex(), {{a, {}, {}}, {inner, {}, {}}}).value();
  // The top index carries an annotation so that a rebuild can be checked for keeping it.
  idx = ociimage::WithIndexAnnotations(idx, {{"top", "yes"}}).value();
  return signed_::ImageIndex(idx);
}

TEST(Map, UnchangedWalkReturnsTheGivenIndex) {
  auto idx = TwoImageIndex();
  std::vector<std::string> passes;
  auto out = Map(Context::Background(), idx,
                 [&](const Context& ctx, const std::shared_ptr<const SignedEntity>& e)
                     -> Result<std::shared_ptr<const SignedEntity>> {
                   passes.push_back(MapPass(ctx));
                   return e;
                 });
  ASSERT_TRUE(out) << out.error().message();
  // The same pointer comes back: with no child changed there is nothing to rebuild, which is also
  // why no "after" pass is recorded.
  EXPECT_EQ(*out, idx);
  // The top index, the image, the inner index, its image.
  EXPECT_EQ(passes, (std::vector<std::string>{"before", "", "before", ""}));
}

TEST(Map, DroppedChildRebuildsTheIndex) {
  auto idx = TwoImageIndex();
  // The first entry is image a, in the order of appending.
  auto dropped = idx->IndexManifest().value().Manifests[0].Digest;
  std::vector<std::string> passes;
  auto out = Map(Context::Background(), idx,
                 [&](const Context& ctx, const std::shared_ptr<const SignedEntity>& e)
                     -> Result<std::shared_ptr<const SignedEntity>> {
                   passes.push_back(MapPass(ctx));
                   // A null entity without an error takes the entry out of its index.
                   if (e->Digest().value() == dropped) return std::shared_ptr<const SignedEntity>{};
                   return e;
                 });
  ASSERT_TRUE(out) << out.error().message();
  // In order: the top index, image a (dropped), the inner index, image b, then the top index
  // again. The inner index gets no "after" because its only child was kept.
  EXPECT_EQ(passes, (std::vector<std::string>{"before", "", "before", "", "after"}));
  auto rebuilt = std::dynamic_pointer_cast<const SignedImageIndex>(*out);
  ASSERT_NE(rebuilt, nullptr);
  auto m = rebuilt->IndexManifest().value();
  ASSERT_EQ(m.Manifests.size(), 1u);
  EXPECT_EQ(m.Annotations.at("top"), "yes");
  EXPECT_EQ(m.MediaType, ociimage::kOCIImageIndex);
  // The kept child is the very index passed in, found again by digest.
  auto inner = rebuilt->SignedIndex(m.Manifests[0].Digest).value();
  EXPECT_EQ(inner->Digest().value(), m.Manifests[0].Digest);
  // A rebuilt index has no sets of its own.
  EXPECT_TRUE(rebuilt->Signatures().value()->Get().value().empty());
  EXPECT_EQ(rebuilt->Attachment("x").error().message(), "unimplemented");
}

TEST(Map, SkipChildrenAndErrors) {
  auto idx = TwoImageIndex();
  int calls = 0;
  // An entity outside the index, so the answer can only have come from the error.
  auto other = signed_::Image(ociimage::EmptyImage());
  auto skipped = Map(Context::Background(), idx,
                     [&](const Context&, const std::shared_ptr<const SignedEntity>&)
                         -> Result<std::shared_ptr<const SignedEntity>> {
                       ++calls;
                       // The skip error is wrapped on purpose: Map has to find it, and the entity
                       // it carries, inside another error.
                       return Fail(Errorf("wrapped: {}", SkipChildren(other)));
                     });
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, other);
  // One call, for the top index; neither of its children was visited.
  EXPECT_EQ(calls, 1);

  auto failed = Map(Context::Background(), idx,
                    [&](const Context& ctx, const std::shared_ptr<const SignedEntity>& e)
                        -> Result<std::shared_ptr<const SignedEntity>> {
                      // The marker is empty for images only, so the top index passes and the walk
                      // fails at its first child, image a.
                      if (MapPass(ctx).empty()) return Fail(Error::New("child boom"));
                      return e;
                    });
  ASSERT_FALSE(failed);
  // The function's own message reaches the caller with nothing added.
  EXPECT_EQ(failed.error().message(), "child boom");
}

}  // namespace
}  // namespace varnel::oci::mutate
