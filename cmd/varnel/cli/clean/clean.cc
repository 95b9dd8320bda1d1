#include "cmd/varnel/cli/clean/clean.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/ranges.h>

#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/ociimage/manifest.h"
#include "internal/ui/messages.h"
#include "internal/ui/prompt.h"
#include "trust/pkg/sign/sign.h"

namespace varnel::clean {
namespace {

std::string_view WarningFor(std::string_view clean_type) {
  if (clean_type == "signature") return "this will remove all signatures from the image";
  if (clean_type == "attestation") return "this will remove all attestations from the image";
  if (clean_type == "sbom") return "this will remove all SBOMs from the image";
  if (clean_type == "referrer") {
    return "this will remove all referrer attestations and/or signatures from the image";
  }
  return "this will remove all signatures, SBOMs and attestations from the image";
}

// What clean does with the image's referrers: the new-format bundles it
// deletes, and the listed referrers it keeps.
struct ReferrerPlan {
  // The listing itself (the index a registry without the referrers API
  // keeps at its fallback tag) when nothing else would stay in it, then
  // every bundle, in listing order.
  std::vector<registry::Reference> deleted;
  // Referrers of other artifact types that are still there.
  std::vector<registry::Descriptor> kept;
  // Whether the listing names something that is gone or about to go.
  bool stale = false;
};

Result<ReferrerPlan> PlanReferrers(const Context& ctx, const registry::Client& client,
                                   const registry::Reference& digest_ref,
                                   const std::vector<registry::Descriptor>& listed) {
  const registry::Repository& repo = digest_ref.repository;
  ReferrerPlan plan;
  std::vector<registry::Reference> bundles;
  for (const registry::Descriptor& d : listed) {
    const registry::Reference ref = registry::DigestReference(repo, d.digest);
    auto manifest = client.GetManifest(ctx, ref);
    if (!manifest) {
      // Listed but gone already: nothing left to delete.
      if (registry::StatusOf(manifest.error()) != 404) return Fail(manifest.error());
      plan.stale = true;
      continue;
    }
    auto parsed = ociimage::ParseManifest(manifest->bytes);
    if (parsed && parsed->Config.ArtifactType == sign::kBundleMediaType03) {
      bundles.push_back(ref);
      plan.stale = true;
    } else {
      plan.kept.push_back(d);
    }
  }
  // Deleting a listing that names other artifacts would leave those
  // unreachable; it is rewritten after the bundles went instead.
  if (plan.kept.empty()) {
    plan.deleted.push_back(
        registry::DigestReference(repo, registry::Sha256(registry::ReferrersIndexBytes(listed))));
  }
  plan.deleted.insert(plan.deleted.end(), bundles.begin(), bundles.end());
  return plan;
}

// On a registry without the referrers API, the listing at the fallback tag
// is replaced by one of the referrers that stay, provided it still lists
// what was read before (another writer may have changed it meanwhile).
Status RewriteListing(const Context& ctx, const registry::Client& client,
                      const registry::Reference& digest_ref,
                      const std::vector<registry::Descriptor>& listed,
                      const std::vector<registry::Descriptor>& stay) {
  const registry::Reference tag =
      registry::TagReference(digest_ref.repository, "sha256-" + digest_ref.digest->hex);
  auto current = client.GetManifest(ctx, tag);
  if (!current) {
    // No fallback listing: the registry keeps its own.
    if (registry::StatusOf(current.error()) == 404) return {};
    return Fail(current.error());
  }
  if (current->media_type != registry::kOciIndex) return {};
  auto index = ociimage::ParseIndexManifest(current->bytes);
  if (!index || index->Manifests.size() != listed.size()) return {};
  for (size_t i = 0; i < listed.size(); ++i) {
    if (index->Manifests[i].Digest != listed[i].digest) return {};
  }
  auto put = client.PutManifest(ctx, tag, registry::ReferrersIndexBytes(stay), registry::kOciIndex);
  if (!put) return Fail(put.error());
  return {};
}

}  // namespace

Status deleteByDigest(const registry::Reference& tag, const oci::remote::RemoteOptions& remote) {
  auto digest_tag = oci::remote::DockerContentDigest(tag, {oci::remote::WithRemoteOptions(remote)});
  if (!digest_tag) return Fail(digest_tag.error());
  return remote.Client->Delete(remote.Ctx, *digest_tag);
}

Status CleanCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                const std::string& clean_type, const std::string& image_ref, bool force) {
  if (!force) {
    ui::Warnf(ctx, "{}", WarningFor(clean_type));
    if (auto st = ui::ConfirmContinue(ctx); !st) return st;
  }

  const registry::NameOptions names = storeopts::ReferenceNameOptions(regOpts);
  auto ref = registry::ParseReference(image_ref, names);
  if (!ref) return Fail(ref.error());
  // The storage options place the tags where signing put them (tag prefix,
  // VARNEL_REPOSITORY); their client does the deleting.
  auto opts = storeopts::StoreOptions(ctx, regOpts, names);
  if (!opts) return Fail(opts.error());
  const oci::remote::RemoteOptions remote = oci::remote::MakeOptions(ref->repository, *opts).ROpt;

  // One digest for every tag, so that a tag moving meanwhile cannot mix
  // two images' artifacts.
  auto digest_ref = oci::remote::ResolveDigest(*ref, *opts);
  if (!digest_ref) return Fail(Errorf("resolving digest: {}", digest_ref.error()));
  auto sig_tag = oci::remote::SignatureTag(*digest_ref, *opts);
  if (!sig_tag) return Fail(sig_tag.error());
  auto att_tag = oci::remote::AttestationTag(*digest_ref, *opts);
  if (!att_tag) return Fail(att_tag.error());
  auto sbom_tag = oci::remote::SBOMTag(*digest_ref, *opts);
  if (!sbom_tag) return Fail(sbom_tag.error());

  auto listed = remote.Client->Referrers(remote.Ctx, *digest_ref);
  if (!listed) return Fail(listed.error());
  auto referrers = PlanReferrers(remote.Ctx, *remote.Client, *digest_ref, *listed);
  if (!referrers) return Fail(referrers.error());

  std::vector<registry::Reference> chosen;
  if (clean_type == "signature") {
    chosen = {*sig_tag};
  } else if (clean_type == "attestation") {
    chosen = {*att_tag};
  } else if (clean_type == "sbom") {
    chosen = {*sbom_tag};
  } else if (clean_type == "referrer") {
    chosen = referrers->deleted;
  } else {
    chosen = {*sig_tag, *att_tag, *sbom_tag};
    chosen.insert(chosen.end(), referrers->deleted.begin(), referrers->deleted.end());
  }
  if ((clean_type == "signature" || clean_type == "attestation") && !listed->empty()) {
    ui::Warnf(ctx, "image has referrers, consider using --referrer");
  }

  std::vector<std::string> failed;
  for (const registry::Reference& r : chosen) {
    auto deleted = remote.Client->Delete(remote.Ctx, r);
    if (deleted) {
      ui::Infof(ctx, "Removed {} from {}", r.String(), image_ref);
      continue;
    }
    const int status = registry::StatusOf(deleted.error());
    if (status == 404) continue;  // already gone
    if (status == 400 && !r.IsDigest()) {
      // The registry deletes by digest only.
      auto by_digest = deleteByDigest(r, remote);
      if (by_digest) {
        ui::Infof(ctx, "Removed {} from {}", r.String(), image_ref);
      } else if (registry::StatusOf(by_digest.error()) != 404) {
        ui::Infof(ctx, "could not delete {} by digest from {}:\n{}", r.String(), image_ref,
                  by_digest.error().message());
        failed.push_back(r.String());
      }
      continue;
    }
    if (status != 400) {
      ui::Infof(ctx, "could not delete {} from {}:\n{}", r.String(), image_ref,
                deleted.error().message());
    }
    failed.push_back(r.String());
  }
  // The referrers that stay: those clean keeps, and bundles it could not
  // delete.
  std::optional<Error> listing_failed;
  const bool referrers_cleaned = clean_type == "referrer" || clean_type == "all";
  if (referrers_cleaned && !referrers->kept.empty() && referrers->stale) {
    std::vector<registry::Descriptor> stay;
    for (const registry::Descriptor& d : *listed) {
      const std::string ref = registry::DigestReference(digest_ref->repository, d.digest).String();
      const bool kept =
          std::any_of(referrers->kept.begin(), referrers->kept.end(),
                      [&](const registry::Descriptor& k) { return k.digest == d.digest; });
      if (kept || std::find(failed.begin(), failed.end(), ref) != failed.end()) stay.push_back(d);
    }
    if (auto st = RewriteListing(remote.Ctx, *remote.Client, *digest_ref, *listed, stay); !st) {
      ui::Infof(ctx, "could not update the referrers listing of {}:\n{}", image_ref,
                st.error().message());
      listing_failed = st.error();
    }
  }
  if (!failed.empty()) {
    return Fail(Errorf("failed to delete {} of {} references: {}", failed.size(), chosen.size(),
                       fmt::join(failed, ", ")));
  }
  if (listing_failed) {
    return Fail(Errorf("updating the referrers listing of {}: {}", image_ref, *listing_failed));
  }
  return {};
}

}  // namespace varnel::clean
