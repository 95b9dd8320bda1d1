/*
 * Turns a certificate's extensions into the string fields of Extensions and describes those fields
 * for JSON. ParseExtensions looks up each identifier in the Sources table and either copies the
 * value as it is or decodes it with ParseDERString. ExtensionFields is a separate table that names
 * each field once; the two JSON records are built from it, one with the issuer and one without. A
 * new field therefore needs a row in both tables. All tables and records are function-local
 * statics, built on first use and constant afterwards.
 */
#include "trust/pkg/dravin/certificate/extensions.h"

#include <fmt/format.h>

#include "internal/base/format.h"

namespace varnel::certificate {
namespace {

// One row ties an identifier to the field it fills. With der set the value is a DER-encoded
// string; otherwise its bytes are the text itself. The identifier is only a view, so it must refer
// to storage that lives as long as the table.
struct Source {
  std::string_view oid;
  std::string Extensions::*member;
  bool der;
};

// Identifier order decides the first match; .1.7 (the OtherName SAN type)
// is not an extension of its own and is not read.
const std::vector<Source>& Sources() {
  static const std::vector<Source> sources = {
      {OIDIssuer, &Extensions::Issuer, false},
      {OIDGitHubWorkflowTrigger, &Extensions::GithubWorkflowTrigger, false},
      {OIDGitHubWorkflowSHA, &Extensions::GithubWorkflowSHA, false},
      {OIDGitHubWorkflowName, &Extensions::GithubWorkflowName, false},
      {OIDGitHubWorkflowRepository, &Extensions::GithubWorkflowRepository, false},
      {OIDGitHubWorkflowRef, &Extensions::GithubWorkflowRef, false},
      {OIDIssuerV2, &Extensions::Issuer, true},
      {OIDBuildSignerURI, &Extensions::BuildSignerURI, true},
      {OIDBuildSignerDigest, &Extensions::BuildSignerDigest, true},
      {OIDRunnerEnvironment, &Extensions::RunnerEnvironment, true},
      {OIDSourceRepositoryURI, &Extensions::SourceRepositoryURI, true},
      {OIDSourceRepositoryDigest, &Extensions::SourceRepositoryDigest, true},
      {OIDSourceRepositoryRef, &Extensions::SourceRepositoryRef, true},
      {OIDSourceRepositoryIdentifier, &Extensions::SourceRepositoryIdentifier, true},
      {OIDSourceRepositoryOwnerURI, &Extensions::SourceRepositoryOwnerURI, true},
      {OIDSourceRepositoryOwnerIdentifier, &Extensions::SourceRepositoryOwnerIdentifier, true},
      {OIDBuildConfigURI, &Extensions::BuildConfigURI, true},
      {OIDBuildConfigDigest, &Extensions::BuildConfigDigest, true},
      {OIDBuildTrigger, &Extensions::BuildTrigger, true},
      {OIDRunInvocationURI, &Extensions::RunInvocationURI, true},
      {OIDSourceRepositoryVisibilityAtSigning, &Extensions::SourceRepositoryVisibilityAtSigning,
       true},
  };
  return sources;
}

Error DecodeError(std::string cause) {
  return Errorf("unexpected error unmarshalling DER-encoded string: {}",
                Error::New(std::move(cause)));
}

// Accepts the ASN.1 PrintableString alphabet and also '*' and '&', which the standard set does not
// contain.
bool Printable(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(" '()+,-./:=?*&").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Issuer has one row here but two in Sources, because its old and new identifiers fill the same
// field.
const std::vector<ExtensionField>& ExtensionFields() {
  static const std::vector<ExtensionField> fields = {
      {"Issuer", "issuer", &Extensions::Issuer},
      {"GithubWorkflowTrigger", "githubWorkflowTrigger", &Extensions::GithubWorkflowTrigger},
      {"GithubWorkflowSHA", "githubWorkflowSHA", &Extensions::GithubWorkflowSHA},
      {"GithubWorkflowName", "githubWorkflowName", &Extensions::GithubWorkflowName},
      {"GithubWorkflowRepository", "githubWorkflowRepository",
       &Extensions::GithubWorkflowRepository},
      {"GithubWorkflowRef", "githubWorkflowRef", &Extensions::GithubWorkflowRef},
      {"BuildSignerURI", "buildSignerURI", &Extensions::BuildSignerURI},
      {"BuildSignerDigest", "buildSignerDigest", &Extensions::BuildSignerDigest},
      {"RunnerEnvironment", "runnerEnvironment", &Extensions::RunnerEnvironment},
      {"SourceRepositoryURI", "sourceRepositoryURI", &Extensions::SourceRepositoryURI},
      {"SourceRepositoryDigest", "sourceRepositoryDigest", &Extensions::SourceRepositoryDigest},
      {"SourceRepositoryRef", "sourceRepositoryRef", &Extensions::SourceRepositoryRef},
      {"SourceRepositoryIdentifier", "sourceRepositoryIdentifier",
       &Extensions::SourceRepositoryIdentifier},
      {"SourceRepositoryOwnerURI", "sourceRepositoryOwnerURI",
       &Extensions::SourceRepositoryOwnerURI},
      {"SourceRepositoryOwnerIdentifier", "sourceRepositoryOwnerIdentifier",
       &Extensions::SourceRepositoryOwnerIdentifier},
      {"BuildConfigURI", "buildConfigURI", &Extensions::BuildConfigURI},
      {"BuildConfigDigest", "buildConfigDigest", &Extensions::BuildConfigDigest},
      {"BuildTrigger", "buildTrigger", &Extensions::BuildTrigger},
      {"RunInvocationURI", "runInvocationURI", &Extensions::RunInvocationURI},
      {"SourceRepositoryVisibilityAtSigning", "sourceRepositoryVisibilityAtSigning",
       &Extensions::SourceRepositoryVisibilityAtSigning},
  };
  return fields;
}

// Unknown identifiers are skipped, while one malformed DER value fails the whole call. When two
// extensions fill the same field, the later one in the certificate wins, for example the old and
// the new issuer.
Result<Extensions> ParseExtensions(const std::vector<CertificateExtension>& extensions) {
  Extensions out;
  for (const auto& ext : extensions) {
    for (const auto& src : Sources()) {
      if (ext.oid != src.oid) continue;
      if (src.der) {
        std::string text;
        if (auto st = ParseDERString(ext.value, &text); !st) return Fail(st.error());
        out.*src.member = std::move(text);
      } else {
        out.*src.member = ext.value;
      }
      break;
    }
  }
  return out;
}

// Decodes exactly one DER string of any type handled below into UTF-8. The text is built locally
// and moved to *out at the very end, so *out is unchanged on failure.
Status ParseDERString(std::string_view der, std::string* out) {
  // The shortest value is a tag and a zero length: 0c 00 gives an empty string.
  if (der.size() < 2) return Fail(DecodeError("asn1: syntax error: data truncated"));
  auto tag = static_cast<unsigned char>(der[0]);
  size_t pos = 2;
  size_t len = static_cast<unsigned char>(der[1]);
  // Long form: the low seven bits count the length bytes that follow. For 0c 81 80, n is 1, len
  // becomes 128 and the content starts at position 3.
  if (len & 0x80) {
    size_t n = len & 0x7f;
    // A count of 0 is the indefinite form, which DER forbids. The limit of 4 keeps len within 32
    // bits.
    if (n == 0 || n > 4)
      return Fail(DecodeError("asn1: syntax error: indefinite or too long length"));
    if (der.size() < 2 + n) return Fail(DecodeError("asn1: syntax error: data truncated"));
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(der[2 + i]);
    // DER demands the shortest form. 81 05 is refused because 05 alone would do, and 82 00 80
    // because of its leading zero byte.
    if (static_cast<unsigned char>(der[2]) == 0 || len < 0x80) {
      return Fail(DecodeError("asn1: structure error: non-minimal length"));
    }
    pos += n;
  }
  // The checks above ensure pos <= der.size(), so this cannot wrap, whereas pos + len might where
  // size_t has 32 bits.
  if (der.size() - pos < len) return Fail(DecodeError("asn1: syntax error: data truncated"));
  std::string_view content = der.substr(pos, len);
  std::string text;
  switch (tag) {
    case 0x0c: {  // UTF8String
      for (size_t i = 0; i < content.size();) {
        size_t n = 0;
        // DecodeUtf8 reports the bytes it used through n, which moves the loop on; a negative
        // result means invalid input.
        if (DecodeUtf8(content, i, n) < 0)
          return Fail(DecodeError("asn1: structure error: invalid UTF-8 string"));
        i += n;
      }
      text = content;
      break;
    }
    case 0x13:  // PrintableString
      for (unsigned char c : content) {
        if (!Printable(c))
          return Fail(
              DecodeError("asn1: syntax error: PrintableString contains invalid character"));
      }
      text = content;
      break;
    case 0x12:  // NumericString
      for (unsigned char c : content) {
        if (!(c == ' ' || (c >= '0' && c <= '9'))) {
          return Fail(DecodeError("asn1: syntax error: NumericString contains invalid character"));
        }
      }
      text = content;
      break;
    case 0x16:  // IA5String
    case 0x1a:  // VisibleString
      for (unsigned char c : content) {
        if (c >= 0x80)
          return Fail(DecodeError("asn1: syntax error: IA5String contains invalid character"));
      }
      text = content;
      break;
    case 0x14:  // T61String: taken as Latin-1
    case 0x1b:  // GeneralString
      // Each byte is its own code point, so e9 becomes the two UTF-8 bytes c3 a9. The unsigned
      // type keeps bytes from 80 up from turning negative.
      for (unsigned char c : content) AppendUtf8(text, c);
      break;
    case 0x1e:  // BMPString: UTF-16BE
      if (content.size() % 2 != 0)
        return Fail(DecodeError("asn1: structure error: invalid BMPString"));
      for (size_t i = 0; i < content.size(); i += 2) {
        int cp = (static_cast<unsigned char>(content[i]) << 8) |
                 static_cast<unsigned char>(content[i + 1]);
        // Surrogates are refused even in pairs, so a BMPString cannot carry characters above
        // U+FFFF.
        if (cp >= 0xd800 && cp <= 0xdfff)
          return Fail(DecodeError("asn1: structure error: invalid BMPString"));
        AppendUtf8(text, cp);
      }
      break;
    case 0x1c:  // UniversalString: UTF-32BE
      if (content.size() % 4 != 0)
        return Fail(DecodeError("asn1: structure error: invalid UniversalString"));
      for (size_t i = 0; i < content.size(); i += 4) {
        uint32_t cp = 0;
        for (size_t k = 0; k < 4; ++k) cp = (cp << 8) | static_cast<unsigned char>(content[i + k]);
        // Unsigned arithmetic and this range check come before the cast to int, so a value such as
        // ffffffff is refused, not turned negative.
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
          return Fail(DecodeError("asn1: structure error: invalid UniversalString"));
        }
        AppendUtf8(text, static_cast<int>(cp));
      }
      break;
    default:
      return Fail(DecodeError(fmt::format(
          "asn1: structure error: tags don't match (string expected, got tag 0x{:02x})", tag)));
  }
  // Bytes left after the string are an error: for 0c 01 61 00, pos + len is 3 but the size is 4.
  // This message does not get the DecodeError prefix.
  if (pos + len != der.size())
    return Fail(Error::New("unexpected trailing bytes in DER-encoded string"));
  *out = std::move(text);
  return {};
}

namespace {

JsonRecord<Extensions>::Members ExtensionMembers(bool with_issuer) {
  JsonRecord<Extensions>::Members members;
  for (const auto& f : ExtensionFields()) {
    // Finds the issuer by its member pointer, so renaming its JSON key does not affect the
    // omission.
    if (!with_issuer && f.member == &Extensions::Issuer) continue;
    members.push_back(std::make_shared<JsonField<Extensions, std::string>>(
        f.json, f.member, JsonWrite::kOmitEmpty));
  }
  return members;
}

}  // namespace

// The pointer is unnamed and never read; its type alone selects this overload.
const JsonRecord<Extensions>& JsonRecordOf(const Extensions*) {
  static const JsonRecord<Extensions> record(JsonLookup::kFolded, ExtensionMembers(true));
  return record;
}

// For output where the issuer must not appear among the extensions; apart from that it has the
// same fields and lookup as the record above.
const JsonRecord<Extensions>& ExtensionsWithoutIssuerRecord() {
  static const JsonRecord<Extensions> record(JsonLookup::kFolded, ExtensionMembers(false));
  return record;
}

}  // namespace varnel::certificate
