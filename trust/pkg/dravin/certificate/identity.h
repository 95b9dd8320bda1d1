// The identities a verifying user expects of a signing certificate, matched
// against its Summary: the subject alternative name and the OIDC issuer,
// each as an exact value and/or a regular expression (RE2, unanchored
// search: a pattern that must cover the whole name carries ^ and $), and
// expected values of the other CA extensions. Matchers are immutable after
// construction and may be shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/record.h"
#include "trust/pkg/dravin/certificate/summarize.h"

namespace re2 {
class RE2;
}

namespace varnel::certificate {

// Typed error details (find them with Error::As).
// "expected <object> value \"<expected>\", got \"<actual>\""
struct ErrValueMismatch : ErrorDetail {
  std::string object, expected, actual;
};
// "expected <object> value to match regex \"<regex>\", got \"<value>\""
struct ErrValueRegexMismatch : ErrorDetail {
  std::string object, regex, value;
};
// "expected <field> to be \"<expected>\", got \"<actual>\"", field as named
// in Extensions (GithubWorkflowSHA).
struct ErrCompareExtensions : ErrorDetail {
  std::string field, expected, actual;
};
// "no matching CertificateIdentity found, last error: <last>"; the error
// wraps every identity's error, in order.
struct ErrNoMatchingCertificateIdentity : ErrorDetail {
  std::vector<Error> errors;
};

// A compiled expression and its source; empty when none was given.
class Regexp {
 public:
  Regexp() = default;
  // Compile errors carry RE2's text.
  static Result<Regexp> Compile(std::string_view source);
  const std::string& source() const { return source_; }
  // True when the expression matches anywhere in `text`.
  bool Search(std::string_view text) const;

 private:
  std::string source_;
  std::shared_ptr<const re2::RE2> re_;
};

struct SubjectAlternativeNameMatcher {
  std::string SubjectAlternativeName;
  certificate::Regexp Regexp;
  // Checks the summary's subject alternative name (object "SAN").
  Status Verify(const Summary& s) const;
};

struct IssuerMatcher {
  std::string Issuer;
  certificate::Regexp Regexp;
  // Checks the OIDC issuer of the summary's extensions, not the
  // certificate's issuer name (object "issuer").
  Status Verify(const Summary& s) const;
};

Result<SubjectAlternativeNameMatcher> NewSANMatcher(std::string_view value,
                                                    std::string_view regexp);
Result<IssuerMatcher> NewIssuerMatcher(std::string_view value, std::string_view regexp);

struct CertificateIdentity {
  SubjectAlternativeNameMatcher SubjectAlternativeName;
  IssuerMatcher Issuer;
  // Expected values; empty fields are not compared. Issuer stays empty.
  certificate::Extensions Extensions;

  // The SAN matcher, the issuer matcher, then CompareExtensions; the first
  // error.
  Status Verify(const Summary& s) const;
};

using CertificateIdentities = std::vector<CertificateIdentity>;

// Fails with "when verifying a certificate identity, there must be subject
// alternative name criteria", "when verifying a certificate identity, must
// specify Issuer criteria" or "please specify issuer in IssuerMatcher, not
// Extensions".
Result<CertificateIdentity> NewCertificateIdentity(SubjectAlternativeNameMatcher san,
                                                   IssuerMatcher issuer,
                                                   certificate::Extensions extensions);

// The first difference, in field order, where `expected` is not empty.
Status CompareExtensions(const Extensions& expected, const Extensions& actual);

// The first identity that verifies (a copy), or ErrNoMatchingCertificateIdentity.
Result<CertificateIdentity> Verify(const CertificateIdentities& ids, const Summary& s);

// {"subjectAlternativeName":{"subjectAlternativeName":..,"regexp":..},
//  "issuer":{"issuer":..,"regexp":..},<extension members but "issuer">};
// "regexp" is left out when empty. Reading compiles the expressions; it
// does not apply NewCertificateIdentity's rules (a stored result is read as
// it was written).
const JsonRecord<SubjectAlternativeNameMatcher>& JsonRecordOf(const SubjectAlternativeNameMatcher*);
const JsonRecord<IssuerMatcher>& JsonRecordOf(const IssuerMatcher*);
const JsonRecord<CertificateIdentity>& JsonRecordOf(const CertificateIdentity*);

}  // namespace varnel::certificate

namespace varnel {
// An expression as its source text; reading compiles it.
template <>
struct JsonCodec<certificate::Regexp> {
  static bool IsSet(const certificate::Regexp& re) { return !re.source().empty(); }
  static void Write(JsonWriter& w, const certificate::Regexp& re) { w.String(re.source()); }
  static Status Read(const JsonValue& j, certificate::Regexp& out, std::string_view member);
};
}  // namespace varnel
