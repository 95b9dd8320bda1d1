// The signature step of verification: choosing the verifier for an
// entity's certificate or key (with a compatibility mode for older bundles
// whose P-384/P-521 certificates signed SHA-256 digests), checking a
// message signature against an artifact or its digest, checking a DSSE
// envelope and matching its in-toto subjects against artifacts or digests,
// and checking a leaf certificate against the trusted certificate
// authorities.
//
// Artifacts are streamed: each is read once, into every needed hash at the
// same time, and never held whole.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/signer.h"
#include "trust/pkg/verify/signed_entity.h"

struct evp_md_ctx_st;

namespace varnel::verify {

// An artifact known by its digest: the algorithm's name as the in-toto
// statement spells it ("sha256") and the raw digest bytes.
struct ArtifactDigest {
  std::string Algorithm;
  std::string Digest;
};

// "exactly one signature is required"
const Error& ErrDSSEInvalidSignatureCount();

// Tries each verifier in order; a notice goes to standard error before each
// fallback.
class compatVerifier final : public signature::Verifier {
 public:
  explicit compatVerifier(std::vector<std::shared_ptr<const signature::Verifier>> verifiers)
      : verifiers_(std::move(verifiers)) {}
  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const signature::VerifyOptions& opts = {}) const override;

 private:
  std::vector<std::shared_ptr<const signature::Verifier>> verifiers_;
};

Result<std::shared_ptr<const signature::Verifier>> getSignatureVerifier(
    const SignatureContent& sig, const VerificationContent& vc, const root::TrustedMaterial& tm,
    bool compat);

Result<std::shared_ptr<const signature::Verifier>> compatSignatureVerifier(
    const varnel::Certificate& cert, bool compat, bool is_envelope);

Status verifySignatureWithVerifier(const signature::Verifier& verifier,
                                   const SignatureContent& sig);
Status verifySignatureWithVerifierAndArtifacts(const signature::Verifier& verifier,
                                               const SignatureContent& sig,
                                               const std::vector<Reader*>& artifacts);
Status verifySignatureWithVerifierAndArtifactDigests(const signature::Verifier& verifier,
                                                     const SignatureContent& sig,
                                                     const std::vector<ArtifactDigest>& digests);

// The chains (leaf first) of the first certificate authority that accepts
// `leaf` at `observer_time`.
Result<std::vector<std::vector<varnel::Certificate>>> VerifyLeafCertificate(
    TimePoint observer_time, const varnel::Certificate& leaf, const root::TrustedMaterial& tm);

// Several running hashes fed by one pass over a stream.
class multihasher {
 public:
  static Result<multihasher> New(const std::vector<signature::Hash>& hashfuncs);
  Status Write(std::string_view data);
  // Reads `in` to its end into every hash.
  Status Copy(Reader& in);
  std::map<signature::Hash, std::string> Sum();

 private:
  std::vector<signature::Hash> hashfuncs_;
  std::vector<std::shared_ptr<evp_md_ctx_st>> hashes_;
};

}  // namespace varnel::verify
