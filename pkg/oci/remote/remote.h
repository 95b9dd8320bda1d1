// Signatures, attestations, attachments and bundles of images held in an OCI
// registry: where they live (the tag scheme, the target repository, the
// VARNEL_REPOSITORY override), how they are read back and how they are
// written.
//
// Tags: the signature set of an image with digest sha256:HEX is at the tag
// "<prefix>sha256-HEX.sig" in the target repository, the attestation set at
// ".att", a named attachment at ".<name>". A tag that does not exist is an
// empty set. Attachments are looked for first as OCI referrers of their
// artifact type, then at their tag.
//
// Nothing is cached: every call makes its own requests, and the values
// returned are read-only views over what the registry answered. Every read
// goes through the registry client, which checks sizes and digests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/manifest.h"
#include "internal/registry/registry.h"
#include "pkg/oci/entity.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::oci::remote {

// How the registry is spoken to: the client (its keychain, TLS settings)
// and the context every request carries.
struct RemoteOptions {
  std::shared_ptr<const registry::Client> Client;
  Context Ctx = Context::Background();
};

struct Options;
using Option = std::function<void(Options&)>;

struct Options {
  std::string SignatureSuffix = "sig";
  std::string AttestationSuffix = "att";
  std::string SBOMSuffix = "sbom";
  std::string TagPrefix;
  // Where the tags and blobs of signatures, attestations and attachments
  // live; the repository of the reference worked on unless set.
  registry::Repository TargetRepository;
  RemoteOptions ROpt;
  registry::NameOptions NameOpts;
  // The options this record was made from, handed on to nested reads.
  std::vector<Option> OriginalOptions;
};

// A client over the default keychain, made once; the default of ROpt.
RemoteOptions DefaultRemoteOptions();

Option WithPrefix(std::string prefix);
Option WithTargetRepository(registry::Repository repository);
Option WithRemoteOptions(RemoteOptions options);
Option WithNameOptions(registry::NameOptions options);

// The record for work on `repository`: defaults, then `opts` in order.
Options MakeOptions(const registry::Repository& repository, const std::vector<Option>& opts);

// The artifact type of a referrer attachment:
// "application/vnd.dev.varnel.artifact.<name>.v1+json".
std::string ArtifactType(std::string_view name);

// ---------------------------------------------------------------- errors

// The registry answered 404 for an entity's manifest:
// "entity not found in registry, error: <cause>".
struct EntityNotFoundError : ErrorDetail {};
// "image not found in registry".
const Error& ErrImageNotFound();

// ---------------------------------------------------------------- tags

// "<prefix><algorithm><separator><hex>" and ".<suffix>" when a suffix is
// given.
std::string NormalizeWithSeparator(const ociimage::Hash& digest, std::string_view prefix,
                                   std::string_view suffix, std::string_view separator);

// The tag of the reference's digest (a tag reference costs one request) in
// the target repository.
Result<registry::Reference> SignatureTag(const registry::Reference& ref,
                                         const std::vector<Option>& opts = {});
Result<registry::Reference> AttestationTag(const registry::Reference& ref,
                                           const std::vector<Option>& opts = {});
Result<registry::Reference> SBOMTag(const registry::Reference& ref,
                                    const std::vector<Option>& opts = {});
// "sha256:HEX" as a tag (":" separator, no suffix).
Result<registry::Reference> DigestTag(const registry::Reference& ref,
                                      const std::vector<Option>& opts = {});
// The tag's current digest written as a tag, in the target repository.
Result<registry::Reference> DockerContentDigest(const registry::Reference& tag,
                                                const std::vector<Option>& opts = {});

// ---------------------------------------------------------------- reads

// A digest reference is returned as it is, without a request; a tag is
// resolved in its own repository (never the target repository).
Result<registry::Reference> ResolveDigest(const registry::Reference& ref,
                                          const std::vector<Option>& opts = {});
