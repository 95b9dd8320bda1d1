// The private X.509 extensions under 1.3.6.1.4.1.57264.1 that the
// certificate authority writes into keyless signing certificates: the OIDC
// issuer and facts about the CI run that asked for the certificate. Early
// extensions (.1.1 to .1.6) hold their text as the raw extension value;
// later ones (.1.8 onwards) hold one DER character string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/record.h"
#include "signing/pkg/cryptoutils/certificate.h"

namespace varnel::certificate {

inline constexpr std::string_view OIDIssuer = "1.3.6.1.4.1.57264.1.1";
inline constexpr std::string_view OIDGitHubWorkflowTrigger = "1.3.6.1.4.1.57264.1.2";
inline constexpr std::string_view OIDGitHubWorkflowSHA = "1.3.6.1.4.1.57264.1.3";
inline constexpr std::string_view OIDGitHubWorkflowName = "1.3.6.1.4.1.57264.1.4";
inline constexpr std::string_view OIDGitHubWorkflowRepository = "1.3.6.1.4.1.57264.1.5";
inline constexpr std::string_view OIDGitHubWorkflowRef = "1.3.6.1.4.1.57264.1.6";
inline constexpr std::string_view OIDIssuerV2 = "1.3.6.1.4.1.57264.1.8";
inline constexpr std::string_view OIDBuildSignerURI = "1.3.6.1.4.1.57264.1.9";
inline constexpr std::string_view OIDBuildSignerDigest = "1.3.6.1.4.1.57264.1.10";
inline constexpr std::string_view OIDRunnerEnvironment = "1.3.6.1.4.1.57264.1.11";
inline constexpr std::string_view OIDSourceRepositoryURI = "1.3.6.1.4.1.57264.1.12";
inline constexpr std::string_view OIDSourceRepositoryDigest = "1.3.6.1.4.1.57264.1.13";
inline constexpr std::string_view OIDSourceRepositoryRef = "1.3.6.1.4.1.57264.1.14";
inline constexpr std::string_view OIDSourceRepositoryIdentifier = "1.3.6.1.4.1.57264.1.15";
inline constexpr std::string_view OIDSourceRepositoryOwnerURI = "1.3.6.1.4.1.57264.1.16";
inline constexpr std::string_view OIDSourceRepositoryOwnerIdentifier = "1.3.6.1.4.1.57264.1.17";
inline constexpr std::string_view OIDBuildConfigURI = "1.3.6.1.4.1.57264.1.18";
inline constexpr std::string_view OIDBuildConfigDigest = "1.3.6.1.4.1.57264.1.19";
inline constexpr std::string_view OIDBuildTrigger = "1.3.6.1.4.1.57264.1.20";
inline constexpr std::string_view OIDRunInvocationURI = "1.3.6.1.4.1.57264.1.21";
inline constexpr std::string_view OIDSourceRepositoryVisibilityAtSigning = "1.3.6.1.4.1.57264.1.22";

// Each field is empty when the certificate lacks its extension.
struct Extensions {
  std::string Issuer;  // .1.1 (raw) or .1.8 (DER), the later in the certificate
  std::string GithubWorkflowTrigger;
  std::string GithubWorkflowSHA;
  std::string GithubWorkflowName;
  std::string GithubWorkflowRepository;
  std::string GithubWorkflowRef;
  std::string BuildSignerURI;
  std::string BuildSignerDigest;
  std::string RunnerEnvironment;
  std::string SourceRepositoryURI;
  std::string SourceRepositoryDigest;
  std::string SourceRepositoryRef;
  std::string SourceRepositoryIdentifier;
  std::string SourceRepositoryOwnerURI;
  std::string SourceRepositoryOwnerIdentifier;
  std::string BuildConfigURI;
  std::string BuildConfigDigest;
  std::string BuildTrigger;
  std::string RunInvocationURI;
  std::string SourceRepositoryVisibilityAtSigning;

  bool operator==(const Extensions&) const = default;
};

// One field of Extensions: its name as written above, its JSON member name
// and where it lives. Listed in declaration order.
struct ExtensionField {
  std::string_view name;
  std::string_view json;
  std::string Extensions::*member;
};
const std::vector<ExtensionField>& ExtensionFields();

// The fields filled from a certificate's extensions, walked in order; a
// repeated extension, or the later of .1.1 and .1.8, overwrites. Fails only
// on a DER-string extension that ParseDERString refuses.
Result<Extensions> ParseExtensions(const std::vector<CertificateExtension>& extensions);

// Decodes one complete DER character string (UTF8String, PrintableString,
// IA5String, NumericString, T61String, VisibleString, GeneralString,
// BMPString, UniversalString) into `out` as UTF-8. Fails with "unexpected
// error unmarshalling DER-encoded string: <cause>", or "unexpected trailing
// bytes in DER-encoded string" when bytes follow the value.
Status ParseDERString(std::string_view der, std::string* out);

// The JSON members of Extensions: the non-empty fields, in declaration
// order, read by the ordinary (case-folding) rules. Summaries and identities
// embed them among their own members.
const JsonRecord<Extensions>& JsonRecordOf(const Extensions*);
// The same without "issuer", for a holder whose own "issuer" member hides it.
const JsonRecord<Extensions>& ExtensionsWithoutIssuerRecord();

}  // namespace varnel::certificate
