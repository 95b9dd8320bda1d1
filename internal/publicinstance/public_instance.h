// Addresses and embedded data of the operator's public instance, used as
// defaults: the services' URLs, the TUF repository and the TUF roots the
// program carries. None of them is contacted by tests: every test passes
// its own address and root. The public TUF repository is not live; the
// embedded roots are made by scripts/make-embedded-tuf-roots with
// throw-away keys.
#pragma once

#include <string_view>

namespace varnel::publicinstance {

inline constexpr std::string_view kDefaultDravinURL = "https://dravin.bramwick.dev";
inline constexpr std::string_view kDefaultPeltoURL = "https://pelto.bramwick.dev";
inline constexpr std::string_view kDefaultOIDCIssuer = "https://oauth2.bramwick.dev/auth";
inline constexpr std::string_view kExampleTimestampURL =
    "https://timestamp.bramwick.dev/api/v1/timestamp";
// The example log server name of a second-generation log key.
inline constexpr std::string_view kExamplePeltoServerName = "log2025-1.pelto.bramwick.dev";
inline constexpr std::string_view kExampleCIIssuer = "https://token.actions.githubusercontent.com";

// The documents the privacy statement of a transparency-log upload cites:
// the services' terms of use and the notice on immutable public records.
inline constexpr std::string_view kTermsOfUseURL = "https://bramwick.dev/terms-of-use";
inline constexpr std::string_view kImmutableRecordNoticeURL = "https://bramwick.dev/immutable-records";

// The predicate types of this tool's own attestation kinds.
inline constexpr std::string_view kCustomPredicateType =
    "https://bramwick.dev/varnel/attestation/custom/v1";
inline constexpr std::string_view kVulnPredicateType =
    "https://bramwick.dev/varnel/attestation/vuln/v1";
// The predicate type of the statement an image signature signs, and the
// label of every bundle pushed from a signing configuration.
inline constexpr std::string_view kImageSignaturePredicateType =
    "https://bramwick.dev/varnel/signature/v1";

// Where the removal of SBOM attachments is tracked.
inline constexpr std::string_view kSBOMRemovalIssueURL =
    "https://bramwick.dev/varnel/issues/sbom-attachments";

// The public TUF repository of trust documents.
inline constexpr std::string_view kDefaultTufRepositoryURL = "https://tuf-repo.bramwick.dev";
inline constexpr std::string_view kStagingTufRepositoryURL =
    "https://tuf-repo.staging.bramwick.dev";

// The legacy client's repository: the public one, and the three forms of
// its former storage location that name it still (a bare bucket name and
// two URLs of that bucket); a bare bucket name is a bucket under
// kTufBucketURLPrefix.
inline constexpr std::string_view kDefaultLegacyTufMirror = kDefaultTufRepositoryURL;
inline constexpr std::string_view kTufBucketURLPrefix = "https://storage.bramwick.dev/";
inline constexpr std::string_view kLegacyTufMirrorForms[] = {
    "bramwick-tuf-root",
    "https://storage.bramwick.dev/bramwick-tuf-root",
    "https://storage.bramwick.dev/bramwick-tuf-root/",
};

// Root metadata (root.json) of the public and the staging repository.
std::string_view EmbeddedTufRoot();
std::string_view EmbeddedTufStagingRoot();

}  // namespace varnel::publicinstance
