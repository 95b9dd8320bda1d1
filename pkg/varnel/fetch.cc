/*
 * Collects the signatures and attestations attached to an image, and converts them to and from
 * JSON. A fetch asks the entity for its set, refuses an empty or oversized one, then reads the
 * items in parallel through RunBounded; one failed item fails the whole fetch. Each JSON type has
 * a Describe function that returns a single shared record, used for both reading and writing. The
 * rest reads and writes a signed payload kept in a local file, and builds the implied payload for
 * a digest reference.
 */
#include "pkg/varnel/fetch.h"

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/openssl/owned.h"
#include "internal/taskgroup/taskgroup.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/attestation/statement.h"
#include "signing/pkg/signature/payload/payload.h"

namespace varnel {
namespace {

// ---- The JSON form of a certificate (write; read takes only "Raw") ----

std::string SerialText(const X509* x509) {
  // Goes through a BIGNUM because a serial number can be wider than any built-in integer. The
  // result is decimal text, so a serial of 0x10 becomes "16"; if either conversion fails the text
  // is empty.
  openssl::BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr));
  if (!bn) return "";
  char* dec = BN_bn2dec(bn.get());
  if (dec == nullptr) return "";
  // BN_bn2dec hands over a buffer that must be released with OPENSSL_free, so the text is copied
  // out first.
  std::string out(dec);
  OPENSSL_free(dec);
  return out;
}

// Everything except Raw is derived from the certificate for people and tools that read the JSON.
// ReadCertificate parses Raw alone, so an edited Subject or NotAfter in the document does not
// change the certificate that comes back.
struct certificateJSON {
  JsonBytes Raw;
  std::string SerialNumber;
  std::string Issuer;
  std::string Subject;
  std::chrono::system_clock::time_point NotBefore;
  std::chrono::system_clock::time_point NotAfter;
  std::vector<std::string> DNSNames;
  std::vector<std::string> EmailAddresses;
  std::vector<std::string> IPAddresses;
  std::vector<std::string> URIs;

  static const JsonRecord<certificateJSON>& Describe() {
    static const JsonRecord<certificateJSON> record(
        JsonLookup::kFolded, JsonField("Raw", &certificateJSON::Raw),
        JsonField("SerialNumber", &certificateJSON::SerialNumber),
        JsonField("Issuer", &certificateJSON::Issuer),
        JsonField("Subject", &certificateJSON::Subject),
        JsonField("NotBefore", &certificateJSON::NotBefore),
        JsonField("NotAfter", &certificateJSON::NotAfter),
        JsonField("DNSNames", &certificateJSON::DNSNames),
        JsonField("EmailAddresses", &certificateJSON::EmailAddresses),
        JsonField("IPAddresses", &certificateJSON::IPAddresses),
        JsonField("URIs", &certificateJSON::URIs));
    return record;
  }
};

// A validity date that cannot be obtained is written as the default time_point, 1970-01-01
// 00:00:00 UTC, instead of failing the write.
certificateJSON ToJSON(const Certificate& cert) {
  const X509* x509 = cert.native();
  return certificateJSON{
      .Raw = JsonBytes(cert.Raw()),
      .SerialNumber = SerialText(x509),
      .Issuer = cert.IssuerName(),
      .Subject = cert.SubjectName(),
      .NotBefore = cert.NotBefore().value_or(std::chrono::system_clock::time_point{}),
      .NotAfter = cert.NotAfter().value_or(std::chrono::system_clock::time_point{}),
      .DNSNames = cert.DNSNames(),
      .EmailAddresses = cert.EmailAddresses(),
      .IPAddresses = cert.IPAddresses(),
      .URIs = cert.URIs(),
  };
}

void WriteCertificate(JsonWriter& w, const Certificate& cert) {
  certificateJSON::Describe().Write(ToJSON(cert), w);
}

// The caller passes the member name only so that a type error can say where the wrong value stood.
// A null is not an object and fails here, so a caller that accepts null has to test for it first.
Result<Certificate> ReadCertificate(const JsonValue& j, std::string_view member) {
  if (!j.is_object()) return Fail(json_record::TypeError(member, j, "object"));
  certificateJSON c;
  // The whole record is read, so an error reported for any member is returned, although only Raw
  // is used afterwards.
  if (auto st = certificateJSON::Describe().Read(j, c); !st) return Fail(st.error());
  return Certificate::ParseDER(c.Raw);
}

