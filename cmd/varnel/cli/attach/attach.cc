/*
 * Stores ready-made signatures, attestations, bundles and SBOMs next to an image in a registry.
 * For signatures and attestations the image is resolved to a digest, then LoadBundle tells whether
 * a given file is a new-format bundle; if so it goes up as a referrer, else it is read as a
 * payload or as envelopes. Those are attached to the entity read from the registry, and the result
 * is written back. An SBOM instead becomes a new image, built in memory and pushed under a tag, or
 * by digest with the described image as its subject.
 */
#include "cmd/varnel/cli/attach/attach.h"

#include <memory>
#include <optional>
#include <utility>

#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "internal/base/strings.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/manifest.h"
#include "internal/ociimage/upload.h"
#include "internal/registry/registry.h"
#include "internal/ui/messages.h"
#include "pkg/oci/mutate/mutate.h"
#include "pkg/oci/mutate/signature.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signature.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/fetch.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::attach {
namespace {

// A file that declares itself a new-format bundle but does not load is a
// broken bundle, not a signature payload or envelope file: reporting the
// bundle's own error beats attaching the bundle document as something else.
bool DeclaresBundle(const std::string& path) {
  auto bytes = ReadFile(CleanPath(path));
  // An unreadable file or one that is not JSON counts as no bundle; whoever reads the path next
  // reports the real trouble.
  if (!bytes) return false;
  auto doc = ParseJson(*bytes);
  if (!doc || !doc->is_object()) return false;
  const JsonValue* mt = doc->FindExact("mediaType");
  // Only the start is compared, so the version does not matter:
  // "application/vnd.dev.bramwick.bundle.v0.3+json" matches even if this build cannot load that
  // bundle.
  return mt != nullptr && mt->is_string() &&
         mt->text().starts_with("application/vnd.dev.bramwick.bundle");
}

// The bundle at `path`: none when the file is not a bundle at all, an error
// when it says it is one but does not load.
Result<std::optional<bundle::Bundle>> LoadBundle(const std::string& path) {
  auto b = bundle::LoadJSONFromPath(CleanPath(path));
  if (b) return std::optional<bundle::Bundle>(std::move(*b));
  if (DeclaresBundle(path)) return Fail(b.error());
  // The load error is dropped on purpose here: the caller goes on to read the same path as a
  // payload or envelope file.
  return std::optional<bundle::Bundle>();
}

// An empty path means the option was not given and yields empty text, while a named file that
// cannot be read is an error. Unlike signatureBytes, this has no special case for "-".
Result<std::string> readOptional(const std::string& path) {
  if (path.empty()) return std::string();
  return ReadFile(CleanPath(path));
}

// The statement is decoded only to learn its predicate type, which is handed to the write beside
// the bundle. What goes up is the bundle serialized again by MarshalJSON, not the bytes of the
// file.
Status attachAttestationNewBundle(const std::vector<oci::remote::Option>& opts,
                                  const bundle::Bundle& b, const registry::Reference& digest) {
  if (!b->has_dsse_envelope()) return Fail(Error::New("bundle does not have DSSE envelope"));
  auto envelope = b.Envelope();
  if (!envelope) return Fail(envelope.error());
  // Success alone does not rule out a null pointer, and the next step dereferences it.
  if (*envelope == nullptr) return Fail(Error::New("bundle does not have DSSE envelope"));
  auto statement = (*envelope)->Statement();
  if (!statement) return Fail(statement.error());
  auto bytes = b.MarshalJSON();
  if (!bytes) return Fail(bytes.error());
  return oci::remote::WriteAttestationNewBundleFormat(digest, std::move(*bytes),
                                                      statement->predicate_type(), opts);
}

// The first type labels the stored layer; the second is what each envelope must declare for its
// own payload.
constexpr char kDSSELayerMediaType[] = "application/vnd.dsse.envelope.v1+json";
constexpr char kIntotoPayloadType[] = "application/vnd.in-toto+json";

// Every envelope of the file, each attached and written on its own.
Status attachAttestation(const std::vector<oci::remote::Option>& opts, const std::string& path,
                         const registry::Reference& digest) {
  auto text = ReadFile(CleanPath(path));
  if (!text) return Fail(text.error());
  // The whole file is parsed before the first write, so a JSON error at its end stores nothing.
  // The checks in the loop come later: if the second of three envelopes has no signatures, the
  // first is already stored and the third is not looked at.
  auto values = ParseJsonStream(*text);
  if (!values) return Fail(values.error());
  for (const JsonValue& value : *values) {
    dsse::Envelope env;
    if (auto st = dsse::Envelope::Describe().Read(value, env); !st) return Fail(st.error());
    std::string stored = dsse::Envelope::Describe().Marshal(env);
    if (env.PayloadType != kIntotoPayloadType) {
      return Fail(Errorf("invalid payloadType {} on envelope. Expected {}", env.PayloadType,
                         kIntotoPayloadType));
    }
    if (env.Signatures.empty()) {
      return Fail(Error::New("could not attach attestation without having signatures"));
    }
    // The envelope itself is the layer's content. The signature text stays empty because the
    // signatures travel inside the envelope.
    auto att = oci::static_::NewSignature(std::move(stored), "",
                                          {oci::static_::WithLayerMediaType(kDSSELayerMediaType)});
    if (!att) return Fail(att.error());
    // Read again for each envelope, after the previous write, so that the new attestation joins
    // the ones just stored. An entity kept from before the loop would not show them.
    auto se = oci::remote::SignedEntity(digest, opts);
    if (!se) return Fail(se.error());
    auto attached = oci::mutate::AttachAttestationToEntity(std::move(*se), std::move(*att), {});
    if (auto st = oci::remote::WriteAttestations(digest.repository, *attached, opts); !st) {
      return Fail(st.error());
    }
  }
  return {};
}

}  // namespace

