// The verifier: decides whether one signed entity is trustworthy against
// trust material (what must be observed and how often: VerifierConfig) and
// a policy (which artifact or digest it must sign, which signer identities
// or key are acceptable: PolicyBuilder), and names what it verified in a
// VerificationResult.
//
// A Verifier never changes after NewVerifier and may serve several threads
// at once. Artifact streams of a policy are consumed by the first Verify
// that reads them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "trust/pkg/dravin/certificate/identity.h"
#include "trust/pkg/dravin/certificate/summarize.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/verify/signature.h"
#include "trust/pkg/verify/signed_entity.h"

namespace varnel::verify {

struct VerifierConfig {
  bool requireSignedTimestamps = false;
  int64_t signedTimestampThreshold = 0;
  bool requireIntegratedTimestamps = false;
  int64_t integratedTimeThreshold = 0;
  bool requireObserverTimestamps = false;
  int64_t observerTimestampThreshold = 0;
  bool requireTlogEntries = false;
  int64_t tlogEntriesThreshold = 0;
  bool requireSCTs = false;
  int64_t ctlogEntriesThreshold = 0;
  bool useCurrentTime = false;
  bool allowNoTimestamp = false;

  Status Validate() const;
};

using VerifierOption = std::function<Status(VerifierConfig&)>;

VerifierOption WithSignedTimestamps(int64_t threshold);
VerifierOption WithIntegratedTimestamps(int64_t threshold);
// Rejects a threshold below 1, as its siblings do.
VerifierOption WithObserverTimestamps(int64_t threshold);
VerifierOption WithTransparencyLog(int64_t threshold);
VerifierOption WithSignedCertificateTimestamps(int64_t threshold);
VerifierOption WithCurrentTime();
VerifierOption WithNoObserverTimestamps();

struct PolicyConfig {
  bool ignoreArtifact = false;
  bool ignoreIdentities = false;
  bool requireSigningKey = false;
  certificate::CertificateIdentities certificateIdentities;
  bool verifyArtifacts = false;
  std::vector<Reader*> artifacts;  // not owned; read once, to the end
  bool verifyArtifactDigests = false;
  std::vector<ArtifactDigest> artifactDigests;

  bool RequireArtifact() const { return !ignoreArtifact; }
  bool RequireIdentities() const { return !ignoreIdentities; }
  bool RequireSigningKey() const { return requireSigningKey; }
};

using ArtifactPolicyOption = std::function<Status(PolicyConfig&)>;
using PolicyOption = std::function<Status(PolicyConfig&)>;

// `artifact` must outlive the verification that reads it.
ArtifactPolicyOption WithArtifact(Reader* artifact);
ArtifactPolicyOption WithArtifactDigest(std::string algorithm, std::string digest);
ArtifactPolicyOption WithoutArtifactUnsafe();
PolicyOption WithCertificateIdentity(certificate::CertificateIdentity identity);
PolicyOption WithoutIdentitiesUnsafe();
PolicyOption WithKey();

struct PolicyBuilder {
  ArtifactPolicyOption artifactPolicy;
  std::vector<PolicyOption> policyOptions;

  Result<PolicyConfig> BuildConfig() const;
};

struct TimestampVerificationResult {
  std::string Type;  // "Tlog", "TimestampAuthority" or "CurrentTime"
  std::string URI;
  TimePoint Timestamp;
};

struct SignatureVerificationResult {
  std::optional<std::string> PublicKeyID;
  std::optional<certificate::Summary> Certificate;
};

inline constexpr char kVerificationResultMediaType[] =
    "application/vnd.dev.bramwick.verificationresult+json;version=0.1";

struct VerificationResult {
  std::string MediaType;
  std::optional<intoto::Statement> Statement;
  std::optional<SignatureVerificationResult> Signature;
  std::vector<TimestampVerificationResult> VerifiedTimestamps;
  std::optional<certificate::CertificateIdentity> VerifiedIdentity;

  // Members in the order mediaType, signature, verifiedTimestamps,
  // verifiedIdentity, statement (the statement's protobuf JSON text as it
  // is); fails only when the statement has no JSON form.
  Result<std::string> MarshalJSON() const;
  // Replaces this result by the document `data`: the members by the
  // ordinary (case-folding) rules, the statement by the protobuf mapping.
  Status UnmarshalJSON(std::string_view data);
};

class Verifier {
 public:
  Result<VerificationResult> Verify(const SignedEntity& entity, const PolicyBuilder& pb) const;
  Result<std::vector<TimestampVerificationResult>> VerifyTransparencyLogInclusion(
      const SignedEntity& entity) const;
  Result<std::vector<TimestampVerificationResult>> VerifyObserverTimestamps(
      const SignedEntity& entity, const std::vector<TimestampVerificationResult>& log_times) const;

  const VerifierConfig& config() const { return config_; }

 private:
  friend Result<Verifier> NewVerifier(std::shared_ptr<const root::TrustedMaterial>,
                                      std::vector<VerifierOption>);
  Verifier(std::shared_ptr<const root::TrustedMaterial> tm, VerifierConfig config)
      : trustedMaterial_(std::move(tm)), config_(config) {}

  std::shared_ptr<const root::TrustedMaterial> trustedMaterial_;
  VerifierConfig config_;
};

Result<Verifier> NewVerifier(std::shared_ptr<const root::TrustedMaterial> tm,
                             std::vector<VerifierOption> options);

}  // namespace varnel::verify
