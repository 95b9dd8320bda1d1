/*
 * Reads and writes images, indexes and what is attached to them in a registry. Public calls turn
 * their option list into an Options, fetch a manifest, check its media type and wrap it in an
 * entity; the entity then finds its signatures, attestations and attachments by a tag made from
 * its digest, or, for attachments, through the referrers listing first. Writes go the other way:
 * blobs are pushed before the manifest that names them, and the manifest is stored under a
 * digest-derived tag or under its own digest.
 */
#include "pkg/oci/remote/remote.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "internal/base/rfc3339.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/ociimage/upload.h"
#include "internal/ociimage/image.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/file.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/internal/signature/layer.h"
#include "pkg/varnel/env/env.h"

namespace varnel::oci::remote {
namespace {

// Stops before the version, so bundle layers of different versions pass this test; Bundle() checks
// the version separately once the content is parsed.
constexpr std::string_view kBundleMediaTypePrefix = "application/vnd.dev.bramwick.bundle";

// The client is null when the default one could not be built or when the caller's remote options
// carry none. Going through here turns that into an error instead of a null dereference in the
// calls below.
Result<std::shared_ptr<const registry::Client>> ClientOf(const Options& o) {
  if (!o.ROpt.Client) return Fail(Error::New("no registry client"));
  return o.ROpt.Client;
}

// Starts from the raw JSON when there is some, then lays the client's own fields over it. The
// order matters: assigning the parsed descriptor last would overwrite the fields the client
// answered with. Without raw JSON the result has just the five fields set below and no platform.
Result<ociimage::Descriptor> FromRegistry(const registry::Descriptor& d) {
  ociimage::Descriptor out;
  if (!d.raw_json.empty()) {
    // Keeps what the client does not model (the platform).
    auto parsed = ociimage::Descriptor::Describe().Unmarshal(d.raw_json);
    if (!parsed) return Fail(Errorf("reading descriptor: {}", parsed.error()));
    out = std::move(*parsed);
  }
  out.MediaType = d.media_type;
  out.Digest = d.digest;
  out.Size = d.size;
  out.ArtifactType = d.artifact_type;
  out.Annotations = d.annotations;
  return out;
}

// An image as the registry holds it: the manifest as served; the config
// and layers fetched when asked for, each checked against its descriptor.
class registryImage final : public ociimage::ManifestImage {
 public:
  registryImage(Options opt, registry::Repository repo, std::string raw)
      : opt_(std::move(opt)), repo_(std::move(repo)), raw_(std::move(raw)) {}

  Result<std::string> RawManifest() const override { return raw_; }
  // Fetches the config anew on each call, since nothing is kept here. The manifest has to parse
  // first because it holds the config's descriptor, and the read is bounded by the same limit as a
  // manifest.
  Result<std::string> RawConfigFile() const override {
    auto m = Manifest();
    if (!m) return Fail(m.error());
    auto client = ClientOf(opt_);
    if (!client) return Fail(client.error());
    return (*client)->GetBlobBytes(opt_.ROpt.Ctx, repo_, ociimage::RegistryDescriptorOf(m->Config),
                                   ociimage::kMaxManifestSize);
  }

 protected:
  // Builds a layer without fetching it: the opener runs when the layer's content is asked for, and
  // a registry error shows up then and not here.
  Result<ociimage::LayerPtr> LayerFor(const ociimage::Descriptor& desc,
                                      const std::optional<ociimage::Hash>& diff_id) const override {
    auto client = ClientOf(opt_);
    if (!client) return Fail(client.error());
    // The size becomes an unsigned limit in the opener. A size of -1 would turn into
    // 18446744073709551615 there, which is no limit at all, so negative sizes are refused first.
    if (desc.Size < 0) return Fail(Errorf("layer {}: negative size", desc.Digest.String()));
    // Captures copies of the client pointer, context, repository and descriptor, not `this`, so
    // that the layer can be opened after the image object is gone.
    ociimage::BlobOpener open = [client = *client, ctx = opt_.ROpt.Ctx, repo = repo_,
                                 blob = ociimage::RegistryDescriptorOf(desc)]() -> Result<std::unique_ptr<Reader>> {
      auto bytes = client->GetBlobBytes(ctx, repo, blob, static_cast<uint64_t>(blob.size));
      if (!bytes) return Fail(bytes.error());
      // The reader takes over the bytes, because the local that holds them ends with this call.
      return std::unique_ptr<Reader>(
          std::make_unique<StringReader>(StringReader::Owning(std::move(*bytes))));
    };
    return ociimage::LayerFromStream(std::move(open), desc, diff_id);
  }

 private:
  Options opt_;
  registry::Repository repo_;
  std::string raw_;
};

// An index as the registry holds it. The base class works from the raw manifest; the children are
// fetched by digest from the same repository, with the same options, when asked for.
class registryIndex final : public ociimage::ManifestIndex {
 public:
  registryIndex(Options opt, registry::Repository repo, std::string raw, std::string media_type)
      : ManifestIndex(std::move(raw)),
        opt_(std::move(opt)),
        repo_(std::move(repo)),
        media_type_(std::move(media_type)) {}

  // The type the registry served it as.
  Result<std::string> MediaType() const override { return media_type_; }
  // Declared here and defined after FetchImage and FetchIndex, because FetchIndex itself creates a
  // registryIndex.
  Result<ociimage::ImagePtr> Image(const ociimage::Hash& digest) const override;
  Result<ociimage::IndexPtr> ImageIndex(const ociimage::Hash& digest) const override;

