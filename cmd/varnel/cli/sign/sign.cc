/*
 * Signs container images and stores the results in files, in the registry or in both. SignCmd
 * checks the options, resolves each image to one or more digests and hands each digest to one of
 * two routes: signDigestBundle puts an in-toto statement into a bundle, while signDigest signs
 * payloads through a chain of signers, writes the requested files and attaches the signatures to
 * the entity. The images share one timeout and one set of annotations. They are handled one after
 * another and the first error ends the command, so images signed before it stay signed.
 */
#include "cmd/varnel/cli/sign/sign.h"

#include <chrono>
#include <utility>

#include "cmd/varnel/cli/dravin/signer_wrapper.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/pelto/pelto.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/pkg/varnel/payload/payload.h"
#include "internal/ui/messages.h"
#include "pkg/oci/mutate/mutate.h"
#include "pkg/oci/walk/walk.h"
#include "pkg/varnel/attestation/predicate_types.h"
#include "pkg/varnel/pelto/signer.h"
#include "pkg/varnel/remote/remote.h"
#include "pkg/varnel/tsa/client.h"
#include "pkg/varnel/tsa/signer.h"
#include "signing/pkg/signature/payload/payload.h"
#include "trust/protos/protojson.h"
#include "trust/protos/statement.pb.h"

namespace varnel::sign {
namespace {

constexpr std::string_view kStatementTypeV1 = "https://in-toto.io/Statement/v1";

// With --recursive every digest gets its own file: "P-sha256-HEX".
std::string DigestPath(const std::string& path, const registry::Reference& digest, bool recursive) {
  // An empty path means that no file is wanted and has to stay empty; a suffix would turn it into
  // a real file name.
  if (path.empty() || !recursive) return path;
  std::string d = digest.digest->String();
  for (char& c : d) {
    // The digest text has the form "sha256:ab12", so "out.sig" becomes "out.sig-sha256-ab12", with
    // no colon in the file name.
    if (c == ':') c = '-';
  }
  return path + "-" + d;
}

// Several images signed into one file would leave only the last image's
// result there; refuse before anything is signed.
Status CheckOneFileOutputs(const options::KeyOpts& ko, const options::SignOptions& o,
                           size_t images) {
  // With --recursive the outputs checked here get a name for each digest from DigestPath, so they
  // cannot collide between different digests.
  if (o.Recursive || images < 2) return {};
  // The bundle path can arrive through either options struct; the one in SignOptions goes first.
  // Two images with "--bundle" set end in the error "--bundle names one file and cannot be used
  // when signing 2 images; ...".
  const std::string& bundle = o.BundlePath.empty() ? ko.BundlePath : o.BundlePath;
  const std::pair<const std::string*, std::string_view> one_file[] = {
      {&o.OutputSignature, "--output-signature"},
      {&o.OutputPayload, "--output-payload"},
      {&bundle, "--bundle"},
  };
  for (const auto& [value, name] : one_file) {
    if (!value->empty()) {
      return Fail(Errorf(
          "{} names one file and cannot be used when signing {} images; sign them one at a time",
          name, images));
    }
  }
  return {};
}

// The in-toto statement (version 1) of one image digest, in its protobuf
// JSON form.
Result<std::string> ImageStatement(const std::string& algorithm, const std::string& hex,
                                   const signature::AnnotationsMap& annotations) {
  in_toto_attestation::v1::Statement st;
  st.set_type(std::string(kStatementTypeV1));
  auto* subject = st.add_subject();
  (*subject->mutable_digest())[algorithm] = hex;
  if (annotations.Annotations) {
    auto& fields = *subject->mutable_annotations()->mutable_fields();
    for (const auto& [key, value] : *annotations.Annotations) {
      // The field is always set as a string: a string annotation keeps its plain text, and another
      // JSON value is written out, so the number 3 becomes "3".
      fields[key].set_string_value(value.is_string() ? value.text() : WriteJson(value));
    }
  }
  st.set_predicate_type(std::string(attestation::kPredicateImageSignature));
  // Calling the mutable accessor marks the predicate as set although nothing is put in it, so the
  // message carries an empty predicate instead of none.
  st.mutable_predicate();
  return ProtoToJson(st);
}

// Replaces the file with one readable by its owner only; what goes in front of the error, as in
// "create bundle file: <error>".
Status WriteOutput(const std::string& path, std::string_view data, std::string_view what) {
  if (auto st = WriteFileAtomic(path, data, 0600); !st) {
    return Fail(Errorf("{}: {}", what, st.error()));
  }
  return {};
}

// Puts line ends between the items only: "a" and "b" give "a\nb", and a single item comes out
// unchanged, so a lone signature or payload is written without a final line end.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    out += items[i];
  }
  return out;
}

}  // namespace

