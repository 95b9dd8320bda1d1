#include "pkg/oci/walk/walk.h"

#include <gtest/gtest.h>

#include "internal/ociimage/image.h"
#include "pkg/oci/mutate/mutate.h"
#include "pkg/oci/signed/signed.h"

namespace varnel::oci::walk {
namespace {

ociimage::ImagePtr Image(const std::string& name) {
  return *ociimage::WithManifestAnnotations(ociimage::EmptyImage(), {{"name", name}});
}

ociimage::IndexPtr Index(const std::string& name,
                         std::vector<std::variant<ociimage::ImagePtr, ociimage::IndexPtr>> kids) {
  std::vector<ociimage::IndexAddendum> adds;
  for (auto& k : kids) adds.push_back({k, {}, std::nullopt});
  auto index = ociimage::AppendManifests(ociimage::EmptyIndex(), adds);
  return *ociimage::WithIndexAnnotations(*index, {{"name", name}});
}

// The name annotation of an image or index, "?" without one.
std::string NameOf(const std::shared_ptr<const oci::SignedEntity>& se) {
  std::map<std::string, std::string> annotations;
  if (auto img = std::dynamic_pointer_cast<const oci::SignedImage>(se)) {
    annotations = img->Manifest()->Annotations;
  } else if (auto idx = std::dynamic_pointer_cast<const oci::SignedImageIndex>(se)) {
    annotations = idx->IndexManifest()->Annotations;
  }
  auto it = annotations.find("name");
  return it == annotations.end() ? "?" : it->second;
}

// A hand-made nested index: top [a, inner [b, c], d].
SignedImageIndexPtr Top() {
  return signed_::ImageIndex(
      Index("top", {Image("a"), Index("inner", {Image("b"), Image("c")}), Image("d")}));
}

struct Recorder {
  std::vector<std::string> seen;
  std::string skip_at;  // answer skip-children for this name
  std::string fail_at;  // answer an error for this name
  Status operator()(const Context& ctx, const std::shared_ptr<const oci::SignedEntity>& se) {
    std::string name = NameOf(se);
    std::string pass = mutate::MapPass(ctx);
    seen.push_back(pass == "after" ? name + "(after)" : name);
    if (name == skip_at) return Fail(mutate::ErrSkipChildren());
    if (name == fail_at) return Fail(Errorf("cannot visit {}", name));
    return {};
  }
};

TEST(WalkTest, Table) {
  struct Case {
    std::string skip_at, fail_at;
    std::vector<std::string> seen;
    std::string error;
  } cases[] = {
      // Depth first, in manifest order, an index before its children.
      {"", "", {"top", "a", "inner", "b", "c", "d"}, ""},
      // Skipping at the top visits nothing else and is no error.
      {"top", "", {"top"}, ""},
      // Below the top, the skipped index's children are left out and the
      // rebuilt index above gets its after-pass.
      {"inner", "", {"top", "a", "inner", "d", "top(after)"}, ""},
      // An error ends the walk at once.
      {"", "b", {"top", "a", "inner", "b"}, "cannot visit b"},
      {"", "top", {"top"}, "cannot visit top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip_at + "/" + c.fail_at);
    Recorder r{{}, c.skip_at, c.fail_at};
    Status st = SignedEntity(Context::Background(), Top(), std::ref(r));
    EXPECT_EQ(r.seen, c.seen);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST(WalkTest, PlainImageIsVisitedOnce) {
  Recorder r;
  EXPECT_TRUE(SignedEntity(Context::Background(), signed_::Image(Image("solo")), std::ref(r)));
  EXPECT_EQ(r.seen, std::vector<std::string>{"solo"});
}

// An index naming a child of a media type that is neither image nor index.
class OddIndex final : public ociimage::ManifestIndex {
 public:
  OddIndex()
      : ManifestIndex(R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json",)"
                      R"("manifests":[{"mediaType":"application/x-odd","size":2,"digest":"sha256:)" +
                      std::string(64, 'a') + R"("}]})") {}
  Result<ociimage::ImagePtr> Image(const ociimage::Hash&) const override {
    return Fail(Errorf("no children"));
  }
  Result<ociimage::IndexPtr> ImageIndex(const ociimage::Hash&) const override {
    return Fail(Errorf("no children"));
  }
};

TEST(WalkTest, UnknownChildMediaType) {
  Recorder r;
  Status st = SignedEntity(Context::Background(), signed_::ImageIndex(std::make_shared<OddIndex>()),
                           std::ref(r));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unknown mime type: application/x-odd");
  EXPECT_EQ(r.seen.size(), 1u);
}

}  // namespace
}  // namespace varnel::oci::walk
