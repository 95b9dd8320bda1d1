/*
 * Finds the bundles that refer to an image, in a registry or in a local OCI layout, and verifies
 * them against the image digest. Both routes collect bundles first, then run each through
 * VerifyNewBundle, turn its envelope into an attestation and pass that to the optional claim
 * verifier. The registry route spreads this over a worker pool, the local one loops and warns as
 * it goes. One bundle that passes is enough for success; if none does, the collected failures are
 * joined into one error. Workers share one CheckOpts, whose UseSignedTimestamps flag can be raised
 * while bundles are being checked.
 */
#include "pkg/varnel/bundle_verify.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/record.h"
#include "internal/ociimage/layout.h"
#include "internal/ociimage/manifest.h"
#include "internal/taskgroup/taskgroup.h"
#include "internal/ui/messages.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/bundle/bundle.h"
#include "pkg/varnel/verify_errors.h"
#include "trust/pkg/dravin/certificate/identity.h"

namespace varnel {
namespace {

// A prefix without a version, so "application/vnd.dev.bramwick.bundle.v0.3+json" matches and so do
// other versions. GetLocalBundles sorts out the old ones after parsing.
constexpr std::string_view kBundleMediaTypePrefix = "application/vnd.dev.bramwick.bundle";

Error NoBundleEnvelope() { return Error::New("bundle does not contain a DSSE envelope"); }

// The envelope as a verified attestation's payload: the members of the
// envelope's protobuf JSON form, empty ones left out.
struct envelopeSignatureJSON {
  std::string Sig;  // base64
  std::string KeyID;

  static const JsonRecord<envelopeSignatureJSON>& Describe() {
    // A function-local static is built once, and its initialization is thread-safe. That matters
    // because pool workers marshal envelopes at the same time.
    static const JsonRecord<envelopeSignatureJSON> record(
        JsonLookup::kExact, JsonField("sig", &envelopeSignatureJSON::Sig, JsonWrite::kOmitEmpty),
        JsonField("keyid", &envelopeSignatureJSON::KeyID, JsonWrite::kOmitEmpty));
    return record;
  }
};

struct envelopeJSON {
  std::string Payload;  // base64
  std::string PayloadType;
  std::vector<envelopeSignatureJSON> Signatures;

