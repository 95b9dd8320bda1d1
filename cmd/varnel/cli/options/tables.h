// The fixed tables of the options package, filled before any command is
// parsed and only read afterwards, and the small checks shared by the run
// steps: the key-selection errors and NOf.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"
#include "pkg/varnel/attestation/predicate_types.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::options {

// Digest names of --signature-digest-algorithm.
const std::map<std::string, signature::Hash>& supportedSignatureAlgorithms();

// "varnel/<version> (linux; <arch>)" with the architecture this program
// was built for.
const std::string& uaString();
// The program's version text.
std::string_view Version();
// "amd64", "arm64", ... as compiled.
std::string_view BuildArch();

// File-name completion extensions.
const std::vector<std::string>& privateKeyExts();
const std::vector<std::string>& publicKeyExts();
const std::vector<std::string>& certificateExts();
const std::vector<std::string>& signatureExts();
const std::vector<std::string>& bundleExts();
const std::vector<std::string>& sbomExts();
const std::vector<std::string>& logExts();
const std::vector<std::string>& wasmExts();

// Log entry types of --pelto-entry-type; the first is the default.
const std::vector<std::string>& peltoEntryTypes();

// Predicate short names ("custom", "slsaprovenance", ...) and their
// predicate-type URIs: the attestation package's table.
using attestation::PredicateTypeMap;

// The warning printed where SBOM attachments are still used, one line.
const std::string& SBOMDeprecationWarning();

// The key-selection errors; find them with As<T>().
struct KeyParseError : ErrorDetail {};
struct PubKeyParseError : ErrorDetail {};
struct KeyAndIdentityParseError : ErrorDetail {};
Error NewKeyParseError();
Error NewPubKeyParseError();
Error NewKeyAndIdentityParseError();

namespace options_internal {
inline bool NonZero(const std::string& s) { return !s.empty(); }
inline bool NonZero(const char* s) { return s && *s; }
inline bool NonZero(bool b) { return b; }
template <typename T>
  requires std::is_arithmetic_v<T>
bool NonZero(T v) {
  return v != T{};
}
}  // namespace options_internal

// How many of the values are not their type's zero value.
template <typename... Ts>
int NOf(const Ts&... values) {
  return (0 + ... + (options_internal::NonZero(values) ? 1 : 0));
}

}  // namespace varnel::options