// An image or an index, by the answered media type. A 404 gives an
// EntityNotFoundError; another media type "unknown mime type: <type>".
Result<std::shared_ptr<const oci::SignedEntity>> SignedEntity(const registry::Reference& ref,
                                                              const std::vector<Option>& opts = {});
// A 404 gives ErrImageNotFound.
Result<SignedImagePtr> SignedImage(const registry::Reference& ref,
                                   const std::vector<Option>& opts = {});
// A 404 gives "index not found in registry".
Result<SignedImageIndexPtr> SignedImageIndex(const registry::Reference& ref,
                                             const std::vector<Option>& opts = {});
// An entity known by its digest only; nothing is fetched for it.
std::shared_ptr<const oci::SignedEntity> SignedUnknown(const registry::Reference& digest_ref,
                                                       const std::vector<Option>& opts = {});
// The set at a signature or attestation tag (or a referrer's digest). A tag
// that does not exist is the empty set; more than 1000 signatures fail with
// MaxLayersExceeded when listed.
Result<SignaturesPtr> Signatures(const registry::Reference& ref,
                                 const std::vector<Option>& opts = {});
// The referrers of a digest in its own repository, filtered by artifact
// type when one is given.
Result<ociimage::IndexManifest> Referrers(const registry::Reference& digest_ref,
                                          std::string_view artifact_type,
                                          const std::vector<Option>& opts = {});
// A new-format bundle stored as a referrer: one layer whose media type
// begins "application/vnd.dev.bramwick.bundle", version 0.3 or later.
Result<bundle::Bundle> Bundle(const registry::Reference& ref, const std::vector<Option>& opts = {});

// ---------------------------------------------------------------- writes
//
// Registry errors come back unchanged unless a text is named. Nothing is
// rolled back: blobs uploaded before a failure stay. Manifests go up as the
// exact bytes whose digest they are stored under.

// The entity's signature (attestation) set as an image at its tag in the
// target repository (`repo` unless an option names another); the tag moves
// to the new image.
Status WriteSignatures(const registry::Repository& repo, const oci::SignedEntity& se,
                       const std::vector<Option>& opts = {});
Status WriteAttestations(const registry::Repository& repo, const oci::SignedEntity& se,
                         const std::vector<Option>& opts = {});
// The signature set as an OCI referrer of the image `d` (a digest
// reference), always in the image's own repository: config media type
// ArtifactType("sig"), subject the image's descriptor. Tells on standard
// error where it uploads.
Status WriteSignaturesExperimentalOCI(const registry::Reference& d, const oci::SignedEntity& se,
                                      const std::vector<Option>& opts = {});
// A referrer of `d` in the target repository: the "{}" config (carrying
// the artifact type), the layers in order (signature layers with their
// annotations), the annotations, and the subject as a HEAD of `d` answers.
// Stored by its digest, so the same manifest twice is stored once.
Status WriteReferrer(const registry::Reference& d, std::string_view artifact_type,
                     const std::vector<ociimage::LayerPtr>& layers,
                     const std::map<std::string, std::string>& annotations,
                     const std::vector<Option>& opts = {});
// A new-format bundle (version 0.3) as a referrer of `d`, annotated with
// its content kind, the creation second (UTC) and the predicate type.
Status WriteAttestationNewBundleFormat(const registry::Reference& d, std::string bundle_bytes,
                                       std::string_view predicate_type,
                                       const std::vector<Option>& opts = {});
// Pushes what a layout saved (`s`, read from the layout at `path`) to `f`:
// the index or image, its signature set, its attestation set, then every
// bundle referrer of the image's digest found among the layout's blobs.
Status WriteSignedImageIndexImages(const registry::Reference& f, const oci::SignedImageIndex& s,
                                   const std::string& path, const std::vector<Option>& opts = {});

// VARNEL_REPOSITORY as a repository; an empty path when it is unset or
// empty. A value that does not parse fails with
// "parsing $VARNEL_REPOSITORY: ...".
Result<registry::Repository> GetEnvTargetRepository();

}  // namespace varnel::oci::remote