  static const JsonRecord<envelopeJSON>& Describe() {
    static const JsonRecord<envelopeJSON> record(
        JsonLookup::kExact, JsonField("payload", &envelopeJSON::Payload, JsonWrite::kOmitEmpty),
        JsonField("payloadType", &envelopeJSON::PayloadType, JsonWrite::kOmitEmpty),
        JsonField("signatures", &envelopeJSON::Signatures, JsonWrite::kOmitEmpty));
    return record;
  }
};

std::string AttestationPayload(const dsse::Envelope& env) {
  // The payload is copied as it stands, still base64, and is not decoded or encoded again.
  envelopeJSON out{env.Payload, env.PayloadType, {}};
  for (const auto& sig : env.Signatures) out.Signatures.push_back({sig.Sig, sig.KeyID});
  return envelopeJSON::Describe().Marshal(out);
}

Result<verify::ArtifactPolicyOption> ImageDigestPolicy(const registry::Digest& digest) {
  // The policy takes raw bytes, while registry digests are hex text: 64 digits for sha256 become
  // 32 bytes.
  auto raw = HexDecode(digest.hex);
  if (!raw) return Fail(raw.error());
  return verify::WithArtifactDigest(digest.algorithm, std::move(*raw));
}

// The error type lets callers tell "nothing matched" from a registry or file failure. The
// attestation functions below use the same type when every bundle fails.
Error NoMatchingBundle(std::string text) {
  return NewVerifyError<ErrNoMatchingAttestations>(Error::New(std::move(text)));
}

}  // namespace

// The whole envelope, signatures included, becomes the attestation's payload. This does no
// verification, so call it on a bundle that has already passed VerifyNewBundle.
Result<oci::SignaturePtr> AttestationOf(const bundle::Bundle& b) {
  auto env = b.Envelope();
  if (!env) return Fail(NoBundleEnvelope());
  return oci::static_::NewSignature(AttestationPayload((*env)->RawEnvelope()), "");
}

namespace internal {

// Detects bundles whose log entries carry no time of their own and switches the check to signed
// timestamps. Entries with times {unset, unset} raise the flag; {unset, 1700000000} does not.
Status peltoV2Bundle(const verify::SignedEntity& b, CheckOpts& co) {
  // If the log is ignored its times do not matter, and a given key needs no observed time, so the
  // flag stays as the caller set it.
  if (co.IgnoreTlog || co.SigVerifier) return {};
  auto entries = b.TlogEntries();
  if (!entries) return Fail(entries.error());
  // std::none_of is true for an empty range, so without this return a bundle with no log entries
  // would raise the flag as well.
  if (entries->empty()) return {};
  const bool none_integrated = std::none_of(entries->begin(), entries->end(), [](const auto& e) {
    return e.IntegratedTime() != root::TimePoint{};
  });
  if (none_integrated) co.UseSignedTimestamps = true;
  return {};
}

// Translates CheckOpts into verifier options, policy options and trusted material. It reads
// UseSignedTimestamps, so peltoV2Bundle has to run first.
Result<bundleVerificationOptions> verificationOptions(const CheckOpts& co) {
  // A given key can stand in for a trusted root, because the signature is then checked with that
  // key and not with a certificate chain.
  if (!co.TrustedMaterial && !co.SigVerifier) {
    return Fail(Error::New("a trusted root is required for identity-based verification"));
  }
  bundleVerificationOptions out;
  if (co.Identities.size() > 1) {
    return Fail(Error::New("unsupported: multiple identities are not supported at this time"));
  }
  if (co.Identities.size() == 1) {
    const Identity& id = co.Identities.front();
    // Subject and issuer each come as a plain value and a regular expression. A matcher that
    // cannot be built ends the call here, before any bundle is checked.
    auto san = certificate::NewSANMatcher(id.Subject, id.SubjectRegExp);
    if (!san) return Fail(san.error());
    auto issuer = certificate::NewIssuerMatcher(id.Issuer, id.IssuerRegExp);
    if (!issuer) return Fail(issuer.error());
    certificate::Extensions expected;
    expected.GithubWorkflowTrigger = co.CertGithubWorkflowTrigger;
    expected.GithubWorkflowSHA = co.CertGithubWorkflowSha;
    expected.GithubWorkflowName = co.CertGithubWorkflowName;
    expected.GithubWorkflowRepository = co.CertGithubWorkflowRepository;
    expected.GithubWorkflowRef = co.CertGithubWorkflowRef;
    auto identity =
        certificate::NewCertificateIdentity(std::move(*san), std::move(*issuer), expected);
    if (!identity) return Fail(identity.error());
    out.PolicyOptions.push_back(verify::WithCertificateIdentity(std::move(*identity)));
  }

  std::shared_ptr<const root::TrustedMaterial> key_material;
  if (co.SigVerifier) {
    // The given key checks every bundle, whatever key hint it names.
    key_material = root::NewTrustedPublicKeyMaterial(
        [verifier = co.SigVerifier](
            std::string_view) -> Result<std::shared_ptr<const root::TimeConstrainedVerifier>> {
          // The key gets no validity bounds, so it is accepted whatever time the bundle shows.
          return root::NewExpiringKey(verifier, std::nullopt, std::nullopt);
        });
  }
  // Either argument can be null, but not both, as the check at the top of the function ensures.
  out.TrustedMaterial = std::make_shared<const bundle::verifyTrustedMaterial>(
      co.TrustedMaterial, std::move(key_material));

  const bool key = co.SigVerifier != nullptr;
  // Another worker can raise the flag meanwhile. Reading it once keeps the branches below
  // consistent, so they add exactly one time option between them.
  const bool signed_timestamps = co.UseSignedTimestamps.load();
  auto& opts = out.VerifierOptions;
  if (key) out.PolicyOptions.push_back(verify::WithKey());
  // Certificate timestamps come with a certificate, so a bare key has none to count.
  if (!key && !co.IgnoreSCT) opts.push_back(verify::WithSignedCertificateTimestamps(1));
  // For a certificate with the log in use and the flag down, the log's integrated time is the time
  // source. With the flag up, the options become a log entry plus one signed timestamp, and
  // integrated time is not asked for.
  if (!co.IgnoreTlog) {
    opts.push_back(verify::WithTransparencyLog(1));
    if (!signed_timestamps) {
      opts.push_back(key ? verify::WithNoObserverTimestamps()
                         : verify::WithIntegratedTimestamps(1));
    }
  }
  if (signed_timestamps) opts.push_back(verify::WithSignedTimestamps(1));
  // With neither log nor signed timestamp nothing observed the signing. A certificate is then
  // judged at the current time, and a key needs no time.
  if (co.IgnoreTlog && !signed_timestamps) {
    opts.push_back(key ? verify::WithNoObserverTimestamps() : verify::WithCurrentTime());
  }
  return out;
}

}  // namespace internal

Result<verify::VerificationResult> VerifyNewBundle(
    const Context&, CheckOpts& co, const verify::ArtifactPolicyOption& artifact_policy,
    const verify::SignedEntity& b) {
  // This can raise the flag that verificationOptions reads on the next line, so the two calls must
  // stay in this order.
  if (auto st = internal::peltoV2Bundle(b, co); !st) return Fail(st.error());
  auto options = internal::verificationOptions(co);
  if (!options) return Fail(options.error());
  // The options are moved into the verifier, which is why they are built afresh for every bundle.
  auto verifier =
      verify::NewVerifier(options->TrustedMaterial, std::move(options->VerifierOptions));
  if (!verifier) return Fail(verifier.error());
  verify::PolicyBuilder policy{artifact_policy, std::move(options->PolicyOptions)};
  return verifier->Verify(b, policy);
}

// ---------------------------------------------------------------- registry

Result<ImageBundles> GetBundles(const Context&, const registry::Reference& ref,
                                const std::vector<oci::remote::Option>& opts,
                                const registry::NameOptions& name_opts) {
  // A tag is resolved to a digest once, and everything after uses that digest. The referrers and
  // the digest returned to the caller therefore describe the same image even if the tag moves.
  auto resolved = oci::remote::ResolveDigest(ref, opts);
  if (!resolved) {
    // Only a 404 means that the image is not there; other failures keep their own error.
    if (registry::StatusOf(resolved.error()) == 404) {
      return Fail(ImageTagNotFound(resolved.error()));
    }
    return Fail(resolved.error());
  }
  const registry::Digest digest = *resolved->digest;

  auto referrers = oci::remote::Referrers(*resolved, "", opts);
  if (!referrers) return Fail(referrers.error());

  ImageBundles out;
  out.Digest = digest;
  for (const auto& desc : referrers->Manifests) {
    // Each referrer is addressed by its own digest in the image's repository, in the form
    // "repository@sha256:hex".
    auto at = registry::ParseReference(fmt::format("{}@{}:{}", resolved->repository.String(),
                                                   desc.Digest.algorithm, desc.Digest.hex),
                                       name_opts);
    if (!at) return Fail(at.error());
    // Signatures and other artifacts refer to the image too; only bundles
    // count here.
    auto b = oci::remote::Bundle(*at, opts);
    if (!b) continue;
    out.Bundles.push_back(std::move(*b));
  }
  if (out.Bundles.empty()) return Fail(NoMatchingBundle("no valid bundles exist in registry"));
  return out;
}

// ---------------------------------------------------------------- layout

namespace internal {

// Works in two passes: the index gives the image digest, then every blob is tried as a manifest
// whose subject is that digest. Bundle manifests are thus found even when the index does not list
// them.
Result<layoutBundleDescriptors> getLocalBundleDescriptors(const std::string& path) {
  namespace fs = std::filesystem;
  auto layout = ociimage::LayoutPath::FromPath(path);
  if (!layout) return Fail(Errorf("loading OCI layout from {}: {}", path, layout.error()));
  auto index = layout->ImageIndex();
  if (!index) return Fail(Errorf("getting image index: {}", index.error()));
  auto manifest = (*index)->IndexManifest();
  if (!manifest) return Fail(Errorf("getting index manifest: {}", manifest.error()));

  // If no index entry is marked as an image, Digest stays empty. No subject can equal it, since
  // the manifest reader refuses empty digests, and so no descriptors are found.
  layoutBundleDescriptors out;
  for (const auto& d : manifest->Manifests) {
    auto kind = d.Annotations.find(oci::layout::kKindAnnotation);
    if (kind != d.Annotations.end() && kind->second == oci::layout::kImageKind) {
      out.Digest = d.Digest;
      // The first entry marked as an image decides; later ones are not looked at.
      break;
    }
  }

  const fs::path blobs = fs::path(path) / "blobs" / "sha256";
  std::vector<std::string> names;
  std::error_code ec;
  // A failed increment sets ec and ends the loop. The checks after the loop then tell a broken
  // listing from a complete one.
  for (fs::directory_iterator it(blobs, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one unreadable entry from looking like a failed listing; that
    // entry is just skipped.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  // A layout without this directory has no bundles, which is a valid result and not an error.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return Fail(Errorf("reading blobs directory: {}", Error::New(ec.message())));
  // Directory order is unspecified. Sorting gives the bundles, and any warnings about them, the
  // same order on each run.
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    const fs::path file = blobs / name;
    // Layers can be large and no manifest may exceed this: reading them
    // whole would cost memory for nothing.
    std::error_code size_ec;
    auto size = fs::file_size(file, size_ec);
    if (size_ec || size > static_cast<uintmax_t>(ociimage::kMaxManifestSize)) continue;
    auto raw = ReadFile(file.string());
    if (!raw) continue;
    // The manifest reader refuses any digest that is not sha256 and 64
    // lowercase hex digits, so a layer digest can only name a file in
    // blobs/sha256.
    auto m = ociimage::Manifest::Describe().Unmarshal(*raw);
    // Configs, layers and other blobs mostly fail to parse and drop out here, as do manifests with
    // no subject or another one. The null test has to come before the subject is read.
    if (!m || !m->Subject || m->Subject->Digest != out.Digest) continue;
    for (const auto& layer : m->Layers) {
      if (!layer.MediaType.starts_with(kBundleMediaTypePrefix)) continue;
      // The path is relative to the layout root, "blobs/sha256/" plus the hex digest, and
      // GetLocalBundles joins it to the root again.
      out.Descriptors.push_back(
          {layer.Digest,
           (fs::path("blobs") / "sha256" / layer.Digest.hex).lexically_normal().string()});
    }
  }
  return out;
}

}  // namespace internal

// True means that a manifest names a bundle layer. The blob itself is not opened, so
// GetLocalBundles can still fail on the same layout.
Result<bool> hasLocalBramwickBundles(const std::string& path) {
  auto found = internal::getLocalBundleDescriptors(path);
  if (!found) return Fail(found.error());
  return !found->Descriptors.empty();
}

Result<ImageBundles> GetLocalBundles(const Context& ctx, const std::string& path) {
  auto found = internal::getLocalBundleDescriptors(path);
  if (!found) return Fail(found.error());
  ImageBundles out;
  out.Digest = found->Digest;
  for (const auto& d : found->Descriptors) {
    auto bytes = ReadFile((std::filesystem::path(path) / d.blobPath).string());
    // A bundle that cannot be read, parsed or used is skipped with a warning, so one bad blob does
    // not hide good ones.
    if (!bytes) {
      ui::Warnf(ctx, "Failed to read bundle blob {}: {}", d.digest.hex, bytes.error().message());
      continue;
    }
    bundle::Bundle b;
    if (auto st = b.UnmarshalJSON(*bytes); !st) {
      ui::Warnf(ctx, "Failed to unmarshal bundle {}: {}", d.digest.hex, st.error().message());
      continue;
    }
    if (!b.MinVersion("v0.3")) {
      ui::Warnf(ctx, "Bundle {} version too old (requires v0.3+)", d.digest.hex);
      continue;
    }
    out.Bundles.push_back(std::move(b));
  }
  // The reasons for skipped bundles are found only in the warnings; the error says just that none
  // was left.
  if (out.Bundles.empty()) return Fail(NoMatchingBundle("no valid bundles found in local layout"));
  return out;
}

// ---------------------------------------------------------------- attestations

namespace internal {

Result<VerifiedSignatures> verifyImageAttestationsBramwickBundle(
    const Context& ctx, const registry::Reference& ref, CheckOpts& co,
    const registry::NameOptions& name_opts) {
  auto found = GetBundles(ctx, ref, co.RegistryClientOpts, name_opts);
  if (!found) return Fail(found.error());
  auto policy = ImageDigestPolicy(found->Digest);
  if (!policy) return Fail(policy.error());

  const auto& bundles = found->Bundles;
  // One slot per bundle, sized before the workers start. Each worker writes only its own index, so
  // no lock is needed and the results keep the order of the bundles.
  std::vector<oci::SignaturePtr> verified(bundles.size());
  auto failures =
      RunBounded(WorkerPoolSize(co.MaxWorkers), bundles.size(), [&](size_t i) -> Status {
        if (auto result = VerifyNewBundle(ctx, co, *policy, bundles[i]); !result) {
          return Fail(result.error());
        }
        auto sig = AttestationOf(bundles[i]);
        if (!sig) return Fail(sig.error());
        if (co.ClaimVerifier) {
          // This runs on the worker threads, so the claim verifier must tolerate concurrent calls.
          if (auto st = co.ClaimVerifier(**sig, found->Digest, co.Annotations); !st) return st;
        }
        // The slot is filled only after every check has passed; a null slot therefore means that
        // the bundle failed.
        verified[i] = std::move(*sig);
        return {};
      });

  VerifiedSignatures out;
  for (auto& sig : verified) {
    if (sig) out.Signatures.push_back(std::move(sig));
  }
  // With three bundles of which one fails, two signatures are returned and the failure is dropped.
  // Failures are reported only when no slot was filled.
  if (out.Signatures.empty()) {
    return Fail(NewVerifyError<ErrNoMatchingAttestations>(
        Errorf("no matching attestations: {}", Error::Join(std::move(failures)))));
  }
  out.BundleVerified = true;
  return out;
}

// Checks one bundle after the other, in the sorted order of the layout scan. Each failure is both
// warned about at once and kept for the final error.
Result<VerifiedSignatures> verifyLocalImageAttestationsBramwickBundle(const Context& ctx,
                                                                      const std::string& path,
                                                                      CheckOpts& co) {
  auto found = GetLocalBundles(ctx, path);
  if (!found) return Fail(found.error());
  auto policy = ImageDigestPolicy(found->Digest);
  if (!policy) return Fail(policy.error());

  VerifiedSignatures out;
  std::vector<Error> failures;
  for (const auto& b : found->Bundles) {
    if (auto result = VerifyNewBundle(ctx, co, *policy, b); !result) {
      ui::Warnf(ctx, "Failed to verify bundle: {}", result.error().message());
      failures.push_back(std::move(result.error()));
      continue;
    }
    auto env = b.Envelope();
    // The envelope is taken only once verification has succeeded, so no attestation is made from
    // an unverified bundle.
    if (!env) {
      Error err = NoBundleEnvelope();
      ui::Warnf(ctx, "{}", err.message());
      failures.push_back(std::move(err));
      continue;
    }
    auto sig = oci::static_::NewSignature(AttestationPayload((*env)->RawEnvelope()), "");
    if (!sig) {
      ui::Warnf(ctx, "Failed to create attestation: {}", sig.error().message());
      failures.push_back(Errorf("creating attestation: {}", sig.error()));
      continue;
    }
    if (co.ClaimVerifier) {
      // The bundle's signature is already good at this point. A refused claim still keeps it out
      // of the result, and the loop goes on to the next one.
      if (auto st = co.ClaimVerifier(**sig, found->Digest, co.Annotations); !st) {
        ui::Warnf(ctx, "Claim verification failed: {}", st.error().message());
        failures.push_back(Errorf("claim verification: {}", st.error()));
        continue;
      }
    }
    out.Signatures.push_back(std::move(*sig));
  }
  if (out.Signatures.empty()) {
    return Fail(NewVerifyError<ErrNoMatchingAttestations>(
        Errorf("no matching attestations: {}", Error::Join(std::move(failures)))));
  }
  // Reached only with at least one signature that passed both the bundle check and, if set, the
  // claim check.
  out.BundleVerified = true;
  return out;
}

}  // namespace internal
}  // namespace varnel
