/*
 * Turns a predicate and an image reference into a signed attestation. Exec rejects bad flag
 * combinations first, then pins the reference to a digest, and has StatementPayload read the
 * predicate through predicateReader and build the statement JSON around that digest. With a
 * signing configuration that JSON is handed over whole; otherwise it is signed here and the
 * envelope is printed, written as a bundle or attached to the image as a layer. On the layer path
 * attestationDupeDetector compares the new envelope with stored ones by content. The signing
 * components carry a close function, which OnExit runs on every return after signing.
 */
#include "cmd/varnel/cli/attest/attest.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/publicinstance/public_instance.h"
#include "internal/ui/messages.h"
#include "pkg/oci/mutate/mutate.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signature.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/attestation/generate.h"
#include "pkg/varnel/remote/remote.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/dsse/wrap.h"

namespace varnel::attest {
namespace {

// Find compares media types before anything else, so attestations stored under another value would
// stop counting as duplicates if this changed.
constexpr std::string_view kDSSELayerMediaType = "application/vnd.dsse.envelope.v1+json";

// Runs a close function when the scope ends, on every way out.
class OnExit {
 public:
  explicit OnExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~OnExit() {
    // Calling an empty std::function throws, and a throw out of a destructor ends the process,
    // hence the test.
    if (fn_) fn_();
  }
  // A copy would run the same close function a second time.
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> fn_;
};

// The signature duplicate detector compares signature texts, and an
// attestation has none (its signature is inside the envelope, which a
// randomized signature makes different on every run), so it never finds a
// stored attestation. This one finds a stored attestation of the same
// predicate type whose envelope carries the same statement and verifies
// under the run's key; the signature detector is asked first.
class attestationDupeDetector final : public oci::mutate::DupeDetector {
 public:
  // The verifier is copied into the first member and moved into the second. Members are
  // initialized in declaration order, so signatures_ must stay declared before envelopes_, or it
  // would be built from a pointer already moved away.
  explicit attestationDupeDetector(std::shared_ptr<const signature::Verifier> verifier)
      : signatures_(remote::NewDupeDetector(verifier)),
        envelopes_(dsse::WrapVerifier(std::move(verifier))) {}

  Result<oci::SignaturePtr> Find(const oci::SignaturesPtr& stored,
                                 const oci::SignaturePtr& sig) const override {
    auto found = signatures_->Find(stored, sig);
    // One test passes on both outcomes that end the search: an error, or a non-null match. A null
    // pointer means nothing was found and the envelope comparison goes on.
    if (!found || *found) return found;
    // Errors reading the new attestation fail the whole search, while an unreadable stored entry
    // in the loop below is skipped, so one bad layer does not block a new attestation.
    auto media_type = sig->MediaType();
    if (!media_type) return Fail(media_type.error());
    auto annotations = sig->Annotations();
    if (!annotations) return Fail(annotations.error());
    auto payload = sig->Payload();
    if (!payload) return Fail(payload.error());
    auto statement = Statement(*payload);
    // A payload that is not a decodable envelope counts as having no duplicate, not as an error.
    // From here on statement holds a value, so a stored entry that yields none compares unequal.
    if (!statement) return oci::SignaturePtr{};
    auto list = stored->Get();
    if (!list) return Fail(list.error());
    // The first entry to pass every test wins. With stored X of another predicate type, Y with the
    // same statement under a different key, and Z with the same statement under this key, X fails
    // on its type, Y on verification, and Z is returned.
    for (const auto& e : *list) {
      auto e_media_type = e->MediaType();
      if (!e_media_type || *e_media_type != *media_type) continue;
      auto e_annotations = e->Annotations();
      // Two missing annotations compare equal, so untyped entries can still match each other.
      if (!e_annotations || Type(*e_annotations) != Type(*annotations)) continue;
      auto e_payload = e->Payload();
      if (!e_payload || Statement(*e_payload) != statement) continue;
      // Equal statements do not show who signed them, so the signature decides last. The envelope
      // carries its own payload, so no separate message is passed.
      StringReader envelope(*e_payload);
      if (envelopes_->VerifySignature(&envelope, nullptr)) return e;
    }
    return oci::SignaturePtr{};
  }