Result<registry::Reference> GetAttachedImageRef(const registry::Reference& ref,
                                                const std::string& attachment,
                                                const std::vector<oci::remote::Option>& opts) {
  // No attachment means the image itself is signed. With "sbom" the reference becomes a tag, so
  // SignCmd looks the entity up in the registry even if the user named a digest.
  if (attachment.empty()) return ref;
  if (attachment == "sbom") return oci::remote::SBOMTag(ref, opts);
  return Fail(Errorf("unknown attachment type {}", attachment));
}

// Gathers what the local bundle file holds for one signature. A signature without a certificate is
// no error and leaves Cert unset; a failed read of any of the three parts is one.
Result<LocalSignedPayload> fetchLocalSignedPayload(const oci::Signature& sig) {
  LocalSignedPayload out;
  auto b64 = sig.Base64Signature();
  if (!b64) return Fail(b64.error());
  out.Base64Signature = *b64;
  auto cert = sig.Cert();
  if (!cert) return Fail(cert.error());
  if (*cert) out.Cert = Base64Encode((*cert)->Raw());
  auto bundle = sig.Bundle();
  if (!bundle) return Fail(bundle.error());
  out.Bundle = *bundle;
  return out;
}

// Builds the statement for one digest and has it signed and written as a bundle. A signing config
// leaves both steps to one call; without it the components are gathered first and then written.
Status signDigestBundle(const Context& ctx, const registry::Reference& digest,
                        const signature::AnnotationsMap& annotations, const options::KeyOpts& ko,
                        const options::SignOptions& signOpts) {
  const std::string text = digest.digest ? digest.digest->String() : digest.Identifier();
  // The parts are views into text, which therefore has to stay alive until they are copied below.
  // "sha256:ab12" gives "sha256" and "ab12"; a text with no colon or with more than one is
  // refused.
  std::vector<std::string_view> parts = Split(text, ":");
  if (parts.size() != 2) return Fail(Errorf("unable to parse digest {}", text));
  auto statement = ImageStatement(std::string(parts[0]), std::string(parts[1]), annotations);
  if (!statement) return Fail(statement.error());

  // The bundle writers build their registry client from these settings;
  // the digest reference is already parsed, so no name options are needed.
  const options::RegistryOptions& regOpts = signOpts.Registry;
  const std::string bundlePath = DigestPath(signOpts.BundlePath, digest, signOpts.Recursive);

  if (ko.SigningConfig) {
    return signcommon::WriteNewBundleWithSigningConfig(
        ctx, signOpts.Cert, signOpts.CertChain, *ko.SigningConfig, ko.TrustedMaterial, ko,
        *statement, digest, attestation::kPredicateImageSignature, bundlePath, signOpts.Upload,
        regOpts);
  }

  auto bc = signcommon::GetBundleComponents(ctx, signOpts.Cert, signOpts.CertChain,
                                            /*no_upload=*/false, signOpts.TlogUpload, *statement,
                                            &digest, "dsse", ko);
  if (!bc) return Fail(Errorf("getting bundle components: {}", bc.error()));
  // The names are bound by reference, so the components stay in bc, which must outlive the write
  // below.
  auto& [components, closeSV] = *bc;
  Status st = signcommon::WriteBundle(
      ctx, *components.SV, components.PeltoEntry ? &*components.PeltoEntry : nullptr,
      components.SignedPayload, components.SignerBytes, components.TimestampBytes, *statement,
      digest, attestation::kPredicateImageSignature, bundlePath, signOpts.Upload, regOpts);
  // The status is held back so that the signer is closed after a failed write as well, and not
  // before the write, which still uses it.
  if (closeSV) closeSV();
  return st;
}

