// The threshold checks the verifier runs on a signed entity against the
// trust material: its transparency-log entries (which also yield the
// integrated times used as observer times), its RFC 3161 signed timestamps,
// and the SCTs embedded in the signer's certificate.
//
// Entries of unknown logs, entries whose signed entry timestamp fails, and
// SCTs of unknown or out-of-window logs are passed over; they show only
// through the thresholds.
#pragma once

#include <vector>

#include "internal/base/error.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/verify/signed_entity.h"

namespace varnel::verify {

inline constexpr size_t kMaxAllowedTlogEntries = 32;
inline constexpr size_t kMaxAllowedTimestamps = 32;

Result<std::vector<root::Timestamp>> VerifyTlogEntry(const SignedEntity& entity,
                                                     const root::TrustedMaterial& tm, int threshold,
                                                     bool trust_integrated_time);

struct SignedTimestampResults {
  std::vector<root::Timestamp> verified;
  std::vector<Error> errors;  // one per timestamp that did not count
};

// The error is set only when the entity cannot be read or carries too many
// timestamps.
Result<SignedTimestampResults> VerifySignedTimestamp(const SignedEntity& entity,
                                                     const root::TrustedMaterial& tm);

Result<std::vector<root::Timestamp>> VerifySignedTimestampWithThreshold(
    const SignedEntity& entity, const root::TrustedMaterial& tm, int threshold);

// `chains` are leaf first; the leaf is the first certificate of the first
// chain. Each SCT counts once, however many chains it verifies under.
Status VerifySignedCertificateTimestamp(const std::vector<std::vector<Certificate>>& chains,
                                        int threshold, const root::TrustedMaterial& tm);

}  // namespace varnel::verify
