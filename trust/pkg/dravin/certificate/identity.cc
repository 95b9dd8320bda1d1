/*
 * Decides whether a certificate summary fits one of the identities a user expects. Regular
 * expressions are compiled when matchers are built or read from JSON, so a bad pattern is reported
 * then and not during matching. Verification tries the identities in order, and within each one
 * the name, the issuer and the other extensions, stopping at the first mismatch. Each mismatch
 * becomes a typed error whose detail holds the compared values, and the list-level Verify gathers
 * these for its own error.
 */
#include "trust/pkg/dravin/certificate/identity.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/format.h"

namespace varnel::certificate {
namespace {

Error ValueMismatch(std::string object, std::string expected, std::string actual) {
  auto d = std::make_shared<ErrValueMismatch>();
  d->object = std::move(object);
  d->expected = std::move(expected);
  d->actual = std::move(actual);
  // The text is built from the detail's fields because the parameters have already been moved
  // from.
  std::string text =
      fmt::format("expected {} value {}, got {}", d->object, Quote(d->expected), Quote(d->actual));
  return Error::Typed(std::move(text), d);
}

Error RegexMismatch(std::string object, std::string regex, std::string value) {
  auto d = std::make_shared<ErrValueRegexMismatch>();
  d->object = std::move(object);
  d->regex = std::move(regex);
  d->value = std::move(value);
  std::string text = fmt::format("expected {} value to match regex {}, got {}", d->object,
                                 Quote(d->regex), Quote(d->value));
  return Error::Typed(std::move(text), d);
}

// Shared by the SAN and issuer matchers. Criteria that are given must both hold, and the exact
// value is tested first, so its error wins when both would fail. With neither given nothing is
// compared and the result is success, which is why NewCertificateIdentity refuses such matchers.
Status Match(std::string_view object, const std::string& value, const Regexp& re,
             const std::string& actual) {
  if (!value.empty() && value != actual)
    return Fail(ValueMismatch(std::string(object), value, actual));
  // The source is tested first because Search returns false for an empty Regexp, which would turn
  // "no pattern" into a mismatch.
  if (!re.source().empty() && !re.Search(actual)) {
    return Fail(RegexMismatch(std::string(object), re.source(), actual));
  }
  return {};
}

}  // namespace

Result<Regexp> Regexp::Compile(std::string_view source) {
  Regexp out;
  // An empty source gives a Regexp with a null re_, so re_ is set exactly when source_ is not
  // empty.
  if (source.empty()) return out;
  RE2::Options opts;
  // RE2 logs parse errors by default; here the caller gets them in the returned error instead.
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(source.data(), source.size()), opts);
  if (!re->ok()) return Fail(Error::New(fmt::format("error parsing regexp: {}", re->error())));
  out.source_ = std::string(source);
  out.re_ = std::move(re);
  return out;
}

