// Verification of new-format bundles: the translation of a CheckOpts into
// the verifier's trust material, options and policy (VerifyNewBundle), the
// reading of an image's bundles from a registry (its OCI 1.1 referrers) or
// from an OCI layout directory, and the image-level verification of
// attestations held in bundles.
//
// Callers may rely on: only bundles of version 0.3 or later are returned;
// a referrer or blob that is not such a bundle is skipped (silently in a
// registry, with a warning in a layout) and only the absence of any bundle
// is an error (ErrNoMatchingAttestations). The one lasting effect on the
// caller's CheckOpts is that UseSignedTimestamps may be switched on (never
// off) when every log entry of a bundle lacks an integrated time; it is an
// atomic flag, so worker tasks may do this while others read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/registry/registry.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/check_opts.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/verify/signed_entity.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel {

// The bundles of one image, in the order found, and the image's digest.
struct ImageBundles {
  std::vector<bundle::Bundle> Bundles;
  registry::Digest Digest;  // empty when a layout names no image
};

// Verifies one bundle against `artifact_policy` and what `co` asks for.
// The context is not used. Errors of the verifier come back unchanged.
Result<verify::VerificationResult> VerifyNewBundle(
    const Context& ctx, CheckOpts& co, const verify::ArtifactPolicyOption& artifact_policy,
    const verify::SignedEntity& b);

// The bundles stored as referrers of the image `ref` (resolved to its
// digest first; a registry answer of 404 is ErrImageTagNotFound). Registry
// requests carry the context of `opts`. None: ErrNoMatchingAttestations
// "no valid bundles exist in registry".
Result<ImageBundles> GetBundles(const Context& ctx, const registry::Reference& ref,
                                const std::vector<oci::remote::Option>& opts,
                                const registry::NameOptions& name_opts);

// The bundles of the image saved in the layout at `path`. Unreadable, unparsable
// and too old bundles are skipped with a warning on the context's standard
// error. None: ErrNoMatchingAttestations "no valid bundles found in local layout".
Result<ImageBundles> GetLocalBundles(const Context& ctx, const std::string& path);

// The DSSE envelope of a (verified) bundle as an attestation signature:
// its payload is the envelope as JSON, its signature text empty. A bundle
// without an envelope fails with "bundle does not contain a DSSE envelope".
Result<oci::SignaturePtr> AttestationOf(const bundle::Bundle& b);

// Whether the layout at `path` holds at least one bundle of its image. A
// layout without a blob directory holds none.
Result<bool> hasLocalBramwickBundles(const std::string& path);

namespace internal {

// What the verifier is given for one CheckOpts. The trust material is the
// caller's (absent: nothing is trusted) with, for a key verifier, key
// material that answers every key hint with that key.
struct bundleVerificationOptions {
  std::shared_ptr<const root::TrustedMaterial> TrustedMaterial;
  std::vector<verify::VerifierOption> VerifierOptions;
  std::vector<verify::PolicyOption> PolicyOptions;  // the identity, if any, first
};

// Switches co.UseSignedTimestamps on when the bundle's log entries are
// looked at (log not ignored, no key verifier) and none of them has an
// integrated time.
Status peltoV2Bundle(const verify::SignedEntity& b, CheckOpts& co);
Result<bundleVerificationOptions> verificationOptions(const CheckOpts& co);

// One bundle found in a layout directory.
struct bundleDescriptor {
  registry::Digest digest;
  std::string blobPath;  // relative to the layout directory
};

struct layoutBundleDescriptors {
  std::vector<bundleDescriptor> Descriptors;
  registry::Digest Digest;  // of the layout's image; empty when it names none
};

Result<layoutBundleDescriptors> getLocalBundleDescriptors(const std::string& path);

// The attestations of an image held as bundles in a registry (verified on
// the worker pool, results in bundle order) or in a layout directory (one
// after another). Each verified bundle gives a signature whose payload is
// its DSSE envelope as JSON and whose signature text is empty. The claim
// check, when set, runs on each. Nothing verified: ErrNoMatchingAttestations.
Result<VerifiedSignatures> verifyImageAttestationsBramwickBundle(
    const Context& ctx, const registry::Reference& ref, CheckOpts& co,
    const registry::NameOptions& name_opts);
Result<VerifiedSignatures> verifyLocalImageAttestationsBramwickBundle(const Context& ctx,
                                                                      const std::string& path,
                                                                      CheckOpts& co);

}  // namespace internal
}  // namespace varnel