Status AttestationCmd(const Context& ctx, const options::RegistryOptions& ro,
                      const std::vector<std::string>& attestations, const std::string& image) {
  auto opts = ro.ClientOpts(ctx);
  if (!opts) return Fail(Errorf("constructing client options: {}", opts.error()));
  // A bundle referrer reads its subject again from the reference text,
  // which must keep the plain-http permission.
  opts->push_back(oci::remote::WithNameOptions(ro.NameOptions()));
  registry::NameOptions nameOpts;
  nameOpts.insecure = ro.AllowHTTPRegistry;
  for (const std::string& path : attestations) {
    // No line end: what follows on standard error completes the line.
    ui::StderrStream() << "Using payload from: " << path << std::flush;
    // The reference is parsed and resolved once per file, so an empty list succeeds without
    // looking at the image name, and a tag is looked up anew for each file.
    auto ref = registry::ParseReference(image, nameOpts);
    if (!ref) return Fail(ref.error());
    // Only for its warning that a tag may move; the text already parsed.
    if (!ref->IsDigest()) (void)signcommon::ParseOCIReference(ctx, image, nameOpts);
    auto digest = oci::remote::ResolveDigest(*ref, *opts);
    if (!digest) return Fail(digest.error());

    auto b = LoadBundle(path);
    if (!b) return Fail(b.error());
    if (b->has_value()) {
      if (auto st = attachAttestationNewBundle(*opts, **b, *digest); !st) return st;
      continue;
    }
    // Only failures of envelope files get the path in front; those of bundles are returned as they
    // are.
    if (auto st = attachAttestation(*opts, path, *digest); !st) {
      return Fail(Errorf("attaching payload from {}: {}", path, st.error()));
    }
  }
  return {};
}