bool Regexp::Search(std::string_view text) const {
  // Copies of a Regexp share one compiled RE2, which is const and can be searched from several
  // threads at once.
  return re_ != nullptr && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

Status SubjectAlternativeNameMatcher::Verify(const Summary& s) const {
  return Match("SAN", SubjectAlternativeName, Regexp, s.SubjectAlternativeName);
}

Status IssuerMatcher::Verify(const Summary& s) const {
  return Match("issuer", Issuer, Regexp, s.Extensions.Issuer);
}

// Two empty arguments are accepted here; only NewCertificateIdentity rejects a matcher without
// criteria.
Result<SubjectAlternativeNameMatcher> NewSANMatcher(std::string_view value,
                                                    std::string_view regexp) {
  auto re = Regexp::Compile(regexp);
  if (!re) return Fail(re.error());
  return SubjectAlternativeNameMatcher{std::string(value), std::move(*re)};
}

Result<IssuerMatcher> NewIssuerMatcher(std::string_view value, std::string_view regexp) {
  auto re = Regexp::Compile(regexp);
  if (!re) return Fail(re.error());
  return IssuerMatcher{std::string(value), std::move(*re)};
}

Result<CertificateIdentity> NewCertificateIdentity(SubjectAlternativeNameMatcher san,
                                                   IssuerMatcher issuer,
                                                   certificate::Extensions extensions) {
  if (san.SubjectAlternativeName.empty() && san.Regexp.source().empty()) {
    return Fail(Error::New(
        "when verifying a certificate identity, there must be subject alternative name criteria"));
  }
  if (issuer.Issuer.empty() && issuer.Regexp.source().empty()) {
    return Fail(Error::New("when verifying a certificate identity, must specify Issuer criteria"));
  }
  // CompareExtensions would treat an Issuer set here as a second issuer condition, and the JSON
  // form has no place for it, since the embedded extension record leaves it out.
  if (!extensions.Issuer.empty()) {
    return Fail(Error::New("please specify issuer in IssuerMatcher, not Extensions"));
  }
  return CertificateIdentity{std::move(san), std::move(issuer), std::move(extensions)};
}

Status CompareExtensions(const Extensions& expected, const Extensions& actual) {
  for (const auto& f : ExtensionFields()) {
    const std::string& want = expected.*f.member;
    const std::string& got = actual.*f.member;
    // An empty expectation means "don't care", so it cannot demand that an extension be absent.
    // The reverse does fail: expecting "abc" where the certificate has nothing reports got "".
    if (want.empty() || want == got) continue;
    auto d = std::make_shared<ErrCompareExtensions>();
    d->field = std::string(f.name);
    d->expected = want;
    d->actual = got;
    return Fail(Error::Typed(
        fmt::format("expected {} to be {}, got {}", f.name, Quote(want), Quote(got)), d));
  }
  return {};
}

Status CertificateIdentity::Verify(const Summary& s) const {
  if (auto st = SubjectAlternativeName.Verify(s); !st) return st;
  if (auto st = Issuer.Verify(s); !st) return st;
  return CompareExtensions(Extensions, s.Extensions);
}

Result<CertificateIdentity> Verify(const CertificateIdentities& ids, const Summary& s) {
  auto d = std::make_shared<ErrNoMatchingCertificateIdentity>();
  for (const auto& id : ids) {
    auto st = id.Verify(s);
    // Errors gathered from earlier identities are dropped once one matches.
    if (st) return id;
    d->errors.push_back(st.error());
  }
  std::string text = "no matching CertificateIdentity found";
  // With an empty identity list there is no last error, so the text ends after "found".
  if (!d->errors.empty()) text += ", last error: " + d->errors.back().message();
  // The causes are a copy because the detail keeps its own list for callers that look it up by
  // type.
  std::vector<Error> causes = d->errors;
  return Fail(Error::Typed(std::move(text), d, std::move(causes)));
}

const JsonRecord<SubjectAlternativeNameMatcher>& JsonRecordOf(
    const SubjectAlternativeNameMatcher*) {
  using M = SubjectAlternativeNameMatcher;
  // Built once, on the first call, and then shared, so the returned reference stays valid. The
  // order of the fields here is the order in the output.
  static const JsonRecord<M> record(
      JsonLookup::kFolded, JsonField("subjectAlternativeName", &M::SubjectAlternativeName),
      JsonField("regexp", &M::Regexp, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<IssuerMatcher>& JsonRecordOf(const IssuerMatcher*) {
  static const JsonRecord<IssuerMatcher> record(
      JsonLookup::kFolded, JsonField("issuer", &IssuerMatcher::Issuer),
      JsonField("regexp", &IssuerMatcher::Regexp, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<CertificateIdentity>& JsonRecordOf(const CertificateIdentity*) {
  using I = CertificateIdentity;
  // The "issuer" member holds the matcher object, so the embedded extensions must come without
  // their own "issuer" or the two names would clash.
  static const JsonRecord<I> record(
      JsonLookup::kFolded, JsonField("subjectAlternativeName", &I::SubjectAlternativeName),
      JsonField("issuer", &I::Issuer),
      JsonEmbedded(&I::Extensions, &ExtensionsWithoutIssuerRecord()));
  return record;
}

}  // namespace varnel::certificate

namespace varnel {

Status JsonCodec<certificate::Regexp>::Read(const JsonValue& j, certificate::Regexp& out,
                                            std::string_view member) {
  // A null member counts as success and leaves the expression as it was.
  if (j.is_null()) return {};
  if (!j.is_string()) return Fail(json_record::TypeError(member, j, "text"));
  auto re = certificate::Regexp::Compile(j.text());
  if (!re) return Fail(Errorf("json: member {}: {}", Quote(member), re.error()));
  // Assigned only after a successful compile, so a bad pattern leaves the old expression in place.
  out = std::move(*re);
  return {};
}

}  // namespace varnel