 private:
  Options opt_;
  registry::Repository repo_;
  std::string media_type_;
};

Result<registry::Manifest> Get(const Options& o, const registry::Reference& ref) {
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  return (*client)->GetManifest(o.ROpt.Ctx, ref);
}

// Refuses a manifest of another kind before wrapping it. A reference to an index therefore fails
// here with its media type in the message, and no child is picked from it.
Result<ociimage::ImagePtr> FetchImage(const Options& o, const registry::Reference& ref) {
  auto m = Get(o, ref);
  if (!m) return Fail(m.error());
  if (!ociimage::IsImageMediaType(m->media_type)) {
    return Fail(Errorf("{} is not an image: media type {}", ref.String(), m->media_type));
  }
  return ociimage::ImagePtr(
      std::make_shared<const registryImage>(o, ref.repository, std::move(m->bytes)));
}

Result<ociimage::IndexPtr> FetchIndex(const Options& o, const registry::Reference& ref) {
  auto m = Get(o, ref);
  if (!m) return Fail(m.error());
  if (!ociimage::IsIndexMediaType(m->media_type)) {
    return Fail(Errorf("{} is not an index: media type {}", ref.String(), m->media_type));
  }
  return ociimage::IndexPtr(std::make_shared<const registryIndex>(
      o, ref.repository, std::move(m->bytes), std::move(m->media_type)));
}

Result<ociimage::ImagePtr> registryIndex::Image(const ociimage::Hash& digest) const {
  return FetchImage(opt_, registry::DigestReference(repo_, digest));
}

Result<ociimage::IndexPtr> registryIndex::ImageIndex(const ociimage::Hash& digest) const {
  return FetchIndex(opt_, registry::DigestReference(repo_, digest));
}

// ---------------------------------------------------------------- entities

Result<SignaturesPtr> signatures(const oci::SignedEntity& e, const Options& o);
// The entity classes below call these from their inline methods, so the declarations have to come
// first; the definitions follow the classes.
Result<SignaturesPtr> attestations(const oci::SignedEntity& e, const Options& o);
Result<FilePtr> attachment(const oci::SignedEntity& e, const std::string& name, const Options& o);

// Adds the attached material to an image. Content calls go to the wrapped image, while the three
// overrides use opt_ to look in the target repository under this image's digest. Nothing is
// fetched for them until they are called, and nothing is cached here, so each call asks the
// registry again.
class image final : public ForwardImage<oci::SignedImage> {
 public:
  image(ociimage::ImagePtr img, Options opt) : ForwardImage(std::move(img)), opt_(std::move(opt)) {}
  Result<SignaturesPtr> Signatures() const override { return signatures(*this, opt_); }
  Result<SignaturesPtr> Attestations() const override { return attestations(*this, opt_); }
  Result<FilePtr> Attachment(const std::string& name) const override {
    return attachment(*this, name, opt_);
  }

 private:
  Options opt_;
};

class index final : public ForwardIndex<oci::SignedImageIndex> {
 public:
  index(ociimage::IndexPtr idx, std::optional<registry::Reference> ref, Options opt)
      : ForwardIndex(std::move(idx)), ref_(std::move(ref)), opt_(std::move(opt)) {}
  Result<SignaturesPtr> Signatures() const override { return signatures(*this, opt_); }
  Result<SignaturesPtr> Attestations() const override { return attestations(*this, opt_); }
  Result<FilePtr> Attachment(const std::string& name) const override {
    return attachment(*this, name, opt_);
  }
  // The child gets the index's options, so its signatures are looked up in the same target
  // repository, under the child's own digest and not the index's.
  Result<SignedImagePtr> SignedImage(const ociimage::Hash& h) const override {
    auto img = Image(h);
    if (!img) return Fail(img.error());
    return SignedImagePtr(std::make_shared<const image>(std::move(*img), opt_));
  }
  Result<SignedImageIndexPtr> SignedIndex(const ociimage::Hash& h) const override {
    auto idx = ImageIndex(h);
    if (!idx) return Fail(idx.error());
    return SignedImageIndexPtr(std::make_shared<const index>(std::move(*idx), std::nullopt, opt_));
  }

 private:
  std::optional<registry::Reference> ref_;
  Options opt_;
};

// An entity known by reference alone: no manifest is read, so its kind stays open and it may not
// even exist. The lookups work from the digest in the reference; with a tag reference Digest()
// fails, and the three lookups fail with it.
class unknown final : public oci::SignedEntity {
 public:
  unknown(registry::Reference digest, Options opt)
      : digest_(std::move(digest)), opt_(std::move(opt)) {}
  Result<SignaturesPtr> Signatures() const override { return signatures(*this, opt_); }
  Result<SignaturesPtr> Attestations() const override { return attestations(*this, opt_); }
  Result<FilePtr> Attachment(const std::string& name) const override {
    return attachment(*this, name, opt_);
  }
  Result<ociimage::Hash> Digest() const override {
    if (!digest_.digest) return Fail(Errorf("{} is not a digest reference", digest_.String()));
    return *digest_.digest;
  }

