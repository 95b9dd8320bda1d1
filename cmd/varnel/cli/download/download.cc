/*
 * Looks up what is attached to an image and passes it to a writer. Each command first calls Open,
 * which turns the image name and registry options into a Target used for the lookups that follow.
 * The signature and attestation commands try bundles first and go on to separately stored items
 * when the bundle lookup fails or finds none. The SBOM command goes straight to the entity's
 * attachment. Its notices go through ui and not the writer, so the writer receives only the
 * payload.
 */
#include "cmd/varnel/cli/download/download.h"

#include <fmt/format.h>

#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/ui/messages.h"
#include "pkg/oci/platform/platform.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/varnel/bundle_verify.h"
#include "pkg/varnel/fetch.h"

namespace varnel::download {
namespace {

// The name options are kept beside the parsed reference because the bundle lookup takes them
// again.
struct Target {
  registry::Reference ref;
  registry::NameOptions names;
  std::vector<oci::remote::Option> opts;
};

Result<Target> Open(const Context& ctx, const options::RegistryOptions& regOpts,
                    const std::string& image) {
  Target t;
  t.names = storeopts::ReferenceNameOptions(regOpts);
  auto ref = registry::ParseReference(image, t.names);
  if (!ref) return Fail(ref.error());
  t.ref = *ref;
  auto opts = storeopts::StoreOptions(ctx, regOpts, t.names);
  if (!opts) return Fail(opts.error());
  t.opts = std::move(*opts);
  return t;
}

// The entity of the reference; a digest that is not in the registry still
// has attachments at the tags derived from it. Narrowed to `platform`.
Result<std::shared_ptr<const oci::SignedEntity>> Entity(const Target& t,
                                                        const std::string& platform) {
  auto se = oci::remote::SignedEntity(t.ref, t.opts);
  if (!se) {
    // Only a missing entity named by digest goes on to the fallback. Other errors, and a missing
    // tag, are returned, since without a digest there is nothing to derive attachment tags from.
    if (se.error().As<oci::remote::EntityNotFoundError>() == nullptr || !t.ref.digest) {
      return Fail(se.error());
    }
    se = oci::remote::SignedUnknown(t.ref, t.opts);
  }
  return oci::platform::SignedEntityForPlatform(*se, platform);
}

// T must have a static Describe() whose Marshal turns an item into text; the line end is added
// here.
template <typename T>
Status WriteLines(const std::vector<T>& items, const Writer& out) {
  for (const T& item : items) out(T::Describe().Marshal(item) + "\n");
  return {};
}

}  // namespace

Status SignatureCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                    const std::string& image, const Writer& out) {
  auto t = Open(ctx, regOpts, image);
  if (!t) return Fail(t.error());
  if (auto found = GetBundles(ctx, t->ref, t->opts, t->names);
      found && !found->Bundles.empty()) {
    for (const bundle::Bundle& b : found->Bundles) {
      auto json = b.MarshalJSON();
      if (!json) return Fail(json.error());
      out(*json + "\n");
    }
    return {};
  }
  auto sigs = FetchSignaturesForReference(ctx, t->ref, t->opts);
  if (!sigs) return Fail(sigs.error());
  return WriteLines(*sigs, out);
}

Status AttestationCmd(const Context& ctx, const options::RegistryOptions& regOpts,
                      const options::AttestationDownloadOptions& o, const std::string& image,
                      const Writer& out) {
  // Parsed before Open, so a bad predicate type fails before the image is looked at. An empty
  // string means no filter.
  std::string predicate_type;
  if (!o.PredicateType.empty()) {
    auto parsed = options::ParsePredicateType(o.PredicateType);
    if (!parsed) return Fail(parsed.error());
    predicate_type = *parsed;
  }
  auto t = Open(ctx, regOpts, image);
  if (!t) return Fail(t.error());
  if (auto found = GetBundles(ctx, t->ref, t->opts, t->names);
      found && !found->Bundles.empty()) {
    for (const bundle::Bundle& b : found->Bundles) {
      if (!predicate_type.empty()) {
        auto envelope = b.Envelope();
        // A bundle without a readable envelope or statement cannot be matched to the wanted type,
        // so it is passed over and does not fail the command.
        if (!envelope || !*envelope) continue;
        auto statement = (*envelope)->Statement();
        if (!statement || statement->predicate_type() != predicate_type) continue;
      }
      auto json = b.MarshalJSON();
      if (!json) return Fail(json.error());
      out(*json + "\n");
    }
    // Reached even when the filter passed over every bundle: the command then succeeds without
    // output and does not look at separately stored attestations.
    return {};
  }
  auto se = Entity(*t, o.Platform);
  if (!se) return Fail(se.error());
  auto atts = FetchAttestations(**se, predicate_type);
  if (!atts) return Fail(atts.error());
  return WriteLines(*atts, out);
}

Result<std::vector<std::string>> SBOMCmd(const Context& ctx,
                                         const options::RegistryOptions& regOpts,
                                         const options::SBOMDownloadOptions& o,
                                         const std::string& image, const Writer& out) {
  auto t = Open(ctx, regOpts, image);
  if (!t) return Fail(t.error());
  auto se = Entity(*t, o.Platform);
  if (!se) return Fail(se.error());
  auto file = (*se)->Attachment("sbom");
  if (!file) {
    // Only a missing attachment gets the explanations below; other failures keep their cause in
    // the message.
    if (!file.error().Is(oci::remote::ErrImageNotFound())) {
      return Fail(Errorf("getting sbom attachment: {}", file.error()));
    }
    if (auto index = std::dynamic_pointer_cast<const oci::SignedImageIndex>(*se)) {
      // The platform list only serves the hint. If it cannot be read or is empty, the hint is
      // dropped and the same error is returned.
      if (auto platforms = oci::platform::GetIndexPlatforms(*index);
          platforms && !platforms->entries.empty()) {
        ui::PassThrough(fmt::format(
                   "\nThis multiarch image does not have an SBOM attached at the index "
                   "level.\nTry using --platform with one of the following architectures:\n{}\n\n",
                   platforms->String()));
      }
      return Fail(Error::New("no SBOM found attached to image index"));
    }
    return Fail(Error::New("no sbom attached to reference"));
  }
  auto media_type = (*file)->FileMediaType();
  if (!media_type) return Fail(media_type.error());
  // Reported before the payload is fetched, so this notice can appear even when the command then
  // fails.
  ui::PassThrough(fmt::format("Found SBOM of media type: {}\n", *media_type));
  auto payload = (*file)->Payload();
  if (!payload) return Fail(payload.error());
  out(*payload);
  return std::vector<std::string>{*payload};
}

}  // namespace varnel::download