// The certificate members of SignedPayload: one certificate or a list, null
// when there is none.
template <typename T>
class CertificatesField : public json_record::MemberOps<SignedPayload> {
  // The methods below treat every T that is not the optional as a list, so another type must be
  // stopped here rather than fall into the list branch.
  static_assert(std::is_same_v<T, std::optional<Certificate>> ||
                std::is_same_v<T, std::vector<Certificate>>);

 public:
  CertificatesField(std::string_view name, T SignedPayload::*member)
      : name_(name), member_(member) {}

  std::string_view name() const override { return name_; }
  // The member is always present in the output; a missing certificate or an empty chain shows as
  // null instead of being left out.
  bool Written(const SignedPayload&) const override { return true; }
  void Write(const SignedPayload& r, JsonWriter& w) const override {
    const T& v = r.*member_;
    if constexpr (std::is_same_v<T, std::optional<Certificate>>) {
      // An optional that holds an empty certificate is written as null too, so it reads back as
      // nullopt.
      if (!v || v->empty()) return w.Null();
      WriteCertificate(w, *v);
    } else {
      if (v.empty()) return w.Null();
      w.BeginArray();
      for (const auto& cert : v) WriteCertificate(w, cert);
      w.EndArray();
    }
  }
  Status Read(SignedPayload& r, const JsonValue& j) const override {
    T& out = r.*member_;
    // Cleared before anything is parsed, so null leaves the member empty and a list replaces
    // earlier certificates instead of adding to them. When a later item of a list fails, the ones
    // before it stay in `out`, so the record should not be used after an error.
    out = T{};
    if (j.is_null()) return {};
    if constexpr (std::is_same_v<T, std::optional<Certificate>>) {
      auto cert = ReadCertificate(j, name_);
      if (!cert) return Fail(cert.error());
      out = std::move(*cert);
    } else {
      // A chain must be a list even when it holds one certificate; a bare object is a type error.
      // An empty list is accepted and gives an empty chain, the same as null.
      if (!j.is_array()) return Fail(json_record::TypeError(name_, j, "list"));
      for (const auto& item : j.items()) {
        auto cert = ReadCertificate(item, name_);
        if (!cert) return Fail(cert.error());
        out.push_back(std::move(*cert));
      }
    }
    return {};
  }
  bool IsZero(const SignedPayload& r) const override {
    const T& v = r.*member_;
    if constexpr (std::is_same_v<T, std::optional<Certificate>>) {
      return !v.has_value();
    } else {
      return v.empty();
    }
  }

 private:
  std::string name_;
  T SignedPayload::*member_;
};

// As many fetches at once as the machine has processors.
int FetchLimit() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Reads one stored signature into `out`, stopping at the first error.
Status ReadSignedPayload(const oci::Signature& sig, SignedPayload& out) {
  // Each part is fetched, checked and moved into place before the next is asked for. After an
  // error `out` therefore holds the parts read so far, which is harmless only as long as the
  // caller discards it, as FetchSignatures does.
  auto payload = sig.Payload();
  if (!payload) return Fail(payload.error());
  out.Payload = std::move(*payload);
  auto b64 = sig.Base64Signature();
  if (!b64) return Fail(b64.error());
  out.Base64Signature = std::move(*b64);
  auto cert = sig.Cert();
  if (!cert) return Fail(cert.error());
  out.Cert = std::move(*cert);
  auto chain = sig.Chain();
  if (!chain) return Fail(chain.error());
  out.Chain = std::move(*chain);
  auto ts = sig.RFC3161Timestamp();
  if (!ts) return Fail(ts.error());
  out.RFC3161Timestamp = std::move(*ts);
  auto bundle = sig.Bundle();
  if (!bundle) return Fail(bundle.error());
  out.Bundle = std::move(*bundle);
  return {};
}

}  // namespace

const JsonRecord<SignedPayload>& SignedPayload::Describe() {
  using CertField = CertificatesField<std::optional<Certificate>>;
  using ChainField = CertificatesField<std::vector<Certificate>>;
  // Payload goes through the base64 field, while Base64Signature is a plain text field because its
  // value is already encoded. Encoding it again would change the format.
  static const JsonRecord<SignedPayload> record(
      JsonLookup::kFolded, JsonField("Base64Signature", &SignedPayload::Base64Signature),
      JsonBase64Field("Payload", &SignedPayload::Payload),
      CertField("Cert", &SignedPayload::Cert), ChainField("Chain", &SignedPayload::Chain),
      JsonField("Bundle", &SignedPayload::Bundle),
      JsonField("RFC3161Timestamp", &SignedPayload::RFC3161Timestamp));
  return record;
}