 private:
  registry::Reference digest_;
  Options opt_;
};

class sigs final : public ForwardImage<oci::Signatures> {
 public:
  using ForwardImage::ForwardImage;
  Result<std::vector<SignaturePtr>> Get() const override { return signature::List(*image()); }
};

// Names the tag that holds something attached to `e`. With no prefix and the suffix "sig", an
// entity sha256:ab12 gives the tag sha256-ab12.sig in the target repository, which may differ from
// the repository the entity came from.
Result<registry::Reference> TagFor(const oci::SignedEntity& e, const Options& o,
                                   std::string_view suffix) {
  auto d = e.Digest();
  if (!d) return Fail(d.error());
  return registry::TagReference(o.TargetRepository,
                                NormalizeWithSeparator(*d, o.TagPrefix, suffix, "-"));
}

// Hands on the caller's option list and not `o`, because remote::Signatures builds its own Options
// from it. The tag is already in the target repository, so the second build starts from there and
// applies the same options again.
Result<SignaturesPtr> signatures(const oci::SignedEntity& e, const Options& o) {
  auto tag = TagFor(e, o, o.SignatureSuffix);
  if (!tag) return Fail(tag.error());
  return remote::Signatures(*tag, o.OriginalOptions);
}

Result<SignaturesPtr> attestations(const oci::SignedEntity& e, const Options& o) {
  auto tag = TagFor(e, o, o.AttestationSuffix);
  if (!tag) return Fail(tag.error());
  return remote::Signatures(*tag, o.OriginalOptions);
}

// Turns an attachment image into a file. The image must have one layer; none or several is an
// error, since there would be no telling which one is the payload.
Result<FilePtr> OneLayerFile(SignedImagePtr img) {
  auto layers = img->Layers();
  if (!layers) return Fail(layers.error());
  if (layers->size() != 1) {
    return Fail(Errorf("expected exactly one layer in attachment, got {}", layers->size()));
  }
  auto layer = (*layers)[0];
  // An attachment's payload is its layer as stored, never decompressed.
  return NewLayerFile(std::move(img), std::move(layer), FilePayload::kStored);
}

// Finds an attachment through the referrers of the entity's digest, filtered by the artifact type
// made from `name`. An empty listing is an error, which sends attachment() on to the tag.
Result<FilePtr> attachmentExperimentalOCI(const oci::SignedEntity& e, const std::string& name,
                                          const Options& o) {
  auto d = e.Digest();
  if (!d) return Fail(d.error());
  std::string type = ArtifactType(name);
  auto listing =
      Referrers(registry::DigestReference(o.TargetRepository, *d), type, o.OriginalOptions);
  if (!listing) return Fail(listing.error());
  if (listing->Manifests.empty()) {
    return Fail(Errorf("unable to locate reference with artifactType {}", type));
  }
  // Several matches are not an error: the warning goes to standard output, and the last one in the
  // order of the listing is used. No dates are compared.
  if (listing->Manifests.size() > 1) {
    fmt::print(stdout, "WARNING: there were a total of {} references with artifactType {}\n",
               listing->Manifests.size(), type);
    std::fflush(stdout);
  }
  const auto& last = listing->Manifests.back();
  auto img = remote::SignedImage(registry::DigestReference(o.TargetRepository, last.Digest),
                                 o.OriginalOptions);
  if (!img) return Fail(img.error());
  return OneLayerFile(std::move(*img));
}

// Tries the referrers first, then the tag with `name` as its suffix. Whatever went wrong in the
// first step, a failed request as much as an empty listing, leads to the second, and its error is
// dropped; the caller sees the error of the tag lookup.
Result<FilePtr> attachment(const oci::SignedEntity& e, const std::string& name, const Options& o) {
  if (auto f = attachmentExperimentalOCI(e, name, o); f) return f;
  auto tag = TagFor(e, o, name);
  if (!tag) return Fail(tag.error());
  auto img = remote::SignedImage(*tag, o.OriginalOptions);
  if (!img) return Fail(img.error());
  return OneLayerFile(std::move(*img));
}

// A digest reference answers from itself without a request, so nothing shows that the manifest
// exists. A tag costs a HEAD.
Result<ociimage::Hash> DigestOf(const registry::Reference& ref, const Options& o) {
  if (ref.digest) return *ref.digest;
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  auto head = (*client)->Head(o.ROpt.Ctx, ref);
  if (!head) return Fail(head.error());
  return head->digest;
}

// The digest is looked up where `ref` points, but the tag is made in the target repository; the
// two differ when signatures are kept apart from their images.
Result<registry::Reference> suffixTag(const registry::Reference& ref, std::string_view suffix,
                                      std::string_view separator, const Options& o) {
  auto d = DigestOf(ref, o);
  if (!d) return Fail(d.error());
  return registry::TagReference(o.TargetRepository,
                                NormalizeWithSeparator(*d, o.TagPrefix, suffix, separator));
}

}  // namespace

RemoteOptions DefaultRemoteOptions() {
  // Built once, on first use, and copied out on later calls, so callers share one client. If the
  // client cannot be built the error is not kept: Client stays null and the first request reports
  // "no registry client".
  static const RemoteOptions defaults = [] {
    RemoteOptions r;
    registry::ClientOptions co;
    co.keychain = registry::DefaultKeychain();
    if (auto c = registry::Client::New(std::move(co)); c) r.Client = std::move(*c);
    return r;
  }();
  return defaults;
}

// This option and the three below copy their value when applied instead of moving it out. One list
// is applied several times, once for the first call and again for each lookup an entity makes, so
// a moved-out value would be lost after the first use.
Option WithPrefix(std::string prefix) {
  return [p = std::move(prefix)](Options& o) { o.TagPrefix = p; };
}
Option WithTargetRepository(registry::Repository repository) {
  return [r = std::move(repository)](Options& o) { o.TargetRepository = r; };
}
Option WithRemoteOptions(RemoteOptions options) {
  return [r = std::move(options)](Options& o) { o.ROpt = r; };
}
Option WithNameOptions(registry::NameOptions options) {
  return [n = std::move(options)](Options& o) { o.NameOpts = n; };
}

// Fills in the defaults first and then runs the options in order, so an option overrides a default
// and a later option overrides an earlier one. OriginalOptions keeps the list itself, which is
// what lets the entities repeat the setup for another reference.
Options MakeOptions(const registry::Repository& repository, const std::vector<Option>& opts) {
  Options o;
  o.TargetRepository = repository;
  o.ROpt = DefaultRemoteOptions();
  o.OriginalOptions = opts;
  for (const auto& opt : opts) opt(o);
  return o;
}

// ArtifactType("sig") gives application/vnd.dev.varnel.artifact.sig.v1+json. Writers and the
// referrers lookup both go through here, so a change to the format hides what was stored under the
// old one.
std::string ArtifactType(std::string_view name) {
  return fmt::format("application/vnd.dev.varnel.artifact.{}.v1+json", name);
}

const Error& ErrImageNotFound() {
  static const Error e = Error::Sentinel("image not found in registry");
  return e;
}

// For the digest sha256:ab12, the separator "-" and the suffix "att" give sha256-ab12.att, and a
// prefix "p-" makes that p-sha256-ab12.att. An empty suffix also drops the dot, so ":" with no
// suffix gives sha256:ab12.
std::string NormalizeWithSeparator(const ociimage::Hash& digest, std::string_view prefix,
                                   std::string_view suffix, std::string_view separator) {
  std::string out = fmt::format("{}{}{}{}", prefix, digest.algorithm, separator, digest.hex);
  if (!suffix.empty()) fmt::format_to(std::back_inserter(out), ".{}", suffix);
  return out;
}

Result<registry::Reference> SignatureTag(const registry::Reference& ref,
                                         const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  return suffixTag(ref, o.SignatureSuffix, "-", o);
}

Result<registry::Reference> AttestationTag(const registry::Reference& ref,
                                           const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  return suffixTag(ref, o.AttestationSuffix, "-", o);
}

Result<registry::Reference> SBOMTag(const registry::Reference& ref,
                                    const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  return suffixTag(ref, o.SBOMSuffix, "-", o);
}

Result<registry::Reference> DigestTag(const registry::Reference& ref,
                                      const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  return suffixTag(ref, "", ":", o);
}

// Sends a HEAD even when the reference already has a digest, unlike DigestTag, so the answer is
// the digest the registry reports and a missing manifest is an error.
Result<registry::Reference> DockerContentDigest(const registry::Reference& tag,
                                                const std::vector<Option>& opts) {
  auto o = MakeOptions(tag.repository, opts);
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  auto head = (*client)->Head(o.ROpt.Ctx, tag);
  if (!head) return Fail(head.error());
  return registry::TagReference(o.TargetRepository,
                                NormalizeWithSeparator(head->digest, o.TagPrefix, "", ":"));
}

// A digest reference comes back unchanged, before options are built or a client is needed.
// Otherwise the result stays in the reference's own repository and the target repository is not
// used.
Result<registry::Reference> ResolveDigest(const registry::Reference& ref,
                                          const std::vector<Option>& opts) {
  if (ref.digest) return ref;
  auto o = MakeOptions(ref.repository, opts);
  auto d = DigestOf(ref, o);
  if (!d) return Fail(d.error());
  return registry::DigestReference(ref.repository, *d);
}

Result<std::shared_ptr<const oci::SignedEntity>> SignedEntity(const registry::Reference& ref,
                                                              const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  auto m = Get(o, ref);
  if (!m) {
    if (registry::StatusOf(m.error()) == 404) {
      // The 404 becomes a typed error that callers can pick out, with the registry's error kept as
      // its cause. Other failures pass unchanged, so an outage does not read as a missing entity.
      return Fail(
          Error::Typed(fmt::format("entity not found in registry, error: {}", m.error().message()),
                       std::make_shared<EntityNotFoundError>(), {m.error()}));
    }
    return Fail(m.error());
  }
  // One fetched manifest serves both branches: its media type decides the wrapper, and the bytes
  // already read are moved in without a second request.
  if (ociimage::IsImageMediaType(m->media_type)) {
    ociimage::ImagePtr img =
        std::make_shared<const registryImage>(o, ref.repository, std::move(m->bytes));
    return std::shared_ptr<const oci::SignedEntity>(std::make_shared<const image>(img, o));
  }
  if (ociimage::IsIndexMediaType(m->media_type)) {
    // Uses the digest the registry answered with, so the reference stays fixed to these bytes if
    // the tag moves later.
    registry::Reference at = registry::DigestReference(ref.repository, m->digest);
    ociimage::IndexPtr idx = std::make_shared<const registryIndex>(
        o, ref.repository, std::move(m->bytes), m->media_type);
    return std::shared_ptr<const oci::SignedEntity>(std::make_shared<const index>(idx, at, o));
  }
  return Fail(Errorf("unknown mime type: {}", m->media_type));
}

// A 404 is replaced by the shared ErrImageNotFound() value and loses the registry's own text;
// other errors pass through as they are.
Result<SignedImagePtr> SignedImage(const registry::Reference& ref,
                                   const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  auto img = FetchImage(o, ref);
  if (!img) {
    if (registry::StatusOf(img.error()) == 404) return Fail(ErrImageNotFound());
    return Fail(img.error());
  }
  return SignedImagePtr(std::make_shared<const image>(std::move(*img), o));
}

Result<SignedImageIndexPtr> SignedImageIndex(const registry::Reference& ref,
                                             const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  auto idx = FetchIndex(o, ref);
  if (!idx) {
    if (registry::StatusOf(idx.error()) == 404) {
      return Fail(Error::New("index not found in registry"));
    }
    return Fail(idx.error());
  }
  return SignedImageIndexPtr(std::make_shared<const index>(std::move(*idx), ref, o));
}

std::shared_ptr<const oci::SignedEntity> SignedUnknown(const registry::Reference& digest_ref,
                                                       const std::vector<Option>& opts) {
  return std::make_shared<const unknown>(digest_ref, MakeOptions(digest_ref.repository, opts));
}

// Reads the signature set stored as an image at `ref`. It serves attestations too, which are
// stored in the same way under another tag.
Result<SignaturesPtr> Signatures(const registry::Reference& ref, const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  auto img = FetchImage(o, ref);
  if (!img) {
    // A 404 from the registry means that nothing was attached, so the answer is an empty set and
    // not an error. Other failures must stay errors: taken as an empty set, a refused or broken
    // request would look like an unsigned image.
    if (img.error().As<registry::TransportError>() != nullptr) {
      if (registry::StatusOf(img.error()) == 404) return empty::Signatures();
    }
    return Fail(img.error());
  }
  return SignaturesPtr(std::make_shared<const sigs>(std::move(*img)));
}

Result<ociimage::IndexManifest> Referrers(const registry::Reference& digest_ref,
                                          std::string_view artifact_type,
                                          const std::vector<Option>& opts) {
  // The empty repository is enough, since the query goes to digest_ref's repository and the target
  // repository is not used in this call.
  auto o = MakeOptions(registry::Repository{}, opts);
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  registry::ReferrersOptions ro;
  ro.artifact_type = std::string(artifact_type);
  auto list = (*client)->Referrers(o.ROpt.Ctx, digest_ref, ro);
  if (!list) return Fail(list.error());
  ociimage::IndexManifest out;
  out.MediaType = ociimage::kOCIImageIndex;
  // One descriptor that cannot be read fails the whole listing, so callers do not mistake a
  // partial list for a full one.
  for (const auto& d : *list) {
    auto desc = FromRegistry(d);
    if (!desc) return Fail(desc.error());
    out.Manifests.push_back(std::move(*desc));
  }
  return out;
}

// Reads a bundle stored as the single layer of an image. The checks run from cheap to costly:
// layer count, then the layer's media type, and after that the content is read, parsed and held to
// at least version v0.3.
Result<bundle::Bundle> Bundle(const registry::Reference& ref, const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  auto img = FetchImage(o, ref);
  if (!img) return Fail(img.error());
  auto layers = (*img)->Layers();
  if (!layers) return Fail(layers.error());
  if (layers->size() != 1) return Fail(Error::New("expected exactly one layer"));
  auto mt = (*layers)[0]->MediaType();
  if (!mt) return Fail(mt.error());
  if (!mt->starts_with(kBundleMediaTypePrefix)) return Fail(Error::New("expected bundle layer"));
  auto r = (*layers)[0]->Uncompressed();
  if (!r) return Fail(r.error());
  auto content = ReadAll(**r);
  if (!content) return Fail(content.error());
  bundle::Bundle b;
  if (auto st = b.UnmarshalJSON(*content); !st) return Fail(st.error());
  if (!b.MinVersion("v0.3")) return Fail(Error::New("bundle version too old"));
  return b;
}

// An unset or empty variable answers an empty repository and not an error, so the caller has to
// tell that apart from a repository that was named.
Result<registry::Repository> GetEnvTargetRepository() {
  std::string value = env::Getenv(env::Variable("VARNEL_REPOSITORY"));
  if (value.empty()) return registry::Repository{};
  auto repo = registry::ParseRepository(value);
  if (!repo) return Fail(Errorf("parsing $VARNEL_REPOSITORY: {}", repo.error()));
  return repo;
}

// ---------------------------------------------------------------- writes

namespace {

constexpr char kEmptyConfigMediaType[] = "application/vnd.oci.empty.v1+json";
constexpr char kOCIConfigMediaType[] = "application/vnd.oci.image.config.v1+json";
constexpr char kBundleAnnotationContent[] = "dev.bramwick.bundle.content";
constexpr char kBundleAnnotationPredicateType[] = "dev.bramwick.bundle.predicateType";
constexpr char kCreatedAnnotation[] = "org.opencontainers.image.created";
constexpr char kEmptyConfig[] = "{}";
constexpr char kBundleMediaType[] = "application/vnd.dev.bramwick.bundle.v0.3+json";

// An index with every image and index it names.
Result<registry::ManifestUpload> IndexUpload(const ociimage::Index& idx) {
  // Keeps the manifest as raw bytes, because writing the parsed form again could change them and
  // with them the digest. The call repeats itself for nested indexes and gathers the children in
  // manifest order; one child that cannot be read fails the upload before anything is pushed.
  registry::ManifestUpload up;
  auto raw = idx.RawManifest();
  if (!raw) return Fail(raw.error());
  auto mt = idx.MediaType();
  if (!mt) return Fail(mt.error());
  auto m = idx.IndexManifest();
  if (!m) return Fail(m.error());
  up.bytes = std::move(*raw);
  up.media_type = std::move(*mt);
  for (const auto& d : m->Manifests) {
    Result<registry::ManifestUpload> child = registry::ManifestUpload{};
    // The descriptor's media type decides how a child is read. What is not an index type is
    // treated as an image, and a child that is neither fails there.
    if (ociimage::IsIndexMediaType(d.MediaType)) {
      auto c = idx.ImageIndex(d.Digest);
      if (!c) return Fail(c.error());
      child = IndexUpload(**c);
    } else {
      auto c = idx.Image(d.Digest);
      if (!c) return Fail(c.error());
      child = ociimage::ManifestUploadOf(**c);
    }
    if (!child) return Fail(child.error());
    up.children.push_back(std::move(*child));
  }
  return up;
}

Status WriteImage(const Options& o, const registry::Reference& ref, const ociimage::Image& img) {
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  auto up = ociimage::ManifestUploadOf(img);
  if (!up) return Fail(up.error());
  auto d = (*client)->Push(o.ROpt.Ctx, ref, *up);
  if (!d) return Fail(d.error());
  return {};
}

// `bytes` is a view and the reader works straight on it, so the text behind it must live until the
// push returns.
Status UploadBlob(const Options& o, const registry::Repository& repo, registry::Descriptor desc,
                  std::string_view bytes) {
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  StringReader r(bytes);
  return (*client)->PushBlob(o.ROpt.Ctx, repo, desc, r);
}

// The subject of a referrer: the reference read again with the caller's
// name options, and its descriptor as the registry answers a HEAD.
Result<registry::Descriptor> HeadSubject(const Options& o, const registry::Reference& ref) {
  auto parsed = registry::ParseReference(ref.String(), o.NameOpts);
  if (!parsed) return Fail(parsed.error());
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  return (*client)->Head(o.ROpt.Ctx, *parsed);
}

// An OCI image manifest with the member order that referrers are written
// in, the artifact type last.
struct referrerManifest {
  int64_t SchemaVersion = 2;
  std::string MediaType = ociimage::kOCIManifestSchema1;
  ociimage::Descriptor Config;
  std::vector<ociimage::Descriptor> Layers;
  std::map<std::string, std::string> Annotations;
  std::optional<ociimage::Descriptor> Subject;
  std::string ArtifactType;

