#include "cmd/varnel/cli/clean/clean.h"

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

// The references of the image's referrers that clean deletes: the listing
// itself (the index a registry without the referrers API keeps at its
// fallback tag), then every new-format bundle it lists, in listing order.
Result<std::vector<registry::Reference>> BundleReferrers(
    const Context& ctx, const registry::Client& client, const registry::Reference& digest_ref,
    const std::vector<registry::Descriptor>& listed) {
  const registry::Repository& repo = digest_ref.repository;
  std::vector<registry::Reference> out;
  out.push_back(
      registry::DigestReference(repo, registry::Sha256(registry::ReferrersIndexBytes(listed))));
  for (const registry::Descriptor& d : listed) {
    const registry::Reference ref = registry::DigestReference(repo, d.digest);
    auto manifest = client.GetManifest(ctx, ref);
    if (!manifest) {
      // Listed but gone already: nothing left to delete.
      if (registry::StatusOf(manifest.error()) == 404) continue;
      return Fail(manifest.error());
    }
    auto parsed = ociimage::ParseManifest(manifest->bytes);
    if (parsed && parsed->Config.ArtifactType == sign::kBundleMediaType03) out.push_back(ref);
  }
  return out;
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
  auto referrers = BundleReferrers(remote.Ctx, *remote.Client, *digest_ref, *listed);
  if (!referrers) return Fail(referrers.error());

  std::vector<registry::Reference> chosen;
  if (clean_type == "signature") {
    chosen = {*sig_tag};
  } else if (clean_type == "attestation") {
    chosen = {*att_tag};
  } else if (clean_type == "sbom") {
    chosen = {*sbom_tag};
  } else if (clean_type == "referrer") {
    chosen = *referrers;
  } else {
    chosen = {*sig_tag, *att_tag, *sbom_tag};
    chosen.insert(chosen.end(), referrers->begin(), referrers->end());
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
  if (!failed.empty()) {
    return Fail(Errorf("failed to delete {} of {} references: {}", failed.size(), chosen.size(),
                       fmt::join(failed, ", ")));
  }
  return {};
}

}  // namespace varnel::clean