Status sbomCmdOCIExperimental(const Context& ctx, const options::RegistryOptions& ro,
                              const std::string& sbom_path, const std::string& media_type,
                              const std::string& image) {
  registry::NameOptions nameOpts;
  nameOpts.insecure = ro.AllowHTTPRegistry;
  auto ref = registry::ParseReference(image, nameOpts);
  if (!ref) return Fail(ref.error());
  const oci::remote::RemoteOptions remote = ro.GetRegistryClientOpts(ctx);

  registry::Reference subjectRef = *ref;
  if (!ref->IsDigest()) {
    // A tag gives no digest to point at, so here a 404 ends the run like any other error. The
    // made-up subject further down needs a digest in hand.
    auto head = remote.Client->Head(remote.Ctx, *ref);
    if (!head) return Fail(head.error());
    subjectRef = registry::DigestReference(ref->repository, head->digest);
  }

  const std::string artifactType = oci::remote::ArtifactType("sbom");

  // A subject the registry does not hold still gets its referrer, pointing
  // at a made-up manifest of size 0: the SBOM may be pushed before the
  // image it describes.
  ociimage::Descriptor subject;
  if (auto head = remote.Client->Head(remote.Ctx, subjectRef); head) {
    subject = ociimage::DescriptorOf(*head);
  } else if (registry::StatusOf(head.error()) == 404) {
    subject.MediaType = ociimage::kOCIManifestSchema1;
    // The digest is set on both ways here: it was in the given reference or came from the HEAD of
    // the tag.
    subject.Digest = *subjectRef.digest;
    subject.Size = 0;
    subject.ArtifactType = artifactType;
  } else {
    // Only a 404 means the image is absent. Any other failure leaves that open, so no subject is
    // made up for it.
    return Fail(head.error());
  }

  auto sbom = sbomBytes(sbom_path);
  if (!sbom) return Fail(sbom.error());

  ociimage::Addendum layer;
  layer.Layer = ociimage::LayerFromBytes(std::move(*sbom), media_type);
  // Each step runs only if the one before succeeded, so the single check at the end covers all
  // four and reports the first error.
  auto artifact = ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1);
  if (artifact) artifact = ociimage::WithConfigMediaType(*artifact, artifactType);
  if (artifact) artifact = ociimage::Append(*artifact, {std::move(layer)});
  if (artifact) artifact = ociimage::WithSubject(*artifact, std::move(subject));
  if (!artifact) return Fail(artifact.error());

  // Taken after the last change, since the digest covers the config type, the layer and the
  // subject. It names the push target; no tag is written.
  auto digest = (*artifact)->Digest();
  if (!digest) return Fail(digest.error());
  const registry::Reference target = registry::DigestReference(ref->repository, *digest);
  ui::Infof(ctx,
            "Uploading SBOM file for [{}] to [{}] with config.mediaType [{}] layers[0].mediaType "
            "[{}].",
            ref->String(), target.String(), artifactType, media_type);
  auto up = ociimage::ManifestUploadOf(**artifact);
  if (!up) return Fail(up.error());
  auto pushed = remote.Client->Push(remote.Ctx, target, *up);
  if (!pushed) return Fail(pushed.error());
  return {};
}

Status SBOMCmd(const Context& ctx, const options::RegistryOptions& ro,
               const options::RegistryExperimentalOptions& rx, const std::string& sbom_path,
               const std::string& media_type, const std::string& image) {
  // Any other mode, an empty one included, takes the tag path below.
  if (rx.RegistryReferrersMode == "oci-1-1") {
    return sbomCmdOCIExperimental(ctx, ro, sbom_path, media_type, image);
  }
  registry::NameOptions nameOpts;
  nameOpts.insecure = ro.AllowHTTPRegistry;
  auto ref = registry::ParseReference(image, nameOpts);
  if (!ref) return Fail(ref.error());
  auto sbom = sbomBytes(sbom_path);
  if (!sbom) return Fail(sbom.error());
  auto opts = ro.ClientOpts(ctx);
  if (!opts) return Fail(opts.error());
  // For an image at "@sha256:ab..." this is the tag "sha256-ab....sbom" in the same repository.
  auto dst = oci::remote::SBOMTag(*ref, *opts);
  if (!dst) return Fail(dst.error());
  ui::Infof(ctx, "Uploading SBOM file for [{}] to [{}] with mediaType [{}].", ref->String(),
            dst->String(), media_type);
  auto file =
      oci::static_::NewFile(std::move(*sbom), {oci::static_::WithLayerMediaType(media_type)});
  if (!file) return Fail(file.error());
  auto up = ociimage::ManifestUploadOf(**file);
  if (!up) return Fail(up.error());
  const oci::remote::RemoteOptions remote = ro.GetRegistryClientOpts(ctx);
  // What the tag held before is not read or merged, so a second SBOM takes the place of the first,
  // unlike signatures, which add up.
  auto pushed = remote.Client->Push(remote.Ctx, *dst, *up);
  if (!pushed) return Fail(pushed.error());
  return {};
}

Result<std::string> sbomBytes(const std::string& path) { return signatureBytes(path); }

Result<std::string> signatureBytes(const std::string& path) {
  // The raw text is compared, before CleanPath, so "./-" still means a file.
  if (path == "-") {
    signcommon::StdinReader in;
    return ReadAll(in);
  }
  return ReadFile(CleanPath(path));
}

