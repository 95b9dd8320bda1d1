/*
 * Resolves an image to its digest, gathers what is attached to it and prints that as a tree.
 * TreeCmd collects tags first and then, if the mode asks for them, referrers. It prints entries
 * only after both passes, so a lookup that fails midway leaves just the title line on the output.
 * LayersOf turns an absent tag into an empty list and hands other errors on. Both kinds of entry
 * end in printLayers.
 */
#include "cmd/varnel/cli/tree/tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/ui/messages.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::tree {
namespace {

constexpr char kPredicateTypeAnnotation[] = "dev.bramwick.bundle.predicateType";

// Whether a lookup failed because the artifact is not there.
bool NotFound(const Error& err) {
  // Absence can arrive as an image error, an entity error or a bare HTTP 404, and callers treat
  // the three alike. A plain 401 matches none of them and remains a failure.
  return err.Is(oci::remote::ErrImageNotFound()) ||
         err.As<oci::remote::EntityNotFoundError>() != nullptr || registry::StatusOf(err) == 404;
}

struct TagArtifact {
  std::string heading;
  registry::Reference tag;
  std::vector<ociimage::LayerPtr> layers;
};

// The layers of a set or attachment, none when it is not there.
Result<std::vector<ociimage::LayerPtr>> LayersOf(
    const Result<std::shared_ptr<const ociimage::Image>>& found) {
  if (!found) {
    if (NotFound(found.error())) return std::vector<ociimage::LayerPtr>{};
    return Fail(found.error());
  }
  // A successful lookup may still hold a null pointer. It counts as nothing attached, and this
  // test keeps the next line from dereferencing it.
  if (!*found) return std::vector<ociimage::LayerPtr>{};
  return (*found)->Layers();
}

// Widens the pointer to the image type so that LayersOf can serve signature sets, attestation sets
// and attachments alike. The error is passed on as it is, because NotFound has to recognise it
// afterwards.
template <typename T>
Result<std::shared_ptr<const ociimage::Image>> AsImage(Result<std::shared_ptr<const T>> r) {
  if (!r) return Fail(r.error());
  return std::shared_ptr<const ociimage::Image>(std::move(*r));
}

}  // namespace

Status printLayers(const std::vector<ociimage::LayerPtr>& layers, const Writer& out) {
  for (size_t i = 0; i < layers.size(); ++i) {
    auto digest = layers[i]->Digest();
    // Lines written for earlier layers stay on the output when a later digest fails.
    if (!digest) return Fail(digest.error());
    const char* branch = i + 1 == layers.size() ? "   └──" : "   ├──";
    out(fmt::format("{} 🍒 {}\n", branch, digest->String()));
  }
  return {};
}

