/*
 * Loads, validates and reads signature bundles. A message enters through NewBundle or
 * UnmarshalJSON, which both end in Validate, and accessors then turn its parts into the content
 * types that verification works on. The rules applied depend on the version in the media type,
 * hence the semantic version parsing and comparison that come first. Copies of a bundle share one
 * parsed message. The two inclusion flags are raised as a side effect of TlogEntries, so that must
 * run before they are consulted, as Validate does.
 */
#include "trust/pkg/bundle/bundle.h"

#include <charconv>
#include <ctime>

#include <openssl/x509.h>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "trust/protos/enum_string.h"
#include "trust/protos/protojson.h"

namespace varnel::bundle {

namespace v1b = dev::bramwick::bundle::v1;

namespace {

constexpr std::string_view kMediaTypeBase = "application/vnd.dev.bramwick.bundle";
// This must stay the base plus a dot and v: VersionOfMediaType matches this prefix but cuts by the
// length of the base, so that the v remains in the version.
constexpr std::string_view kMediaTypeV = "application/vnd.dev.bramwick.bundle.v";
constexpr std::string_view kLegacyPrefix = "application/vnd.dev.bramwick.bundle+json;version=";

Error Child(const Error& parent, std::string_view what) { return Errorf("{}: {}", parent, what); }

// A parsed semantic version; shorthand "1" and "1.2" fill zeros.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  // Pre-release identifiers, split at the dots; empty for a release. Build metadata is not kept.
  std::vector<std::string> pre;
};

// Accepts decimal digits without a leading zero: 0 and 10 pass, while 01, an empty string and
// values beyond 64 bits fail. Comparing the end pointer refuses trailing characters, so 1x is not
// read as 1.
bool ParseNumber(std::string_view s, uint64_t* out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool ValidIdentifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Empty pieces are kept, so 1..2 gives 1, an empty piece and 2, and the callers' checks then
// refuse it. The views point into the buffer behind s and must not outlive it.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Needs the leading v, then peels the text from the right: build metadata, pre-release, numbers.
// For example, v1.2-rc.1+b5 gives 1, 2, 0 with the pre-release identifiers rc and 1.
std::optional<SemVer> ParseSemVer(std::string_view text) {
  if (!text.starts_with('v')) return std::nullopt;
  text.remove_prefix(1);
  SemVer v;
  // Build metadata is cut first because it may contain a hyphen: in v1.0+a-b the hyphen must not
  // start a pre-release. It is checked and then dropped, so it has no effect on ordering.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : Split(text.substr(plus + 1), '.')) {
      if (!ValidIdentifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : Split(text.substr(dash + 1), '.')) {
      uint64_t n;
      // An all-digit identifier must also be a proper number, so rc.01 is refused while rc.0a
      // passes. ComparePre can therefore take a failed ParseNumber to mean that the identifier is
      // textual.
      bool digits = !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
      if (!ValidIdentifier(id) || (digits && !ParseNumber(id, &n))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto parts = Split(text, '.');
  if (parts.size() > 3) return std::nullopt;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ParseNumber(parts[i], fields[i])) return std::nullopt;
  }
  return v;
}

int ComparePre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A release ranks above its own pre-releases, so the side without identifiers is the greater.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    uint64_t x, y;
    bool nx = ParseNumber(a[i], &x), ny = ParseNumber(b[i], &y);
    // Numeric identifiers compare by value, which puts rc.2 before rc.10 where text order would
    // reverse them. A numeric identifier ranks below a textual one.
    if (nx && ny) {
      if (x != y) return x < y ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = a[i].compare(b[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // The shared identifiers are all equal, so the longer list is greater: rc comes before rc.1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Result<std::string> VersionOfMediaType(std::string_view media_type) {
  if (media_type.starts_with(kLegacyPrefix)) {
    auto rest = media_type.substr(kLegacyPrefix.size());
    if (rest == "0.1" || rest == "0.2" || rest == "0.3") return "v" + std::string(rest);
  }
  if (media_type.starts_with(kMediaTypeV) && media_type.ends_with("+json")) {
    // Skipping the base and its dot keeps the v that ParseSemVer needs, and the 5 is the length of
    // +json. An ending of .v0.3+json thus gives v0.3.
    std::string version(media_type.substr(kMediaTypeBase.size() + 1,
                                          media_type.size() - kMediaTypeBase.size() - 1 - 5));
    if (!ParseSemVer(version)) {
      return Fail(Errorf("{}: invalid bundle version: {}", ErrUnsupportedMediaType(), version));
    }
    return version;
  }
  return Fail(Errorf("{}: {}", ErrUnsupportedMediaType(), media_type));
}

}  // namespace

// Returns -1, 0 or 1. Both arguments need the leading v; text that does not parse ranks below any
// valid version, and two such texts compare equal.
int CompareVersions(std::string_view a, std::string_view b) {
  auto x = ParseSemVer(a), y = ParseSemVer(b);
  if (!x || !y) return x.has_value() == y.has_value() ? 0 : (x ? 1 : -1);
  if (x->major != y->major) return x->major < y->major ? -1 : 1;
  if (x->minor != y->minor) return x->minor < y->minor ? -1 : 1;
  if (x->patch != y->patch) return x->patch < y->patch ? -1 : 1;
  return ComparePre(x->pre, y->pre);
}

// The sentinels are function-local statics, built on first use. A child calls its parent's
// function while being built, so the parent exists first whatever the order of calls. Messages
// nest, as in "validation error: invalid attestation: decoding json".
const Error& ErrValidation() {
  static const Error e = Error::Sentinel("validation error");
  return e;
}
const Error& ErrUnsupportedMediaType() {
  static const Error e = Child(ErrValidation(), "unsupported media type");
  return e;
}
const Error& ErrEmptyBundle() {
  static const Error e = Child(ErrValidation(), "empty protobuf bundle");
  return e;
}
const Error& ErrMissingVerificationMaterial() {
  static const Error e = Child(ErrValidation(), "missing verification material");
  return e;
}
const Error& ErrMissingBundleContent() {
  static const Error e = Child(ErrValidation(), "missing bundle content");
  return e;
}
const Error& ErrInvalidAttestation() {
  static const Error e = Child(ErrValidation(), "invalid attestation");
  return e;
}
const Error& ErrMissingEnvelope() {
  static const Error e = Child(ErrInvalidAttestation(), "missing valid envelope");
  return e;
}
const Error& ErrDecodingJSON() {
  static const Error e = Child(ErrInvalidAttestation(), "decoding json");
  return e;
}
const Error& ErrDecodingB64() {
  static const Error e = Child(ErrInvalidAttestation(), "decoding base64");
  return e;
}
Error ErrValidationError(const Error& cause) { return Errorf("{}: {}", ErrValidation(), cause); }

// --- content types ---

bool CertificateContent::CompareKey(const verify::KeyOrCertificate& key,
                                    const root::TrustedMaterial&) const {
  const auto* cert = std::get_if<varnel::Certificate>(&key);
  if (cert == nullptr) return false;
  // An empty certificate matches only another empty one.
  if (cert->empty() || certificate_.empty()) return cert->empty() && certificate_.empty();
  return cert->Raw() == certificate_.Raw();
}

// Both ends of the validity period count as valid. An empty certificate or a date that cannot be
// obtained gives false.
bool CertificateContent::ValidAtTime(verify::TimePoint t, const root::TrustedMaterial&) const {
  if (certificate_.empty()) return false;
  auto not_before = certificate_.NotBefore();
  auto not_after = certificate_.NotAfter();
  return not_before && not_after && *not_before <= t && t <= *not_after;
}

// The content holds only a hint, so the key itself is looked up in the trusted material. An
// unknown hint, a key that cannot be obtained, or a certificate given in place of a key gives
// false.
bool PublicKeyContent::CompareKey(const verify::KeyOrCertificate& key,
                                  const root::TrustedMaterial& tm) const {
  auto verifier = tm.PublicKeyVerifier(hint_);
  if (!verifier) return false;
  auto pub = (*verifier)->PublicKey();
  if (!pub) return false;
  const auto* given = std::get_if<signature::PublicKey>(&key);
  return given != nullptr && given->Equal(*pub);
}

bool PublicKeyContent::ValidAtTime(verify::TimePoint t, const root::TrustedMaterial& tm) const {
  auto verifier = tm.PublicKeyVerifier(hint_);
  return verifier && (*verifier)->ValidAtTime(t);
}

// Uses the first signature only. An envelope without signatures and one with undecodable base64
// both give an empty string.
std::string Envelope::Signature() const {
  if (envelope_.Signatures.empty()) return {};
  auto sig = Base64Decode(envelope_.Signatures.front().Sig);
  return sig ? std::move(*sig) : std::string();
}

// Tries the default alphabet and then the URL-safe one; when both fail, the caller gets the second
// error.
Result<std::string> Envelope::DecodeB64Payload() const {
  if (auto std_b64 = Base64Decode(envelope_.Payload)) return std_b64;
  return Base64Decode(envelope_.Payload, Base64Alphabet::kUrlSafe);
}

// The payload type is checked before any decoding. Decoding and parsing errors are replaced by
// sentinels, so the underlying detail is not passed on.
Result<verify::intoto::Statement> Envelope::Statement() const {
  if (envelope_.PayloadType != "application/vnd.in-toto+json") {
    return Fail(ErrUnsupportedMediaType());
  }
  auto payload = DecodeB64Payload();
  if (!payload) return Fail(ErrDecodingB64());
  auto statement = ParseProtoJson<verify::intoto::Statement>(*payload);
  if (!statement) return Fail(ErrDecodingJSON());
  return statement;
}

// --- Bundle ---

Bundle::Bundle(const Bundle& other)
    : message_(other.message_),
      has_inclusion_promise_(other.has_inclusion_promise_.load()),
      has_inclusion_proof_(other.has_inclusion_proof_.load()) {}

// Written out because atomics cannot be copied. The message is shared through its pointer, not
// duplicated.
Bundle& Bundle::operator=(const Bundle& other) {
  message_ = other.message_;
  has_inclusion_promise_ = other.has_inclusion_promise_.load();
  has_inclusion_proof_ = other.has_inclusion_proof_.load();
  return *this;
}

Result<Bundle> NewBundle(BundleMessage message) {
  Bundle b;
  b.message_ = std::make_shared<const BundleMessage>(std::move(message));
  if (auto st = b.Validate(); !st) return Fail(st.error());
  return b;
}

// Allocates a new message instead of filling the old one, which copies of this bundle may still
// share. The flags are cleared because TlogEntries only raises them. The earlier content is
// already gone if parsing or validation then fails.
Status Bundle::UnmarshalJSON(std::string_view data) {
  auto message = std::make_shared<BundleMessage>();
  message_ = message;
  has_inclusion_promise_ = false;
  has_inclusion_proof_ = false;
  if (auto st = ProtoFromJson(data, message.get()); !st) return st;
  return Validate();
}

Result<Bundle> LoadJSONFromPath(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return Fail(data.error());
  Bundle b;
  if (auto st = b.UnmarshalJSON(*data); !st) return Fail(st.error());
  return b;
}

Result<std::string> Bundle::MarshalJSON() const { return ProtoToJson(*message_); }

Result<std::string> Bundle::Version() const { return VersionOfMediaType(message_->media_type()); }

// A bundle whose version cannot be read meets no minimum. The v that CompareVersions needs may be
// left out of expected: 0.2 becomes v0.2.
bool Bundle::MinVersion(std::string_view expected) const {
  auto version = Version();
  if (!version) return false;
  std::string want(expected);
  if (!want.starts_with('v')) want.insert(0, "v");
  return CompareVersions(*version, want) >= 0;
}

// Versions 0.1 and 0.2 get the older form, ending in version=0.2 for v0.2, and others the newer
// one, ending in .v0.3+json for 0.3. Reading the result back through VersionOfMediaType is what
// rejects a malformed version.
Result<std::string> MediaTypeString(std::string_view version) {
  if (version.empty()) {
    return Fail(Error::New("unable to build media type string, no version defined"));
  }
  std::string_view v1 = version.starts_with('v') ? version.substr(1) : version;
  std::string_view v2 = v1.starts_with('v') ? v1.substr(1) : v1;
  std::string media_type = (v1 == "0.1" || v1 == "0.2")
                               ? std::string(kLegacyPrefix) + std::string(v1)
                               : std::string(kMediaTypeV) + std::string(v2) + "+json";
  if (auto checked = VersionOfMediaType(media_type); !checked) {
    return Fail(Errorf("unable to build mediatype: {}", checked.error()));
  }
  return media_type;
}

Status Bundle::Validate() const {
  auto version = Version();
  if (!version) return Fail(Errorf("error getting bundle version: {}", version.error()));
  if (CompareVersions(*version, "v0.1") < 0) {
    return Fail(
        Errorf("{}: bundle version {} is not supported", ErrUnsupportedMediaType(), *version));
  }
  // Must come before the inclusion checks below, because parsing the entries is what raises the
  // flags.
  auto entries = TlogEntries();
  if (!entries) return Fail(entries.error());
  if (CompareVersions(*version, "v0.1") == 0) {
    if (!entries->empty() && !HasInclusionPromise()) {
      return Fail(Error::New("inclusion promises missing in bundle (required for bundle v0.1)"));
    }
  } else if (!entries->empty() && !HasInclusionProof()) {
    return Fail(Error::New("inclusion proof missing in bundle (required for bundle v0.2)"));
  }
  if (CompareVersions(*version, "v0.3") >= 0 && message_->has_verification_material() &&
      message_->verification_material().has_x509_certificate_chain()) {
    return Fail(
        Error::New("verification material cannot be X.509 certificate chain (for bundle v0.3)"));
  }
  // The limit is the v0.4 release itself, so v0.3.5 gets past this check and v0.4.0 does not.
  if (CompareVersions(*version, "v0.4") >= 0) {
    return Fail(
        Errorf("{}: bundle version {} is not yet supported", ErrUnsupportedMediaType(), *version));
  }
  auto invalid = [](const Error& e) { return Fail(Errorf("invalid bundle: {}", e)); };
  if (message_->content_case() == v1b::Bundle::CONTENT_NOT_SET) {
    return invalid(ErrMissingBundleContent());
  }
  if (!message_->has_message_signature() && !message_->has_dsse_envelope()) {
    return invalid(
        Error::New("invalid bundle content: bundle content must be either a message "
                   "signature or dsse envelope"));
  }
  // TlogEntries gives an empty list when the material is absent, so such a bundle gets through the
  // entry checks above and is refused here.
  if (!message_->has_verification_material() || message_->verification_material().content_case() ==
                                                    v1b::VerificationMaterial::CONTENT_NOT_SET) {
    return invalid(ErrMissingVerificationMaterial());
  }
  return {};
}

// Parses the entries anew on each call and stops at the first bad one. Though const, it records in
// the flags which kinds of inclusion evidence it has seen.
Result<std::vector<tlog::Entry>> Bundle::TlogEntries() const {
  std::vector<tlog::Entry> out;
  if (!message_->has_verification_material()) return out;
  const auto& entries = message_->verification_material().tlog_entries();
  out.reserve(entries.size());
  for (const auto& tle : entries) {
    auto entry = tlog::ParseTransparencyLogEntry(&tle);
    if (!entry) return Fail(ErrValidationError(entry.error()));
    if (entry->HasInclusionPromise()) has_inclusion_promise_ = true;
    if (entry->HasInclusionProof()) has_inclusion_proof_ = true;
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<std::string>> Bundle::Timestamps() const {
  // Absent material is an error, whereas material without timestamp data gives an empty list.
  if (!message_->has_verification_material()) return Fail(ErrMissingVerificationMaterial());
  std::vector<std::string> out;
  const auto& vm = message_->verification_material();
  if (!vm.has_timestamp_verification_data()) return out;
  for (const auto& ts : vm.timestamp_verification_data().rfc3161_timestamps()) {
    out.push_back(ts.signed_timestamp());
  }
  return out;
}

Result<std::shared_ptr<const bundle::Envelope>> Bundle::Envelope() const {
  if (!message_->has_dsse_envelope()) return Fail(ErrMissingVerificationMaterial());
  const auto& env = message_->dsse_envelope();
  // proto3 has no absent payload; an empty one is none.
  if (env.payload().empty()) return Fail(ErrMissingEnvelope());
  dsse::Envelope record;
  record.PayloadType = env.payloadtype();
  // The message holds raw bytes and the record base64 text, so payload and signatures are encoded
  // here; the envelope's DecodeB64Payload and Signature undo this.
  record.Payload = Base64Encode(env.payload());
  for (const auto& sig : env.signatures()) {
    record.Signatures.push_back({sig.keyid(), Base64Encode(sig.sig())});
  }
  return std::make_shared<const bundle::Envelope>(std::move(record));
}

Result<std::shared_ptr<const verify::SignatureContent>> Bundle::SignatureContent() const {
  if (message_->has_dsse_envelope()) {
    auto env = Envelope();
    if (!env) return Fail(env.error());
    return std::shared_ptr<const verify::SignatureContent>(*env);
  }
  // A message signature without a digest is treated as missing, since the content is built from
  // both.
  if (message_->has_message_signature() && message_->message_signature().has_message_digest()) {
    const auto& ms = message_->message_signature();
    return std::make_shared<const MessageSignature>(
        ms.message_digest().digest(), EnumString(ms.message_digest().algorithm()), ms.signature());
  }
  return Fail(ErrMissingVerificationMaterial());
}

Result<std::shared_ptr<const verify::VerificationContent>> Bundle::VerificationContent() const {
  if (!message_->has_verification_material()) return Fail(ErrMissingVerificationMaterial());
  const auto& vm = message_->verification_material();
  // Refers to bytes inside message_, which stays alive through the parse below.
  std::string_view der;
  switch (vm.content_case()) {
    case v1b::VerificationMaterial::kX509CertificateChain:
      // Only the first certificate of a chain is used; the others are neither parsed nor returned.
      if (vm.x509_certificate_chain().certificates().empty() ||
          vm.x509_certificate_chain().certificates(0).raw_bytes().empty()) {
        return Fail(ErrMissingVerificationMaterial());
      }
      der = vm.x509_certificate_chain().certificates(0).raw_bytes();
      break;
    case v1b::VerificationMaterial::kCertificate:
      if (vm.certificate().raw_bytes().empty()) return Fail(ErrMissingVerificationMaterial());
      der = vm.certificate().raw_bytes();
      break;
    case v1b::VerificationMaterial::kPublicKey:
      // There are no certificate bytes to parse for a public key, so this case returns directly
      // with the hint.
      return std::make_shared<const PublicKeyContent>(vm.public_key().hint());
    default:
      return Fail(ErrMissingVerificationMaterial());
  }
  auto cert = varnel::Certificate::ParseDER(der);
  if (!cert) return Fail(ErrValidationError(cert.error()));
  return std::make_shared<const CertificateContent>(std::move(*cert));
}

}  // namespace varnel::bundle