const JsonRecord<Signatures>& Signatures::Describe() {
  static const JsonRecord<Signatures> record(JsonLookup::kFolded,
                                             JsonField("keyid", &Signatures::KeyID),
                                             JsonField("sig", &Signatures::Sig));
  return record;
}

// The payload member is kept as the base64 text found in the envelope. FetchAttestations decodes a
// copy when it has to look inside, and callers receive the text still encoded.
const JsonRecord<AttestationPayload>& AttestationPayload::Describe() {
  static const JsonRecord<AttestationPayload> record(
      JsonLookup::kFolded, JsonField("payloadType", &AttestationPayload::PayloadType),
      JsonField("payload", &AttestationPayload::PayLoad),
      JsonField("signatures", &AttestationPayload::Signatures));
  return record;
}

// Unlike SignedPayload, which writes null for a missing certificate, this form leaves out an empty
// cert or bundle altogether.
const JsonRecord<LocalSignedPayload>& LocalSignedPayload::Describe() {
  static const JsonRecord<LocalSignedPayload> record(
      JsonLookup::kFolded, JsonField("base64Signature", &LocalSignedPayload::Base64Signature),
      JsonField("cert", &LocalSignedPayload::Cert, JsonWrite::kOmitEmpty),
      JsonField("peltoBundle", &LocalSignedPayload::Bundle, JsonWrite::kOmitEmpty));
  return record;
}

Result<std::vector<SignedPayload>> FetchSignaturesForReference(
    const Context& /*ctx*/, const registry::Reference& ref,
    const std::vector<oci::remote::Option>& opts) {
  auto se = oci::remote::SignedEntity(ref, opts);
  if (!se) return Fail(se.error());
  auto sigs = FetchSignatures(**se);
  // Only errors from reading the signatures get the reference in front; a failure to resolve the
  // entity is passed on as it came.
  if (!sigs) return Fail(Errorf("{}: {}", ref.String(), sigs.error()));
  return sigs;
}

Result<std::vector<SignedPayload>> FetchSignatures(const oci::SignedEntity& se) {
  auto set = se.Signatures();
  if (!set) return Fail(Errorf("remote image: {}", set.error()));
  std::vector<oci::SignaturePtr> sigs;
  // A null set is treated like an empty one, so both end in the "no signatures associated" error
  // below. Callers never get a successful but empty result.
  if (*set != nullptr) {
    auto got = (*set)->Get();
    if (!got) return Fail(Errorf("fetching signatures: {}", got.error()));
    sigs = std::move(*got);
  }
  if (sigs.empty()) return Fail(Error::New("no signatures associated"));
  // Tested before any item is read, so an oversized set costs no payload fetches. A count equal to
  // the limit still passes.
  if (sigs.size() > static_cast<size_t>(kMaxAllowedSigsOrAtts)) {
    return Fail(Errorf("maximum number of signatures on an image is {}, found {}",
                       kMaxAllowedSigsOrAtts, sigs.size()));
  }

  // Each task writes only its own slot.
  std::vector<SignedPayload> out(sigs.size());
  // The vector already has its final size, so no task can cause a reallocation, no lock is needed,
  // and out[i] belongs to sigs[i] whatever order the tasks finish in. The tasks use these locals
  // by reference, so all of them must have ended when RunBounded returns.
  auto errs = RunBounded(FetchLimit(), sigs.size(),
                         [&](size_t i) { return ReadSignedPayload(*sigs[i], out[i]); });
  if (!errs.empty()) return Fail(std::move(errs.front()));
  return out;
}

