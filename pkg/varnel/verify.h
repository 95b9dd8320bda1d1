// Verification of signatures and attestations stored in the older signature
// format: one signature layer at a time against a CheckOpts, in a fixed
// order (signed timestamp, transparency log, signer, signature, claims,
// certificate validity), and the image-level operations over a registry or
// an OCI layout directory that run that check on a bounded worker pool.
//
// Callers may rely on: the image-level operations return the signatures
// that verified in the order the set lists them, with the bundle-verified
// flag set when one of them had its log entry checked; when none verified
// the error is ErrNoMatchingSignatures (or ErrNoMatchingAttestations) whose
// text joins every failure, so the typed errors of single signatures never
// reach the caller. The CheckOpts is only read, except on the new-format
// bundle roads (bundle_verify.h), which may switch UseSignedTimestamps on.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/ociimage/digest.h"
#include "internal/registry/registry.h"
#include "pkg/oci/entity.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/check_opts.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/signer.h"

namespace varnel {

// The signatures of the image `ref` (resolved to its digest; a registry
// answer of 404 is ErrImageTagNotFound), or the one given by SignatureRef.
// Registry requests carry the context of co.RegistryClientOpts.
Result<VerifiedSignatures> VerifyImageSignatures(const Context& ctx, const registry::Reference& ref,
                                                 const CheckOpts& co);
// The signatures of the image or index saved in the layout at `path`.
Result<VerifiedSignatures> VerifyLocalImageSignatures(const Context& ctx, const std::string& path,
                                                      const CheckOpts& co);
// The attestations of the image `ref`; with NewBundleFormat, those held in
// new-format bundles among its referrers.
Result<VerifiedSignatures> VerifyImageAttestations(const Context& ctx,
                                                   const registry::Reference& ref, CheckOpts& co,
                                                   const registry::NameOptions& name_opts);
Result<VerifiedSignatures> VerifyLocalImageAttestations(const Context& ctx, const std::string& path,
                                                        CheckOpts& co);
// The attestations of one set for the image `digest`. A null set fails with
// "no attestations provided".
Result<VerifiedSignatures> VerifyImageAttestation(const Context& ctx,
                                                  const oci::SignaturesPtr& atts,
                                                  const ociimage::Hash& digest,
                                                  const CheckOpts& co);

// One signature or attestation; the result is the bundle-verified flag.
Result<bool> VerifyImageSignature(const Context& ctx, const oci::Signature& sig,
                                  const ociimage::Hash& digest, const CheckOpts& co);
// A file's signature: no image digest is claimed.
Result<bool> VerifyBlobSignature(const Context& ctx, const oci::Signature& sig,
                                 const CheckOpts& co);
Result<bool> VerifyBlobAttestation(const Context& ctx, const oci::Signature& sig,
                                   const ociimage::Hash& digest, const CheckOpts& co);

// The claim checks a verification command puts into co.ClaimVerifier.
// SimpleClaimVerifier reads the payload as a simple-signing document: its
// manifest digest must be `digest`, and every expected annotation must be
// in its "optional" map with a value of the same JSON kind and value.
Status SimpleClaimVerifier(const oci::Signature& sig, const ociimage::Hash& digest,
                           const std::map<std::string, JsonValue>& annotations);
// Reads the payload as a DSSE envelope of an in-toto statement; the first
// subject whose "sha256" digest is `digest` must carry every expected
// annotation (the predicate's annotations do not count).
Status IntotoSubjectClaimVerifier(const oci::Signature& sig, const ociimage::Hash& digest,
                                  const std::map<std::string, JsonValue>& annotations);

// Whether `cert` and then each of `issuers` was valid at `at` (both bounds
// inclusive). Failures are VerificationFailure.
Status CheckExpiry(const Certificate& cert, const std::vector<Certificate>& issuers,
                   std::chrono::system_clock::time_point at);

namespace internal {

// The check of a signature's signed content with the signer's verifier.
using SignatureCheck = std::function<Status(
    const Context&, const std::shared_ptr<const signature::Verifier>&, const oci::Signature&)>;

// The single check behind VerifyImageSignature and friends; the result is
// the bundle-verified flag.
Result<bool> verifyInternal(const Context& ctx, const oci::Signature& sig,
                            const ociimage::Hash& digest, const SignatureCheck& check,
                            const CheckOpts& co);
// The signature text over the payload.
Status verifyOCISignature(const Context& ctx,
                          const std::shared_ptr<const signature::Verifier>& verifier,
                          const oci::Signature& sig);
// The payload as a DSSE envelope of an in-toto statement, signed by the key.
Status verifyOCIAttestation(const Context& ctx,
                            const std::shared_ptr<const signature::Verifier>& verifier,
                            const oci::Signature& sig);
// The worker pool over a signature set.
Result<VerifiedSignatures> verifySignatures(const Context& ctx, const oci::Signatures& sigs,
                                            const ociimage::Hash& digest, const CheckOpts& co);
// The signatures of the image among its OCI 1.1 referrers.
Result<VerifiedSignatures> verifyImageSignaturesExperimentalOCI(const Context& ctx,
                                                                const registry::Reference& ref,
                                                                const CheckOpts& co);
// The signature given by co.SignatureRef (and its payload) as a set of one.
Result<oci::SignaturesPtr> loadSignatureFromFile(const Context& ctx, const std::string& sig_ref,
                                                 const registry::Reference& ref,
                                                 const CheckOpts& co);
// A set that answers only the listing of the signatures it was made with.
oci::SignaturesPtr fakeOCISignatures(std::vector<oci::SignaturePtr> sigs);

}  // namespace internal
}  // namespace varnel