Status TreeCmd(const Context& ctx, const options::RegistryOptions& regOpts,
               const std::string& referrers_mode, bool experimental_oci11,
               const std::string& image_ref, const Writer& out) {
  // The same name options go into parsing the image and into the store options, so both follow one
  // plain-HTTP decision.
  const registry::NameOptions names = storeopts::ReferenceNameOptions(regOpts);
  auto ref = registry::ParseReference(image_ref, names);
  if (!ref) return Fail(ref.error());
  auto opts = storeopts::StoreOptions(ctx, regOpts, names);
  if (!opts) return Fail(opts.error());

  out(fmt::format("📦 Supply Chain Security Related artifacts for an image: {}\n", image_ref));

  auto entity = oci::remote::SignedEntity(*ref, *opts);
  if (!entity) return Fail(entity.error());
  auto digest = (*entity)->Digest();
  if (!digest) return Fail(digest.error());
  // Tags and referrers are looked up from the resolved digest rather than from the tag the user
  // typed.
  const registry::Reference digest_ref = registry::DigestReference(ref->repository, *digest);

  // Tag-based artifacts, in a fixed order.
  std::vector<TagArtifact> tagged;
  {
    // The tag serves only as text for the heading; the layers come from the entity. The two other
    // blocks follow the same pattern.
    auto tag = oci::remote::AttestationTag(digest_ref, *opts);
    if (!tag) return Fail(tag.error());
    auto layers = LayersOf(AsImage((*entity)->Attestations()));
    if (!layers) return Fail(layers.error());
    tagged.push_back({"└── 💾 Attestations for an image tag: ", *tag, std::move(*layers)});
  }
  {
    auto tag = oci::remote::SignatureTag(digest_ref, *opts);
    if (!tag) return Fail(tag.error());
    auto layers = LayersOf(AsImage((*entity)->Signatures()));
    if (!layers) return Fail(layers.error());
    tagged.push_back({"└── 🔐 Signatures for an image tag: ", *tag, std::move(*layers)});
  }
  {
    auto tag = oci::remote::SBOMTag(digest_ref, *opts);
    if (!tag) return Fail(tag.error());
    auto layers = LayersOf(AsImage((*entity)->Attachment("sbom")));
    if (!layers) return Fail(layers.error());
    tagged.push_back({"└── 📦 SBOMs for an image tag: ", *tag, std::move(*layers)});
  }
  // A set that exists but has no layers is dropped as well, so it neither gets a heading nor holds
  // back the "nothing found" message.
  std::erase_if(tagged, [](const TagArtifact& a) { return a.layers.empty(); });

  // Referrers, in listing order.
  std::vector<std::pair<OCIRelationsKey, std::vector<ociimage::LayerPtr>>> referrers;
  if (referrers_mode == options::kReferrersModeOCI11 || experimental_oci11) {
    auto index = oci::remote::Referrers(digest_ref, "", *opts);
    if (!index) return Fail(Errorf("getting referrers: {}", index.error()));
    for (const ociimage::Descriptor& d : index->Manifests) {
      // Skipped before any fetch, so a predicate type in the manifest's annotations cannot bring
      // such an entry back.
      if (d.ArtifactType.empty()) continue;
      const registry::Reference artifact = registry::DigestReference(ref->repository, d.Digest);
      auto image = oci::remote::SignedImage(artifact, *opts);
      // The initial failure is a placeholder that both branches replace. Using one variable lets a
      // failed image fetch and a failed manifest read share the report-and-skip path below.
      Result<ociimage::Manifest> manifest = Fail(Error::New("not fetched"));
      if (image) {
        manifest = (*image)->Manifest();
      } else {
        manifest = Fail(image.error());
      }
      if (!manifest) {
        ui::Infof(ctx, "Error fetching artifact {}: {}", artifact.String(),
                  manifest.error().message());
        continue;
      }
      std::string type = d.ArtifactType;
      if (auto pt = manifest->Annotations.find(kPredicateTypeAnnotation);
          pt != manifest->Annotations.end()) {
        type = pt->second;
      }
      // A good manifest implies a good image, so the dereference holds here.
      auto layers = (*image)->Layers();
      if (!layers) {
        ui::Infof(ctx, "Error fetching layers for artifact {}: {}", artifact.String(),
                  layers.error().message());
        continue;
      }
      // Type and digest together form the key. If the listing names an artifact twice under one
      // type, it gets one heading with its layers appended twice. The linear search over a vector
      // keeps listing order.
      auto entry = std::find_if(referrers.begin(), referrers.end(), [&](const auto& e) {
        return e.first.artifactType == type && e.first.artifactDigest.String() == artifact.String();
      });
      if (entry == referrers.end()) {
        referrers.push_back({OCIRelationsKey{type, artifact}, {}});
        // push_back may move the elements and invalidate the iterator, so it is taken afresh.
        entry = std::prev(referrers.end());
      }
      entry->second.insert(entry->second.end(), layers->begin(), layers->end());
    }
  }

  // A referrer without layers still has an entry here and is printed as a heading alone, unlike an
  // empty tag set.
  if (tagged.empty() && referrers.empty()) {
    out(fmt::format(
        "No Supply Chain Security Related Artifacts found for image {},\n start creating one with "
        "simply running$ varnel sign <img>",
        image_ref));
    return {};
  }
  for (const TagArtifact& a : tagged) {
    out(a.heading + a.tag.String() + "\n");
    if (auto st = printLayers(a.layers, out); !st) return st;
  }
  for (const auto& [key, layers] : referrers) {
    out(fmt::format("└── {} {} artifacts via OCI referrer: {}\n", "🔗", key.artifactType,
                    key.artifactDigest.String()));
    if (auto st = printLayers(layers, out); !st) return st;
  }
  return {};
}

}  // namespace varnel::tree