// An empty predicate_type returns every attestation; otherwise only those whose statement has
// exactly that type. Finding none is an error in both cases, with a different message for each.
Result<std::vector<AttestationPayload>> FetchAttestations(const oci::SignedEntity& se,
                                                          const std::string& predicate_type) {
  auto set = se.Attestations();
  if (!set) return Fail(Errorf("remote image: {}", set.error()));
  std::vector<oci::SignaturePtr> atts;
  if (*set != nullptr) {
    auto got = (*set)->Get();
    if (!got) return Fail(Errorf("fetching attestations: {}", got.error()));
    atts = std::move(*got);
  }
  if (atts.empty()) return Fail(Error::New("found no attestations"));
  if (atts.size() > static_cast<size_t>(kMaxAllowedSigsOrAtts)) {
    return Fail(Error::New(fmt::format("maximum number of attestations on an image is {}, found {}",
                                       kMaxAllowedSigsOrAtts, atts.size())));
  }

  // Guards `out`. The number of matches is not known in advance, so tasks append instead of
  // filling slots, and the results come in the order the tasks finish, not in the order of `atts`.
  std::mutex mu;
  std::vector<AttestationPayload> out;
  auto errs = RunBounded(FetchLimit(), atts.size(), [&](size_t i) -> Status {
    auto raw = atts[i]->Payload();
    if (!raw) return Fail(Errorf("fetching payload: {}", raw.error()));
    auto envelope = AttestationPayload::Describe().Unmarshal(*raw);
    if (!envelope) return Fail(Errorf("unmarshaling payload: {}", envelope.error()));
    // The statement inside the envelope is decoded only to filter by type. Without a type, an
    // envelope whose payload is not valid base64 or not a statement is still returned; with one,
    // it fails the whole call, even if other attestations match.
    if (!predicate_type.empty()) {
      auto decoded = Base64DecodeLenient(envelope->PayLoad);
      if (!decoded) return Fail(Errorf("decoding payload: {}", decoded.error()));
      attestation::Statement statement;
      if (auto st = statement.UnmarshalJSON(*decoded); !st) {
        return Fail(Errorf("unmarshaling statement: {}", st.error()));
      }
      // A different type is a success that adds nothing. Returning an error here would make one
      // unrelated attestation fail the fetch.
      if (statement.GetPredicateType() != predicate_type) return {};
    }
    // Taken only for the append, so fetching and parsing still run in parallel.
    std::lock_guard lock(mu);
    out.push_back(std::move(*envelope));
    return {};
  });
  if (!errs.empty()) return Fail(std::move(errs.front()));
  // Without a predicate type `out` cannot be empty here, because there was at least one
  // attestation and each task either appended its envelope or failed. With a type, three
  // attestations of other types lead to this error.
  if (out.empty() && !predicate_type.empty()) {
    return Fail(Error::New(
        fmt::format("no attestations with predicate type '{}' found", predicate_type)));
  }
  return out;
}

// There are three outcomes: an error when the file cannot be read or does not fit, nullopt when
// the document is the JSON value null, and otherwise the payload. Callers must test the optional
// as well as the result.
Result<std::optional<LocalSignedPayload>> FetchLocalSignedPayloadFromPath(
    const std::string& path) {
  auto contents = ReadFile(path);
  if (!contents) return Fail(Errorf("reading {}: {}", path, contents.error()));
  auto doc = ParseJson(*contents);
  if (!doc) return Fail(doc.error());
  // Has to come before the record is read, so that null stays distinct from an object with no
  // members set.
  if (doc->is_null()) return std::optional<LocalSignedPayload>();
  LocalSignedPayload out;
  if (auto st = LocalSignedPayload::Describe().Read(*doc, out); !st) return Fail(st.error());
  return std::optional<LocalSignedPayload>(std::move(out));
}

Status WriteLocalSignedPayload(const std::string& path, const LocalSignedPayload& payload) {
  // Mode 0600 lets only the file's owner read and write it.
  return WriteFileAtomic(path, LocalSignedPayload::Describe().Marshal(payload), 0600);
}

Result<std::string> ObsoletePayload(const Context& ctx,
                                    const registry::Reference& digested_image) {
  // The digest is dereferenced below, so a reference by tag has to be turned away first.
  if (!digested_image.IsDigest()) {
    return Fail(Errorf("{} is not a digest reference", digested_image.String()));
  }
  payload::Varnel v;
  v.ImageDigest = payload::ImageDigest{digested_image.repository.registry.name,
                                       digested_image.repository.path,
                                       digested_image.digest->String()};
  // Marshalled before the warning is shown, so a failure gives the caller the error alone and not
  // a notice about a payload that was never made.
  auto bytes = v.MarshalJSON();
  if (!bytes) return Fail(bytes.error());
  ui::Warnf(ctx,
            "using obsolete implied signature payload data (with digested reference {}@{}); "
            "specify it explicitly with --payload instead",
            digested_image.repository.String(), digested_image.digest->String());
  return bytes;
}

}  // namespace varnel