// The registry is written last, after every input has been read and parsed, so a bad file leaves
// the image's signatures as they were. Keep new inputs ahead of that write.
Status SignatureCmd(const Context& ctx, const options::AttachSignatureOptions& o,
                    const std::string& image) {
  registry::NameOptions nameOpts;
  nameOpts.insecure = o.Registry.AllowHTTPRegistry;
  auto ref = registry::ParseReference(image, nameOpts);
  if (!ref) return Fail(ref.error());
  auto opts = o.Registry.ClientOpts(ctx);
  if (!opts) return Fail(opts.error());
  opts->push_back(oci::remote::WithNameOptions(o.Registry.NameOptions()));
  auto digest = oci::remote::ResolveDigest(*ref, *opts);
  if (!digest) return Fail(digest.error());

  if (!o.Payload.empty()) {
    auto b = LoadBundle(o.Payload);
    if (!b) return Fail(b.error());
    if (b->has_value()) return attachAttestationNewBundle(*opts, **b, *digest);
  }

  std::string payload;
  if (!o.Payload.empty()) {
    auto read = ReadFile(CleanPath(o.Payload));
    if (!read) return Fail(read.error());
    payload = std::move(*read);
  } else {
    // Without a payload file the payload is built from the resolved digest. The signature must
    // have been made over exactly these bytes to verify later; nothing here compares them.
    auto implied = ObsoletePayload(ctx, *digest);
    if (!implied) return Fail(implied.error());
    payload = std::move(*implied);
  }

  auto sigText = signatureBytes(o.Signature);
  if (!sigText) return Fail(sigText.error());
  if (sigText->empty()) return Fail(Error::New("empty signature"));

  auto sig = oci::static_::NewSignature(std::move(payload), std::move(*sigText));
  if (!sig) return Fail(sig.error());

  auto cert = readOptional(o.Cert);
  if (!cert) return Fail(cert.error());
  auto chain = readOptional(o.CertChain);
  if (!chain) return Fail(chain.error());

  // The optional keeps "not given" apart from an empty file, which still sets a timestamp.
  std::optional<oci::RFC3161Timestamp> timestamp;
  if (!o.TimeStampedSig.empty()) {
    auto tsr = ReadFile(CleanPath(o.TimeStampedSig));
    if (!tsr) return Fail(tsr.error());
    oci::RFC3161Timestamp t;
    // The assignment goes through the std::string base, so the field takes the file's bytes
    // unchanged, with no decoding.
    static_cast<std::string&>(t.SignedRFC3161Timestamp) = std::move(*tsr);
    timestamp = std::move(t);
  }

  std::optional<oci::PeltoBundle> peltoBundle;
  if (!o.PeltoBundle.empty()) {
    auto raw = ReadFile(CleanPath(o.PeltoBundle));
    if (!raw) return Fail(raw.error());
    // The file is read as a whole signed-payload document, but only its Bundle member is used; the
    // signature always comes from its own option.
    auto local = LocalSignedPayload::Describe().Unmarshal(*raw);
    if (!local) return Fail(local.error());
    peltoBundle = std::move(local->Bundle);
  }

  // The certificate option is passed even when both texts are empty, while timestamp and log
  // bundle join only when given.
  std::vector<oci::mutate::SignatureOption> sigOpts{
      oci::mutate::WithCertChain(std::move(*cert), std::move(*chain))};
  if (timestamp) sigOpts.push_back(oci::mutate::WithRFC3161Timestamp(std::move(*timestamp)));
  if (peltoBundle) sigOpts.push_back(oci::mutate::WithBundle(std::move(*peltoBundle)));
  auto rewritten = oci::mutate::Signature(std::move(*sig), sigOpts);
  if (!rewritten) return Fail(rewritten.error());

  // The signatures already stored come in here and the new one is added to them. Attaching the
  // same signature twice therefore gives two layers.
  auto se = oci::remote::SignedEntity(*digest, *opts);
  if (!se) return Fail(se.error());
  auto attached = oci::mutate::AttachSignatureToEntity(std::move(*se), std::move(*rewritten), {});
  return oci::remote::WriteSignatures(digest->repository, *attached, *opts);
}

}  // namespace varnel::attach