  // The order of the fields here is the order of the JSON members, so it decides the bytes and
  // therefore the digest a referrer is stored under. Moving a field gives the same content a new
  // address.
  static const JsonRecord<referrerManifest>& Describe() {
    static const JsonRecord<referrerManifest> record(
        JsonLookup::kFolded, JsonField("schemaVersion", &referrerManifest::SchemaVersion),
        JsonField("mediaType", &referrerManifest::MediaType),
        JsonField("config", &referrerManifest::Config),
        JsonField("layers", &referrerManifest::Layers),
        JsonField("annotations", &referrerManifest::Annotations, JsonWrite::kOmitEmpty),
        JsonField("subject", &referrerManifest::Subject, JsonWrite::kOmitEmpty),
        JsonField("artifactType", &referrerManifest::ArtifactType, JsonWrite::kOmitEmpty));
    return record;
  }
};

std::string RawOf(const referrerManifest& m) { return referrerManifest::Describe().Marshal(m); }

// The digest reference a referrer manifest is stored at, in `repo`.
Result<registry::Reference> targetRef(const referrerManifest& m, const registry::Repository& repo,
                                      const std::vector<Option>& opts) {
  // The manifest is written out here for its digest and again in PutReferrer for the upload. Both
  // go through RawOf, so the bytes agree as long as the manifest is not changed in between.
  registry::Digest digest = registry::Sha256(RawOf(m));
  auto o = MakeOptions(repo, opts);
  return registry::ParseReference(
      fmt::format("{}/{}@{}", repo.registry.name, repo.path, digest.String()), o.NameOpts);
}

// The "{}" config blob every referrer names.
Result<ociimage::Descriptor> writeEmptyConfigLayer(const Options& o) {
  // The same two bytes under two media types: the blob is pushed as an OCI image config, while the
  // descriptor returned for the manifest names the empty type. Digest and size are equal in both;
  // the size 2 is the length of "{}" and must change with that text.
  registry::Descriptor blob;
  blob.media_type = kOCIConfigMediaType;
  blob.digest = registry::Sha256(kEmptyConfig);
  blob.size = 2;
  if (auto st = UploadBlob(o, o.TargetRepository, blob, kEmptyConfig); !st) {
    return Fail(Errorf("failed to upload layer: {}", st.error()));
  }
  ociimage::Descriptor d;
  d.MediaType = kEmptyConfigMediaType;
  d.Size = 2;
  d.Digest = blob.digest;
  return d;
}

// Stores the manifest under its own digest and gives it no tag, so it is found again through its
// subject. The blobs it names must be in the target repository by then, since a registry may
// refuse a manifest whose blobs are absent.
Status PutReferrer(const Options& o, const referrerManifest& m, const std::vector<Option>& opts) {
  auto target = targetRef(m, o.TargetRepository, opts);
  if (!target) return Fail(Errorf("failed to create target reference: {}", target.error()));
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  auto put = (*client)->PutManifest(o.ROpt.Ctx, *target, RawOf(m), ociimage::kOCIManifestSchema1);
  if (!put) return Fail(Errorf("failed to upload manifest: {}", put.error()));
  return {};
}

// Pushes the whole set as one image under the tag made from the entity's digest. What that tag
// pointed at before is replaced, so signatures that should stay must already be in the set. The
// flag picks both the set and the suffix, and a null set is an error, not an empty write.
Status WriteSet(const registry::Repository& repo, const oci::SignedEntity& se,
                const std::vector<Option>& opts, bool attestations) {
  auto o = MakeOptions(repo, opts);
  auto set = attestations ? se.Attestations() : se.Signatures();
  if (!set) return Fail(set.error());
  if (!*set) return Fail(Error::New(attestations ? "no attestation set" : "no signature set"));
  auto d = se.Digest();
  if (!d) return Fail(d.error());
  auto tag = registry::TagReference(
      o.TargetRepository,
      NormalizeWithSeparator(*d, o.TagPrefix,
                             attestations ? o.AttestationSuffix : o.SignatureSuffix, "-"));
  return WriteImage(o, tag, **set);
}

// A SHA-256 digest is 32 bytes, so 64 hex digits. Capitals are refused, since digests are written
// in lower case.
bool IsHexDigest(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Pushes the bundle referrers of `subject` that the layout at `path` holds.
Status WriteLayoutBundles(const Options& o, const std::vector<Option>& opts,
                          const registry::Digest& subject, const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path blobs = fs::path(path) / "blobs" / "sha256";
  std::vector<std::string> names;
  std::error_code ec;
  // The error code overloads do not throw: a failure sets ec and ends the loop, so ec has to be
  // looked at afterwards to tell a full listing from a broken one.
  for (fs::directory_iterator it(blobs, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Fail(Errorf("reading {}: {}", blobs.string(), ec.message()));
  // Directory order is unspecified; sorting makes the order of the pushes, and which failure is
  // met first, the same on each run.
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    // Only files named by a digest are blobs; nothing else gets near a path.
    if (!IsHexDigest(name)) continue;
    // Image layers are no manifests; reading them whole would cost memory
    // for nothing.
    std::error_code size_ec;
    // If the size cannot be read the file is not skipped: ReadFile tries it next and reports the
    // error.
    auto size = fs::file_size(blobs / name, size_ec);
    if (!size_ec && size > static_cast<uintmax_t>(ociimage::kMaxManifestSize)) continue;
    auto raw = ReadFile((blobs / name).string());
    if (!raw) return Fail(raw.error());
    auto stored = ociimage::Manifest::Describe().Unmarshal(*raw);
    // The directory mixes manifests with configs and other blobs, so what does not parse is passed
    // over and not reported. A manifest counts if its subject is this digest and, below, if it
    // names a predicate type, which marks it as a bundle.
    if (!stored || !stored->Subject || stored->Subject->Digest != subject) continue;
    auto pt = stored->Annotations.find(kBundleAnnotationPredicateType);
    if (pt == stored->Annotations.end() || pt->second.empty()) continue;

    // The config and the layers go up before the manifest that refers to them. The config is
    // pushed again for each bundle found.
    if (auto cfg = writeEmptyConfigLayer(o); !cfg) return Fail(cfg.error());
    for (const auto& layer : stored->Layers) {
      // The digest was checked when the manifest was read: sha256, 64 hex.
      auto bytes = ReadFile((blobs / layer.Digest.hex).string());
      if (!bytes) return Fail(bytes.error());
      registry::Descriptor blob;
      blob.media_type = kBundleMediaType;
      blob.digest = registry::Sha256(*bytes);
      blob.size = static_cast<int64_t>(bytes->size());
      if (auto st = UploadBlob(o, o.TargetRepository, blob, *bytes); !st) return st;
    }
    // Copies the stored manifest and sets the artifact type. The written form can differ from the
    // stored bytes, in member order for one, so PutReferrer works out a new digest and the one in
    // the file name is not used.
    referrerManifest m;
    m.SchemaVersion = stored->SchemaVersion;
    m.MediaType = stored->MediaType;
    m.Config = stored->Config;
    m.Layers = stored->Layers;
    m.Annotations = stored->Annotations;
    m.Subject = stored->Subject;
    m.ArtifactType = kBundleMediaType;
    if (auto st = PutReferrer(o, m, opts); !st) return st;
  }
  return {};
}

}  // namespace

Status WriteSignatures(const registry::Repository& repo, const oci::SignedEntity& se,
                       const std::vector<Option>& opts) {
  return WriteSet(repo, se, opts, false);
}

Status WriteAttestations(const registry::Repository& repo, const oci::SignedEntity& se,
                         const std::vector<Option>& opts) {
  return WriteSet(repo, se, opts, true);
}

// Stores the signature set as a referrer of `d` and not under a tag. The subject is looked up
// first, so a missing one fails before anything is uploaded. Then come the signature blobs, the
// config, and last the manifest, changed to name its subject. Blobs and manifest go to the
// repository of `d`.
Status WriteSignaturesExperimentalOCI(const registry::Reference& d, const oci::SignedEntity& se,
                                      const std::vector<Option>& opts) {
  auto o = MakeOptions(d.repository, opts);
  auto head = HeadSubject(o, d);
  if (!head) return Fail(head.error());
  auto set = se.Signatures();
  if (!set) return Fail(set.error());
  if (!*set) return Fail(Error::New("no signature set"));
  auto list = (*set)->Get();
  if (!list) return Fail(list.error());
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  for (const auto& sig : *list) {
    registry::Descriptor blob;
    auto digest = sig->Digest();
    if (!digest) return Fail(digest.error());
    auto size = sig->Size();
    if (!size) return Fail(size.error());
    auto mt = sig->MediaType();
    if (!mt) return Fail(mt.error());
    blob.digest = *digest;
    blob.size = *size;
    blob.media_type = *mt;
    auto r = sig->Compressed();
    if (!r) return Fail(r.error());
    if (auto st = (*client)->PushBlob(o.ROpt.Ctx, d.repository, blob, **r); !st) return st;
  }

  auto config = (*set)->RawConfigFile();
  if (!config) return Fail(config.error());
  auto parsed = ParseJson(*config);
  if (!parsed) return Fail(parsed.error());
  std::string config_media_type;
  // The config blob is pushed with the media type its own JSON names; without a "mediaType" string
  // the type stays empty.
  if (const JsonValue* v = parsed->FindExact("mediaType"); v != nullptr && v->is_string()) {
    config_media_type = v->text();
  }
  registry::Descriptor config_blob;
  config_blob.media_type = config_media_type;
  config_blob.digest = registry::Sha256(*config);
  config_blob.size = static_cast<int64_t>(config->size());
  if (auto st = UploadBlob(o, d.repository, config_blob, *config); !st) return st;

  auto m = (*set)->Manifest();
  if (!m) return Fail(m.error());
  const std::string artifact_type = ArtifactType("sig");
  // In the manifest the config's media type carries the artifact type, so it differs from the type
  // the blob was pushed with. This and the subject have to be set before the manifest is written
  // out, because the digest it is stored under covers both.
  m->Config.MediaType = artifact_type;
  m->Subject = ociimage::DescriptorOf(*head);
  std::string raw = ociimage::Manifest::Describe().Marshal(*m);
  registry::Digest digest = registry::Sha256(raw);
  auto target = registry::ParseReference(
      fmt::format("{}/{}@{}", d.repository.registry.name, d.repository.path, digest.String()),
      o.NameOpts);
  if (!target) return Fail(target.error());
  fmt::print(stderr,
             "Uploading signature for [{}] to [{}] with config.mediaType [{}] layers[0].mediaType "
             "[{}].\n",
             d.String(), target->String(), artifact_type, kSimpleSigningMediaType);
  auto media_type = (*set)->MediaType();
  if (!media_type) return Fail(media_type.error());
  auto put = (*client)->PutManifest(o.ROpt.Ctx, *target, raw, *media_type);
  if (!put) return Fail(put.error());
  return {};
}

// Attaches layers to `d` as one referrer manifest. The subject is read first, then the "{}" config
// and the layers are pushed, and the manifest goes last. An error part of the way leaves blobs
// behind, but no manifest that names them.
Status WriteReferrer(const registry::Reference& d, std::string_view artifact_type,
                     const std::vector<ociimage::LayerPtr>& layers,
                     const std::map<std::string, std::string>& annotations,
                     const std::vector<Option>& opts) {
  auto o = MakeOptions(d.repository, opts);
  auto head = HeadSubject(o, d);
  if (!head) return Fail(head.error());
  auto config = writeEmptyConfigLayer(o);
  if (!config) return Fail(config.error());
  config->ArtifactType = std::string(artifact_type);

  referrerManifest m;
  m.Config = std::move(*config);
  for (const auto& layer : layers) {
    ociimage::Descriptor desc;
    auto mt = layer->MediaType();
    if (!mt) return Fail(Errorf("failed to get media type: {}", mt.error()));
    auto digest = layer->Digest();
    if (!digest) return Fail(Errorf("failed to calculate digest: {}", digest.error()));
    auto size = layer->Size();
    if (!size) return Fail(Errorf("failed to calculate size: {}", size.error()));
    desc.MediaType = *mt;
    desc.Digest = *digest;
    desc.Size = *size;
    auto client = ClientOf(o);
    if (!client) return Fail(client.error());
    auto r = layer->Compressed();
    if (!r) return Fail(Errorf("failed to upload layer: {}", r.error()));
    if (auto st = (*client)->PushBlob(o.ROpt.Ctx, o.TargetRepository, ociimage::RegistryDescriptorOf(desc), **r); !st) {
      return Fail(Errorf("failed to upload layer: {}", st.error()));
    }
    // Signature layers carry their annotations into the descriptor.
    if (const auto* sig = dynamic_cast<const oci::Signature*>(layer.get())) {
      if (auto ann = sig->Annotations(); ann && !ann->empty()) desc.Annotations = *ann;
    }
    m.Layers.push_back(std::move(desc));
  }
  m.Annotations = annotations;
  m.Subject = ociimage::DescriptorOf(*head);
  m.ArtifactType = std::string(artifact_type);
  return PutReferrer(o, m, opts);
}

Status WriteAttestationNewBundleFormat(const registry::Reference& d, std::string bundle_bytes,
                                       std::string_view predicate_type,
                                       const std::vector<Option>& opts) {
  auto media_type = bundle::MediaTypeString("0.3");
  if (!media_type) {
    return Fail(Errorf("failed to generate bundle media type string: {}", media_type.error()));
  }
  ociimage::LayerPtr layer = ociimage::LayerFromBytes(std::move(bundle_bytes), *media_type);
  // Cut to whole seconds for the created annotation. The time is part of the manifest, so writing
  // one bundle twice in different seconds gives two manifests with two digests, and both refer to
  // the subject.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::map<std::string, std::string> annotations = {
      {kBundleAnnotationContent, "dsse-envelope"},
      {kCreatedAnnotation, FormatRfc3339Nano(now)},
      {kBundleAnnotationPredicateType, std::string(predicate_type)},
  };
  // The bundle's media type serves twice, as the layer's type and as the artifact type of the
  // referrer.
  return WriteReferrer(d, *media_type, {layer}, annotations, opts);
}

// Uploads a stored entity with all that hangs on it: the index or image at `f`, then the signature
// and attestation sets, then the bundle referrers from the layout at `path`. The content has to
// come first, because with a tag in `f` the later steps ask the registry for its digest, which is
// unknown or out of date until the push is done.
Status WriteSignedImageIndexImages(const registry::Reference& f, const oci::SignedImageIndex& s,
                                   const std::string& path, const std::vector<Option>& opts) {
  auto o = MakeOptions(f.repository, opts);
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());

