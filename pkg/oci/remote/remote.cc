#include "pkg/oci/remote/remote.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "internal/io/reader.h"
#include "internal/ociimage/image.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/file.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/internal/signature/layer.h"
#include "pkg/varnel/env/env.h"

namespace varnel::oci::remote {
namespace {

constexpr std::string_view kBundleMediaTypePrefix = "application/vnd.dev.bramwick.bundle";

Result<std::shared_ptr<const registry::Client>> ClientOf(const Options& o) {
  if (!o.ROpt.Client) return Fail(Error::New("no registry client"));
  return o.ROpt.Client;
}

registry::Descriptor ToRegistry(const ociimage::Descriptor& d) {
  registry::Descriptor out;
  out.media_type = d.MediaType;
  out.digest = d.Digest;
  out.size = d.Size;
  out.artifact_type = d.ArtifactType;
  out.annotations = d.Annotations;
  return out;
}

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
  Result<std::string> RawConfigFile() const override {
    auto m = Manifest();
    if (!m) return Fail(m.error());
    auto client = ClientOf(opt_);
    if (!client) return Fail(client.error());
    return (*client)->GetBlobBytes(opt_.ROpt.Ctx, repo_, ToRegistry(m->Config),
                                   ociimage::kMaxManifestSize);
  }

 protected:
  Result<ociimage::LayerPtr> LayerFor(const ociimage::Descriptor& desc,
                                      const std::optional<ociimage::Hash>& diff_id) const override {
    auto client = ClientOf(opt_);
    if (!client) return Fail(client.error());
    if (desc.Size < 0) return Fail(Errorf("layer {}: negative size", desc.Digest.String()));
    ociimage::BlobOpener open = [client = *client, ctx = opt_.ROpt.Ctx, repo = repo_,
                                 blob = ToRegistry(desc)]() -> Result<std::unique_ptr<Reader>> {
      auto bytes = client->GetBlobBytes(ctx, repo, blob, static_cast<uint64_t>(blob.size));
      if (!bytes) return Fail(bytes.error());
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

class registryIndex final : public ociimage::ManifestIndex {
 public:
  registryIndex(Options opt, registry::Repository repo, std::string raw, std::string media_type)
      : ManifestIndex(std::move(raw)),
        opt_(std::move(opt)),
        repo_(std::move(repo)),
        media_type_(std::move(media_type)) {}

  // The type the registry served it as.
  Result<std::string> MediaType() const override { return media_type_; }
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
Result<SignaturesPtr> attestations(const oci::SignedEntity& e, const Options& o);
Result<FilePtr> attachment(const oci::SignedEntity& e, const std::string& name, const Options& o);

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

Result<registry::Reference> TagFor(const oci::SignedEntity& e, const Options& o,
                                   std::string_view suffix) {
  auto d = e.Digest();
  if (!d) return Fail(d.error());
  return registry::TagReference(o.TargetRepository,
                                NormalizeWithSeparator(*d, o.TagPrefix, suffix, "-"));
}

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

Result<FilePtr> attachment(const oci::SignedEntity& e, const std::string& name, const Options& o) {
  if (auto f = attachmentExperimentalOCI(e, name, o); f) return f;
  auto tag = TagFor(e, o, name);
  if (!tag) return Fail(tag.error());
  auto img = remote::SignedImage(*tag, o.OriginalOptions);
  if (!img) return Fail(img.error());
  return OneLayerFile(std::move(*img));
}

Result<ociimage::Hash> DigestOf(const registry::Reference& ref, const Options& o) {
  if (ref.digest) return *ref.digest;
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  auto head = (*client)->Head(o.ROpt.Ctx, ref);
  if (!head) return Fail(head.error());
  return head->digest;
}

Result<registry::Reference> suffixTag(const registry::Reference& ref, std::string_view suffix,
                                      std::string_view separator, const Options& o) {
  auto d = DigestOf(ref, o);
  if (!d) return Fail(d.error());
  return registry::TagReference(o.TargetRepository,
                                NormalizeWithSeparator(*d, o.TagPrefix, suffix, separator));
}

}  // namespace

RemoteOptions DefaultRemoteOptions() {
  static const RemoteOptions defaults = [] {
    RemoteOptions r;
    registry::ClientOptions co;
    co.keychain = registry::DefaultKeychain();
    if (auto c = registry::Client::New(std::move(co)); c) r.Client = std::move(*c);
    return r;
  }();
  return defaults;
}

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

Options MakeOptions(const registry::Repository& repository, const std::vector<Option>& opts) {
  Options o;
  o.TargetRepository = repository;
  o.ROpt = DefaultRemoteOptions();
  o.OriginalOptions = opts;
  for (const auto& opt : opts) opt(o);
  return o;
}

std::string ArtifactType(std::string_view name) {
  return fmt::format("application/vnd.dev.varnel.artifact.{}.v1+json", name);
}

const Error& ErrImageNotFound() {
  static const Error e = Error::Sentinel("image not found in registry");
  return e;
}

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
      return Fail(
          Error::Typed(fmt::format("entity not found in registry, error: {}", m.error().message()),
                       std::make_shared<EntityNotFoundError>(), {m.error()}));
    }
    return Fail(m.error());
  }
  if (ociimage::IsImageMediaType(m->media_type)) {
    ociimage::ImagePtr img =
        std::make_shared<const registryImage>(o, ref.repository, std::move(m->bytes));
    return std::shared_ptr<const oci::SignedEntity>(std::make_shared<const image>(img, o));
  }
  if (ociimage::IsIndexMediaType(m->media_type)) {
    registry::Reference at = registry::DigestReference(ref.repository, m->digest);
    ociimage::IndexPtr idx = std::make_shared<const registryIndex>(
        o, ref.repository, std::move(m->bytes), m->media_type);
    return std::shared_ptr<const oci::SignedEntity>(std::make_shared<const index>(idx, at, o));
  }
  return Fail(Errorf("unknown mime type: {}", m->media_type));
}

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

Result<SignaturesPtr> Signatures(const registry::Reference& ref, const std::vector<Option>& opts) {
  auto o = MakeOptions(ref.repository, opts);
  auto img = FetchImage(o, ref);
  if (!img) {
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
  auto o = MakeOptions(registry::Repository{}, opts);
  auto client = ClientOf(o);
  if (!client) return Fail(client.error());
  registry::ReferrersOptions ro;
  ro.artifact_type = std::string(artifact_type);
  auto list = (*client)->Referrers(o.ROpt.Ctx, digest_ref, ro);
  if (!list) return Fail(list.error());
  ociimage::IndexManifest out;
  out.MediaType = ociimage::kOCIImageIndex;
  for (const auto& d : *list) {
    auto desc = FromRegistry(d);
    if (!desc) return Fail(desc.error());
    out.Manifests.push_back(std::move(*desc));
  }
  return out;
}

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

Result<registry::Repository> GetEnvTargetRepository() {
  std::string value = env::Getenv(env::Variable("VARNEL_REPOSITORY"));
  if (value.empty()) return registry::Repository{};
  auto repo = registry::ParseRepository(value);
  if (!repo) return Fail(Errorf("parsing $VARNEL_REPOSITORY: {}", repo.error()));
  return repo;
}

}  // namespace varnel::oci::remote