 private:
  // The payload type and statement of an envelope; none when it is not one.
  static std::optional<std::pair<std::string, std::string>> Statement(std::string_view json) {
    auto envelope = dsse::ParseEnvelope(json);
    if (!envelope) return std::nullopt;
    auto payload = envelope->DecodeB64Payload();
    if (!payload) return std::nullopt;
    // The decoded text is compared byte for byte: the same facts with other spacing or key order
    // make a different statement.
    return std::make_pair(envelope->PayloadType, std::move(*payload));
  }
  static std::optional<std::string> Type(const std::map<std::string, std::string>& annotations) {
    auto it = annotations.find("predicateType");
    if (it == annotations.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<const oci::mutate::DupeDetector> signatures_;
  std::shared_ptr<const signature::Verifier> envelopes_;
};

}  // namespace

Result<std::unique_ptr<Reader>> predicateReader(const Context& ctx, const std::string& path) {
  if (path == "-") {
    ui::Infof(ctx, "Using payload from: standard input");
    return std::unique_ptr<Reader>(std::make_unique<signcommon::StdinReader>());
  }
  // Reported before the open, so the path is shown even when opening it fails.
  ui::Infof(ctx, "Using payload from: {}", path);
  auto file = FileReader::Open(path);
  if (!file) return Fail(file.error());
  return std::unique_ptr<Reader>(std::make_unique<FileReader>(std::move(*file)));
}

Result<std::string> StatementPayload(const Context& ctx, const std::string& predicate_path,
                                     const std::string& type, const std::string& hex,
                                     const std::string& subject) {
  auto predicate = predicateReader(ctx, predicate_path);
  if (!predicate) return Fail(Errorf("getting predicate reader: {}", predicate.error()));
  attestation::StatementOptions so;
  // This is a borrowed pointer; the local predicate owns the reader and must live until
  // GenerateStatement returns.
  so.Predicate = predicate->get();
  so.Type = type;
  so.Digest = hex;
  so.Repo = subject;
  auto statement = attestation::GenerateStatement(so);
  if (!statement) return Fail(statement.error());
  return statement->MarshalJSON();
}

Status AttestCommand::Exec(const Context& parent, const std::string& image) const {
  if (options::NOf(KeyOpts.KeyRef, KeyOpts.Sk) > 1) return Fail(options::NewKeyParseError());
  if (PredicatePath.empty()) return Fail(Error::New("predicate cannot be empty"));
  if (PeltoEntryType != "dsse" && PeltoEntryType != "intoto") {
    return Fail(Error::New("unknown value for pelto-entry-type"));
  }
  // Resolved early so that an unknown type fails before any registry access or signing. The
  // resolved URI is used for the bundle, the annotation and the replace operation, while
  // StatementPayload gets the type as given.
  auto predicate_uri = options::ParsePredicateType(PredicateType);
  if (!predicate_uri) return Fail(predicate_uri.error());
  // Without the new format, a bundle file exists only for blobs: the
  // attestation would go to the registry although --no-upload asked for
  // nothing to be stored there.
  if (NoUpload && !KeyOpts.BundlePath.empty() && !KeyOpts.NewBundleFormat) {
    return Fail(Error::New(
        "--bundle with --no-upload needs --new-bundle-format: the old format writes no bundle "
        "file for images"));
  }

  // With a signing configuration the bundle goes to --bundle or to the
  // registry; with neither it would be signed (and logged) only to be
  // dropped.
  if (NoUpload && KeyOpts.SigningConfig && KeyOpts.BundlePath.empty()) {
    return Fail(Error::New(
        "--no-upload with a signing configuration needs --bundle: the bundle would be stored "
        "nowhere"));
  }

  const registry::NameOptions names = storeopts::ReferenceNameOptions(RegistryOptions);
  auto ref = signcommon::ParseOCIReference(parent, image, RegistryOptions.NameOptions());
  if (!ref) return Fail(Errorf("parsing reference: {}", ref.error()));

  // Each call starts its own deadline, so with several images every one gets the full Timeout.
  const Context ctx = Timeout.count() > 0 ? parent.WithTimeout(Timeout) : parent;

  auto opts = storeopts::StoreOptions(ctx, RegistryOptions, names);
  if (!opts) return Fail(opts.error());
  // The statement, the signing step and the storing step all use this one result, so a tag moved
  // in the meantime cannot split them across two images.
  auto digest = oci::remote::ResolveDigest(*ref, *opts);
  if (!digest) return Fail(digest.error());
  const std::string hex = digest->digest->hex;

  auto payload =
      StatementPayload(ctx, PredicatePath, PredicateType, hex, digest->repository.String());
  if (!payload) return Fail(payload.error());

  if (KeyOpts.SigningConfig) {
    return signcommon::WriteNewBundleWithSigningConfig(
        ctx, CertPath, CertChainPath, *KeyOpts.SigningConfig, KeyOpts.TrustedMaterial, KeyOpts,
        *payload, *digest, publicinstance::kImageSignaturePredicateType, KeyOpts.BundlePath,
        !NoUpload, RegistryOptions);
  }

  auto components =
      signcommon::GetBundleComponents(ctx, CertPath, CertChainPath, NoUpload, TlogUpload, *payload,
                                      &*digest, PeltoEntryType, KeyOpts);
  if (!components) return Fail(Errorf("getting bundle components: {}", components.error()));
  // Declared after components, so it is destroyed first and the close function runs while the
  // components still exist. It also runs after the return expression has been evaluated, once
  // storing is done.
  OnExit close(components->second);
  const signcommon::bundleComponents& bc = components->first;

  // With --no-upload and a bundle path, the earlier check leaves just the new format, which
  // returns in the next branch. The attestation-tag code is therefore reached only when uploading
  // is allowed.
  if (NoUpload && KeyOpts.BundlePath.empty()) {
    ui::Printf(ctx, "{}\n", bc.SignedPayload);
    return {};
  }

  if (KeyOpts.NewBundleFormat) {
    // A missing log entry is passed as a null pointer.
    return signcommon::WriteBundle(ctx, *bc.SV, bc.PeltoEntry ? &*bc.PeltoEntry : nullptr,
                                   bc.SignedPayload, bc.SignerBytes, bc.TimestampBytes, *payload,
                                   *digest, *predicate_uri, KeyOpts.BundlePath, !NoUpload,
                                   RegistryOptions);
  }

  // The attestation-tag road.
  std::vector<oci::static_::Option> sig_opts;
  sig_opts.push_back(oci::static_::WithLayerMediaType(std::string(kDSSELayerMediaType)));
  if (!bc.SV->Cert.empty()) {
    sig_opts.push_back(oci::static_::WithCertChain(bc.SV->Cert, bc.SV->Chain));
  }
  if (bc.RFC3161Timestamp) {
    sig_opts.push_back(oci::static_::WithRFC3161Timestamp(bc.RFC3161Timestamp));
  }
  // This is the key that Type reads back from stored layers, so the two names must stay the same.
  // It holds the resolved URI, so a short name and its full URI give matching annotations.
  sig_opts.push_back(oci::static_::WithAnnotations({{"predicateType", *predicate_uri}}));
  if (bc.PeltoEntry) {
    sig_opts.push_back(oci::static_::WithBundle(oci::EntryToBundle(*bc.PeltoEntry)));
  }

  auto entity = oci::remote::SignedUnknown(*digest, *opts);
  std::vector<oci::mutate::SignOption> attach_opts;
  // Built from the verifier of this run's signer, so an equal statement signed with another key is
  // not taken for a duplicate.
  attach_opts.push_back(
      oci::mutate::WithDupeDetector(std::make_shared<const attestationDupeDetector>(bc.SV)));
  attach_opts.push_back(oci::mutate::WithRecordCreationTimestamp(RecordCreationTimestamp));
  if (Replace) {
    attach_opts.push_back(oci::mutate::WithReplaceOp(remote::NewReplaceOp(*predicate_uri)));
  }
  auto sig = oci::static_::NewSignature(bc.SignedPayload, "", sig_opts);
  if (!sig) return Fail(sig.error());
  auto attached = oci::mutate::AttachAttestationToEntity(entity, *sig, attach_opts);
  return oci::remote::WriteAttestations(digest->repository, *attached, *opts);
}

}  // namespace varnel::attest
