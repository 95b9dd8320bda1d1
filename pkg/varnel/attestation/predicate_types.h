// The predicate types of attestations: every predicate-type URI the tool
// writes or compares, and the table of their short names ("custom",
// "slsaprovenance", ...) that the command line and the policy input accept.
// The table is built on first use and never changed afterwards, so any
// number of threads may read it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/publicinstance/public_instance.h"

namespace varnel::attestation {

// The statement type of generated statements (the v0.1 text, although the
// message is the v1 one: verifiers of older attestations compare it).
inline constexpr std::string_view kStatementTypeV01 = "https://in-toto.io/Statement/v0.1";

// Published formats.
inline constexpr std::string_view kPredicateSLSAProvenanceV02 = "https://slsa.dev/provenance/v0.2";
inline constexpr std::string_view kPredicateSLSAProvenanceV1 = "https://slsa.dev/provenance/v1";
inline constexpr std::string_view kPredicateSPDX = "https://spdx.dev/Document";
inline constexpr std::string_view kPredicateCycloneDX = "https://cyclonedx.org/bom";
inline constexpr std::string_view kPredicateLinkV1 = "https://in-toto.io/Link/v1";
inline constexpr std::string_view kPredicateOpenVEX = "https://openvex.dev/ns";

// The tool's own kinds: custom attestations and vulnerability scans.
inline constexpr std::string_view customType = publicinstance::kCustomPredicateType;
inline constexpr std::string_view kPredicateVuln = publicinstance::kVulnPredicateType;
// What a new-format image signature's statement carries, for `sign` and
// for `attest` on the signing-configuration road; verifiers expect it.
inline constexpr std::string_view kPredicateImageSignature =
    publicinstance::kImageSignaturePredicateType;

// Short name to predicate-type URI.
const std::map<std::string, std::string>& PredicateTypeMap();

}  // namespace varnel::attestation