  auto idx = s.SignedIndex(ociimage::Hash{});
  if (!idx) return Fail(Errorf("signed image index: {}", idx.error()));
  // A null result is not an error: that kind of content is skipped. The same holds for the image,
  // the signatures and the attestations below.
  if (*idx) {
    auto up = IndexUpload(**idx);
    if (!up) return Fail(Errorf("writing index: {}", up.error()));
    if (auto put = (*client)->Push(o.ROpt.Ctx, f, *up); !put) {
      return Fail(Errorf("writing index: {}", put.error()));
    }
  }

  auto img = s.SignedImage(ociimage::Hash{});
  if (!img) return Fail(Errorf("signed image: {}", img.error()));
  if (*img) {
    if (auto st = WriteImage(o, f, **img); !st) return Fail(Errorf("remote write: {}", st.error()));
  }

  auto sigs = s.Signatures();
  if (!sigs) return Fail(sigs.error());
  if (*sigs) {
    // Made from the digest `f` has in the registry now, after the push above, and placed in the
    // target repository that the options name.
    auto tag = SignatureTag(f, opts);
    if (!tag) return Fail(Errorf("sigs tag: {}", tag.error()));
    if (auto st = WriteImage(o, *tag, **sigs); !st) return st;
  }

  auto atts = s.Attestations();
  if (!atts) return Fail(atts.error());
  if (*atts) {
    auto tag = AttestationTag(f, opts);
    if (!tag) return Fail(Errorf("atts tag: {}", tag.error()));
    if (auto st = WriteImage(o, *tag, **atts); !st) return st;
  }

  // Bundle referrers go up whether or not the layout held attestations.
  auto subject = ResolveDigest(f, opts);
  if (!subject) return Fail(Errorf("resolving digest: {}", subject.error()));
  // The digest is set here: ResolveDigest returns either a reference that had one or one built
  // from the digest it looked up.
  return WriteLayoutBundles(o, opts, *subject->digest, path);
}

}  // namespace varnel::oci::remote