// Signs one digest in a fixed order: build the payloads, set up the signer chain, sign them all,
// write the files, then attach and push. A payload that fails to sign therefore returns before
// this call has written a file or pushed a signature.
Status signDigest(const Context& ctx, const registry::Reference& digest, std::string_view payload,
                  const signature::AnnotationsMap& annotations, const options::KeyOpts& ko,
                  const options::SignOptions& signOpts,
                  std::shared_ptr<const oci::SignedEntity> se) {
  std::vector<std::string> payloads;
  // A payload given by the caller is signed as it stands, and the identities and annotations are
  // then not used. Otherwise one payload is built for each identity.
  if (!payload.empty()) {
    payloads.emplace_back(payload);
  } else {
    std::vector<std::string> identities = signOpts.SignContainerIdentities;
    // One empty identity stands in for an empty list, so that the loop still builds a payload: no
    // identity gives one signature, two identities give two.
    if (identities.empty()) identities.emplace_back();
    for (const std::string& identity : identities) {
      payload::Varnel v;
      // The digest is read without a check, so the reference must carry one; SignCmd passes only
      // digest references.
      v.ImageDigest = payload::ImageDigest{digest.repository.registry.name, digest.repository.path,
                                           digest.digest->String()};
      v.ClaimedIdentity = identity;
      v.Annotations = annotations.Annotations;
      auto json = v.MarshalJSON();
      if (!json) return Fail(Errorf("payload: {}", json.error()));
      payloads.push_back(std::move(*json));
    }
  }

  auto got = signcommon::GetSignerVerifier(ctx, signOpts.Cert, signOpts.CertChain, ko);
  if (!got) return Fail(Errorf("getting signer: {}", got.error()));
  auto& [sv, closeSV] = *got;
  // Closes the signer on every return below, the early error returns included. The function may be
  // empty, hence the test.
  struct Closer {
    std::function<void()> fn;
    ~Closer() {
      if (fn) fn();
    }
  } closer{closeSV};

  // The chain from the inside out: sign, attach the certificate, stamp,
  // record in the log.
  std::shared_ptr<const Signer> chain = payload::NewSigner(sv);
  // A signer without a certificate, such as a plain key, skips this link of the chain.
  if (!sv->Cert.empty()) {
    chain = std::make_shared<cli::dravin::signerWrapper>(chain, sv->Cert, sv->Chain);
  }
  if (!ko.TSAServerURL.empty()) {
    auto client = std::make_shared<tsa::TimestampAuthorityClientImpl>();
    client->URL = ko.TSAServerURL;
    client->Timeout = std::chrono::seconds(10);
    if (!ko.TSAClientCACert.empty() || !ko.TSAClientCert.empty()) {
      client->CACert = ko.TSAClientCACert;
      client->Cert = ko.TSAClientCert;
      client->Key = ko.TSAClientKey;
      client->ServerName = ko.TSAServerName;
    }
    // Each wrapper takes the chain so far as its inner signer, so the timestamp is made after the
    // certificate was attached, and the log wrapper added below runs last.
    chain = tsa::NewSigner(chain, client);
  }
  auto upload = signcommon::ShouldUploadToTlog(ctx, ko, &digest, signOpts.TlogUpload);
  if (!upload) return Fail(Errorf("should upload to tlog: {}", upload.error()));
  if (*upload) {
    auto rClient = cli::pelto::NewClient(ko.PeltoURL);
    if (!rClient) return Fail(rClient.error());
    TLogTrust trust;
    // A raw pointer: ko owns the trusted material and outlives the chain, which is local to this
    // call.
    trust.trusted_material = ko.TrustedMaterial.get();
    chain = pelto::NewSigner(chain, *rClient, trust);
  }

  std::vector<oci::SignaturePtr> signatures;
  std::vector<std::string> b64s;
  for (const std::string& p : payloads) {
    // Signing consumes the reader, so each payload gets a new one. Signatures and b64s grow
    // together in payload order, so entry n of each belongs to payload n.
    StringReader in(p);
    auto signed_ = chain->Sign(ctx, in);
    if (!signed_) return Fail(signed_.error());
    auto b64 = signed_->signature->Base64Signature();
    if (!b64) return Fail(b64.error());
    signatures.push_back(signed_->signature);
    b64s.push_back(std::move(*b64));
  }

  const bool recursive = signOpts.Recursive;
  if (!signOpts.OutputSignature.empty()) {
    if (auto st = WriteOutput(DigestPath(signOpts.OutputSignature, digest, recursive), Join(b64s),
                              "create signature file");
        !st) {
      return st;
    }
  }
  if (!signOpts.OutputPayload.empty()) {
    if (auto st = WriteOutput(DigestPath(signOpts.OutputPayload, digest, recursive), Join(payloads),
                              "create payload file");
        !st) {
      return st;
    }
  }
  if (!signOpts.OutputCertificate.empty()) {
    auto bytes = sv->Bytes(ctx);
    if (!bytes) return Fail(bytes.error());
    if (auto st = WriteOutput(signOpts.OutputCertificate, *bytes, "create certificate file"); !st) {
      return st;
    }
    ui::Infof(ctx, "Certificate wrote in the file {}", signOpts.OutputCertificate);
  }
  // One marshalled record for each signature, in signing order, joined with line ends.
  if (!ko.BundlePath.empty()) {
    std::vector<std::string> lines;
    for (const auto& sig : signatures) {
      auto local = fetchLocalSignedPayload(*sig);
      if (!local) return Fail(Errorf("failed to fetch signed payload: {}", local.error()));
      lines.push_back(LocalSignedPayload::Describe().Marshal(*local));
    }
    const std::string path = DigestPath(ko.BundlePath, digest, recursive);
    if (auto st = WriteOutput(path, Join(lines), "create bundle file"); !st) return st;
    ui::Infof(ctx, "Wrote bundle to file {}", path);
  }

  // Upload governs the registry only. By now the files are written and a log entry, if one was
  // asked for, was made while signing.
  if (!signOpts.Upload) return {};

  const std::vector<oci::mutate::SignOption> attachOpts = {
      oci::mutate::WithDupeDetector(remote::NewDupeDetector(sv)),
      oci::mutate::WithRecordCreationTimestamp(signOpts.RecordCreationTimestamp),
  };
  std::shared_ptr<const oci::SignedEntity> newSE = std::move(se);
  for (const auto& sig : signatures) {
    // Each pass attaches to the entity the pass before gave back, so the last one carries all the
    // new signatures; starting from se each time would keep only one.
    newSE = oci::mutate::AttachSignatureToEntity(newSE, sig, attachOpts);
  }

  auto regOpts = signOpts.Registry.ClientOpts(ctx);
  if (!regOpts) return Fail(Errorf("constructing client options: {}", regOpts.error()));
  // The referrers road reads the subject again from its reference text,
  // which must keep the plain-http permission.
  regOpts->push_back(oci::remote::WithNameOptions(signOpts.Registry.NameOptions()));
  // The target is used here for the message only: an empty path means that no other repository was
  // set, and the digest's own is named.
  auto target = oci::remote::GetEnvTargetRepository();
  if (!target) return Fail(target.error());
  ui::Infof(ctx, "Pushing signature to: {}",
            target->path.empty() ? digest.repository.String() : target->path);

  if (signOpts.RegistryExperimental.RegistryReferrersMode == "oci-1-1") {
    return oci::remote::WriteSignaturesExperimentalOCI(digest, *newSE, *regOpts);
  }
  return oci::remote::WriteSignatures(digest.repository, *newSE, *regOpts);
}

// Prepares what all images share, then takes each by one of two roads: a digest without
// --recursive is signed directly, and everything else is looked up and walked.
Status SignCmd(const Context& parent, const options::RootOptions& ro, const options::KeyOpts& ko,
               const options::SignOptions& signOpts, const std::vector<std::string>& imgs) {
  if (!ko.KeyRef.empty() && ko.Sk) return Fail(options::NewKeyParseError());
  if (auto st = CheckOneFileOutputs(ko, signOpts, imgs.size()); !st) return st;

  // The timeout spans the whole command, not each image, so many images share the same allowance.
  const Context ctx = parent.WithTimeout(ro.Timeout);
  // Cancels the context on every way out, so that it does not stay active until the timeout after
  // an early return.
  struct Cancel {
    Context c;
    ~Cancel() { c.Cancel(); }
  } cancel{ctx};

  std::string staticPayload;
  if (!signOpts.PayloadPath.empty()) {
    ui::Infof(ctx, "Using payload from: {}", signOpts.PayloadPath);
    auto read = ReadFile(CleanPath(signOpts.PayloadPath));
    if (!read) return Fail(Errorf("payload from file: {}", read.error()));
    // Read once, before the loop, so each image signed by signDigest gets this same text as its
    // payload.
    staticPayload = std::move(*read);
  }

  auto regOpts = signOpts.Registry.ClientOpts(ctx);
  if (!regOpts) return Fail(Errorf("constructing client options: {}", regOpts.error()));
  auto annotations = signOpts.AnnotationsMap();
  if (!annotations) return Fail(Errorf("getting annotations: {}", annotations.error()));

  // Picks the route for one digest. The bundle route takes neither the payload file nor the
  // entity, since it builds its own statement from the digest.
  auto signOne = [&](const registry::Reference& digest,
                     std::shared_ptr<const oci::SignedEntity> se) -> Status {
    if (signOpts.NewBundleFormat) {
      return signDigestBundle(ctx, digest, *annotations, ko, signOpts);
    }
    return signDigest(ctx, digest, staticPayload, *annotations, ko, signOpts, std::move(se));
  };

  for (const std::string& img : imgs) {
    registry::NameOptions nameOpts;
    nameOpts.insecure = signOpts.Registry.AllowHTTPRegistry;
    auto parsed = signcommon::ParseOCIReference(ctx, img, nameOpts);
    if (!parsed) return Fail(parsed.error());
    auto ref = GetAttachedImageRef(*parsed, signOpts.Attachment, *regOpts);
    if (!ref) {
      return Fail(Errorf("unable to resolve attachment {} for image {}", signOpts.Attachment, img));
    }

    // Only here can signing go on without an entity in the registry, because the reference already
    // holds the digest. A tag has to be looked up to learn its digest, and --recursive needs the
    // entity to find its children.
    if (ref->IsDigest() && !signOpts.Recursive) {
      auto se = oci::remote::SignedEntity(*ref, *regOpts);
      std::shared_ptr<const oci::SignedEntity> entity;
      if (se) {
        entity = *se;
      } else if (se.error().As<oci::remote::EntityNotFoundError>() != nullptr) {
        // A digest the registry does not list can still be signed.
        entity = oci::remote::SignedUnknown(*ref, *regOpts);
      } else {
        return Fail(Errorf("accessing image: {}", se.error()));
      }
      if (auto st = signOne(*ref, entity); !st) {
        return Fail(Errorf("signing digest: {}", st.error()));
      }
      continue;
    }

    // On this road an entity that is not found is an error like any other, for a digest with
    // --recursive too.
    auto se = oci::remote::SignedEntity(*ref, *regOpts);
    if (!se) return Fail(Errorf("accessing entity: {}", se.error()));
    const registry::Repository repo = ref->repository;
    auto visit = [&](const Context&,
                     const std::shared_ptr<const oci::SignedEntity>& entity) -> Status {
      auto d = entity->Digest();
      if (!d) return Fail(Errorf("computing digest: {}", d.error()));
      // A child of an index is signed under its own digest but in the repository of the reference
      // the user gave.
      const registry::Reference digest = registry::DigestReference(repo, *d);
      if (auto st = signOne(digest, entity); !st) {
        return Fail(Errorf("signing digest: {}", st.error()));
      }
      // Answered after the entity itself was signed, to keep the walk from going down: for a tag
      // on an index, only the index gets a signature and not its images.
      if (!signOpts.Recursive) return Fail(oci::mutate::ErrSkipChildren());
      return {};
    };
    if (auto st = oci::walk::SignedEntity(ctx, *se, visit); !st) {
      return Fail(Errorf("recursively signing: {}", st.error()));
    }
  }
  return {};
}

}  // namespace varnel::sign
