/*
 * Decides whether signatures and attestations of images and blobs hold under a CheckOpts. Entry
 * points that take a reference or a layout path first require some configured trust, find the
 * digest and the stored set, and pass both to VerifyAll, which runs verifyInternal for each entry
 * on a bounded pool. verifyInternal gathers observed times first and uses them last, to judge the
 * certificate. Signatures and attestations share that path and differ in the SignatureCheck handed
 * to it and in the error built when nothing matches. Workers share the CheckOpts and write results
 * only to their own index.
 */
#include "pkg/varnel/verify.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "internal/base/rfc3339.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/taskgroup/taskgroup.h"
#include "internal/ui/messages.h"
#include "pkg/blob/blob.h"
#include "pkg/oci/forward.h"
#include "pkg/oci/layout/layout.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/attestation/statement.h"
#include "pkg/varnel/bundle_verify.h"
#include "pkg/varnel/cert_verify.h"
#include "pkg/varnel/fetch.h"
#include "pkg/varnel/log_bundle_verify.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/dsse/envelope_verifier.h"
#include "signing/pkg/signature/dsse/verifier_adapter.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/payload/payload.h"
#include "trust/protos/protojson.h"

namespace varnel {
namespace {

using SystemClock = std::chrono::system_clock;

constexpr char kIntotoPayloadType[] = "application/vnd.in-toto+json";

// Gives an error the VerificationFailure type. Read and decode errors in this code are passed on
// without it, so the type marks a check that was made and not met.
Error Failure(Error held) { return NewVerifyError<VerificationFailure>(std::move(held)); }

// Whether the caller gave anything to trust a signer with.
bool HasTrust(const CheckOpts& co) {
  // Intermediate certificates do not count: they can help link a signer to a root, but with none
  // of these three set there is nothing for a chain to end in.
  return !co.RootCerts.empty() || co.SigVerifier != nullptr || co.TrustedMaterial != nullptr;
}
Error NoTrust() { return Error::New("one of verifier, root certs, or trusted root is required"); }

// A resolved reference's digest; a 404 answer is ErrImageTagNotFound.
Result<registry::Reference> ResolveImage(const registry::Reference& ref, const CheckOpts& co) {
  auto resolved = oci::remote::ResolveDigest(ref, co.RegistryClientOpts);
  if (!resolved) {
    if (registry::StatusOf(resolved.error()) == 404) {
      // Only a 404 is translated. Other registry errors keep their own form, so an outage is not
      // reported as a missing tag.
      return Fail(ImageTagNotFound(resolved.error()));
    }
    return Fail(resolved.error());
  }
  // Callers dereference the digest without testing it, so a reference lacking one must stop here.
  if (!resolved->digest) return Fail(Errorf("reference {} has no digest", ref.String()));
  return resolved;
}

// ---------------------------------------------------------------- times

std::string TimeText(SystemClock::time_point t) {
  // Only the text is cut to whole seconds; the comparisons in CheckValidity use full precision. A
  // certificate ending at 12:00:00 and observed at 12:00:00.5 is therefore refused with a message
  // that shows the same time twice.
  return FormatRfc3339Nano(std::chrono::floor<std::chrono::seconds>(t));
}

Status CheckValidity(const Certificate& cert, SystemClock::time_point at, std::string_view what) {
  auto not_before = cert.NotBefore();
  auto not_after = cert.NotAfter();
  // A bound that cannot be read counts as a failure, never as an open end.
  if (!not_before || !not_after) {
    return Fail(Failure(Errorf("{} has an unreadable validity period", what)));
  }
  if (*not_after < at) {
    return Fail(Failure(Errorf("{} expired before observed time: {} is before {}", what,
                               TimeText(*not_after), TimeText(at))));
  }
  if (*not_before > at) {
    return Fail(Failure(Errorf("{} was issued after observed time: {} is after {}", what,
                               TimeText(*not_before), TimeText(at))));
  }
  return {};
}

// ---------------------------------------------------------------- claims

// Same JSON kind and value; numbers by their value (1 and 1.0 agree), objects
// by their member names (the last of a repeated name counts).
bool SameJson(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::kNull:
      return true;
    case JsonValue::Kind::kBool:
      return a.as_bool() == b.as_bool();
    case JsonValue::Kind::kString:
      return a.text() == b.text();
    case JsonValue::Kind::kNumber: {
      auto x = a.AsDouble();
      auto y = b.AsDouble();
      // Values are compared only when both numbers convert; otherwise the literal text has to be
      // identical.
      if (x && y) return *x == *y;
      return a.text() == b.text();
    }
    case JsonValue::Kind::kArray: {
      const auto& xs = a.items();
      const auto& ys = b.items();
      if (xs.size() != ys.size()) return false;
      for (size_t i = 0; i < xs.size(); ++i) {
        if (!SameJson(xs[i], ys[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::kObject: {
      std::map<std::string_view, const JsonValue*> x, y;
      // Later members overwrite earlier ones, so {"k":1,"k":2} equals {"k":2}. Sizes are compared
      // after this merging, and with equal counts of distinct names a lookup from x into y is
      // enough. The keys are views into a and b, which outlive both maps.
      for (const auto& [name, value] : a.members()) x[name] = &value;
      for (const auto& [name, value] : b.members()) y[name] = &value;
      if (x.size() != y.size()) return false;
      for (const auto& [name, value] : x) {
        auto it = y.find(name);
        if (it == y.end() || !SameJson(*value, *it->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// A subset test: each wanted entry must be present, and extra entries in `have` are ignored.
// Wanting env="prod" is met by {env:"prod", team:"a"}, while the number 1 does not match the
// string "1" because the kinds differ. An empty `want` passes.
Status CheckAnnotations(const std::map<std::string, JsonValue>& want,
                        const std::map<std::string, JsonValue>& have) {
  for (const auto& [key, value] : want) {
    auto it = have.find(key);
    if (it == have.end() || !SameJson(value, it->second)) {
      return Fail(Error::New("missing or incorrect annotation"));
    }
  }
  return {};
}

// A subject's annotations as JSON values.
Result<std::map<std::string, JsonValue>> StructMembers(const google::protobuf::Struct& s) {
  std::map<std::string, JsonValue> out;
  if (s.fields().empty()) return out;
  // Going through JSON text turns the protobuf values into the JsonValue type that SameJson
  // compares with the expected annotations.
  auto text = ProtoToJson(s);
  if (!text) return Fail(text.error());
  auto doc = ParseJson(*text);
  if (!doc) return Fail(doc.error());
  for (auto& [name, value] : doc->members()) out[name] = std::move(value);
  return out;
}

// ---------------------------------------------------------------- the set of one

class fakeSignatures final : public oci::ForwardImage<oci::Signatures> {
 public:
  // Questions about the image itself are forwarded to an empty image, so the list is the only real
  // content. That is enough for verifySignatures, which calls nothing but Get.
  explicit fakeSignatures(std::vector<oci::SignaturePtr> sigs)
      : ForwardImage(ociimage::EmptyImage()), sigs_(std::move(sigs)) {}
  Result<std::vector<oci::SignaturePtr>> Get() const override { return sigs_; }

 private:
  std::vector<oci::SignaturePtr> sigs_;
};

// Whether loading `ref` failed only because it names no existing file.
bool NamesNoFile(std::string_view ref) {
  // A URL is never a missing file, so a failed download is reported as such and its address is not
  // mistaken for signature text.
  if (ref.find("://") != std::string_view::npos) return false;
  std::error_code ec;
  // The path as LoadFileOrURL opens it.
  auto status = std::filesystem::status(CleanPath(ref), ec);
  // Other problems, such as a denied directory, give a different file type. They return false, and
  // loadSignatureFromFile then reports the original load error.
  return status.type() == std::filesystem::file_type::not_found;
}

// ---------------------------------------------------------------- the pool

using NoMatch = Error (*)(std::string_view);

// Verifies each signature on its own copy, at most WorkerPoolSize at once;
// the verified copies come back in list order.
Result<VerifiedSignatures> VerifyAll(const Context& ctx, const std::vector<oci::SignaturePtr>& list,
                                     const ociimage::Hash& digest,
                                     const internal::SignatureCheck& check, const CheckOpts& co,
                                     NoMatch no_match) {
  const int workers = WorkerPoolSize(co.MaxWorkers);
  // One slot per input, sized before the tasks start, so no task resizes shared storage. A slot
  // that stays null marks a signature that did not verify.
  std::vector<oci::SignaturePtr> verified(list.size());
  // Not vector<bool>: tasks write neighbouring entries at the same time.
  std::vector<char> flags(list.size(), 0);
  auto failures = RunBounded(workers, list.size(), [&](size_t i) -> Status {
    auto copy = oci::static_::Copy(*list[i]);
    if (!copy) return Fail(copy.error());
    auto flag = internal::verifyInternal(ctx, **copy, digest, check, co);
    if (!flag) return Fail(flag.error());
    // The flag is not the verdict: false still means verified, but with the log check switched
    // off. The verdict is whether verified[i] gets filled.
    flags[i] = *flag ? 1 : 0;
    verified[i] = std::move(*copy);
    return {};
  });

  VerifiedSignatures out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (flags[i]) out.BundleVerified = true;
    if (verified[i]) out.Signatures.push_back(std::move(verified[i]));
  }
  // One verified signature is enough. If the first and third of three pass, the result holds those
  // two in that order and the second one's error is dropped. An empty list has nothing to verify
  // and ends in the no-match error below.
  if (!out.Signatures.empty()) return out;
  std::string joined;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) joined += "\n ";
    joined += failures[i].message();
  }
  return Fail(no_match(joined));
}

// The digest of the image or index saved in a layout.
Result<ociimage::Hash> LayoutDigest(const oci::SignedImageIndex& sii) {
  // Both lookups must succeed before either answer is used, so an error from the image lookup
  // fails the call even when an index was found. When both are present, the index digest wins.
  auto index = sii.SignedIndex(ociimage::Hash{});
  if (!index) return Fail(index.error());
  auto image = sii.SignedImage(ociimage::Hash{});
  if (!image) return Fail(image.error());
  if (*index) return (*index)->Digest();
  if (*image) return (*image)->Digest();
  return Fail(Error::New("must verify either an image index or image"));
}

}  // namespace

// ---------------------------------------------------------------- single checks

Status CheckExpiry(const Certificate& cert, const std::vector<Certificate>& issuers,
                   SystemClock::time_point at) {
  // Stops at the first certificate outside its period, so the message names one certificate. With
  // no issuers only `cert` is judged.
  if (auto st = CheckValidity(cert, at, "certificate"); !st) return st;
  for (const auto& ca : issuers) {
    if (auto st = CheckValidity(ca, at, "issuing CA certificate"); !st) return st;
  }
  return {};
}

// Ties the signed payload to the image: without this comparison, a good signature for one image
// would also pass for another. A payload without an "optional" map counts as having no
// annotations, which fails as soon as one is expected.
Status SimpleClaimVerifier(const oci::Signature& sig, const ociimage::Hash& digest,
                           const std::map<std::string, JsonValue>& annotations) {
  auto bytes = sig.Payload();
  if (!bytes) return Fail(bytes.error());
  auto doc = payload::UnmarshalSimpleContainerImage(*bytes);
  if (!doc) return Fail(doc.error());
  const std::string& claimed = doc->Critical.Image.DockerManifestDigest;
  if (claimed != digest.String()) {
    return Fail(Errorf("invalid or missing digest in claim: {}", claimed));
  }
  if (!annotations.empty()) {
    return CheckAnnotations(annotations, doc->Optional.value_or(payload::Annotations{}));
  }
  return {};
}

// Unpacks three layers: the envelope, its base64 payload, and the statement inside. The envelope's
// signature is not tested here; verifyInternal has already run its SignatureCheck by the time it
// calls a claim verifier.
Status IntotoSubjectClaimVerifier(const oci::Signature& sig, const ociimage::Hash& digest,
                                  const std::map<std::string, JsonValue>& annotations) {
  auto bytes = sig.Payload();
  if (!bytes) return Fail(bytes.error());
  auto env = dsse::ParseEnvelope(*bytes);
  if (!env) return Fail(env.error());
  auto decoded = Base64DecodeLenient(env->Payload);
  if (!decoded) return Fail(decoded.error());
  attestation::Statement statement;
  if (auto st = statement.UnmarshalJSON(*decoded); !st) return st;
  const std::string want = digest.String();
  for (const auto& subject : statement.GetSubject()) {
    auto it = subject.digest().find("sha256");
    // Subjects store bare hex, so "ab12" is compared as "sha256:ab12". An image digest of another
    // algorithm can never match. The first match decides, even if a later subject repeats the
    // digest with other annotations.
    if (it == subject.digest().end() || "sha256:" + it->second != want) continue;
    auto have = StructMembers(subject.annotations());
    if (!have) return Fail(have.error());
    return CheckAnnotations(annotations, *have);
  }
  return Fail(Error::New("no matching subject digest found"));
}

namespace internal {

// The payload goes to the verifier exactly as stored. Parsing and writing it again could change
// bytes that the signature covers.
Status verifyOCISignature(const Context& ctx,
                          const std::shared_ptr<const signature::Verifier>& verifier,
                          const oci::Signature& sig) {
  auto b64 = sig.Base64Signature();
  if (!b64) return Fail(b64.error());
  auto raw = Base64DecodeLenient(*b64);
  if (!raw) return Fail(raw.error());
  auto bytes = sig.Payload();
  if (!bytes) return Fail(bytes.error());
  StringReader signature_stream(*raw);
  StringReader message(*bytes);
  return verifier->VerifySignature(&signature_stream, &message, {signature::WithContext(ctx)});
}

// The signatures checked here are those inside the envelope; the separate signature text of `sig`
// is not read. DSSE signs the payload type together with the payload, so the type compared first
// is also covered by the verification that follows.
Status verifyOCIAttestation(const Context& ctx,
                            const std::shared_ptr<const signature::Verifier>& verifier,
                            const oci::Signature& sig) {
  auto bytes = sig.Payload();
  if (!bytes) return Fail(bytes.error());
  auto env = dsse::ParseEnvelope(*bytes);
  if (!env) return Fail(env.error());
  if (env->PayloadType != kIntotoPayloadType) {
    return Fail(Failure(Errorf("invalid payloadType {} on envelope. Expected {}", env->PayloadType,
                               kIntotoPayloadType)));
  }
  auto dssev = dsse::EnvelopeVerifier::New(
      1, {std::make_shared<const dsse::VerifierAdapter>(verifier, signature::PublicKey{})});
  if (!dssev) return Fail(dssev.error());
  return dssev->Verify(ctx, *env);
}

// `digest` is used for nothing but the ClaimVerifier call. When co.ClaimVerifier is unset, success
// says that the content was signed, not that it concerns this digest.
Result<bool> verifyInternal(const Context& ctx, const oci::Signature& sig,
                            const ociimage::Hash& digest, const SignatureCheck& check,
                            const CheckOpts& co) {
  // The two times are kept apart because step 6 tests the certificate against each one present;
  // neither replaces the other.
  std::optional<SystemClock::time_point> timestamp_time;
  std::optional<SystemClock::time_point> log_time;
  bool bundle_verified = false;

  // 1. The signed timestamp.
  if (co.UseSignedTimestamps) {
    auto ts = VerifyRFC3161Timestamp(sig, co);
    if (!ts) return Fail(Errorf("unable to verify RFC3161 timestamp bundle: {}", ts.error()));
    if (*ts) {
      timestamp_time = (*ts)->Time;
    } else if (auto st = RequireRFC3161Timestamp(sig, co); !st) {
      // A signature without a timestamp must not pass where one is required.
      return Fail(st.error());
    }
  }

  // 2. The transparency log.
  if (!co.IgnoreTlog) {
    // A false result means there is no bundle to check, which is not an error by itself. It leads
    // to an online lookup, which needs a client and is refused under Offline. A bundle that is
    // present but bad fails at once, without trying the online road.
    auto checked = VerifyBundle(sig, co);
    if (!checked) return Fail(Errorf("error verifying bundle: {}", checked.error()));
    if (*checked) {
      auto t = internal::getBundleIntegratedTime(sig);
      if (!t) return Fail(Errorf("error getting bundle integrated time: {}", t.error()));
      log_time = *t;
    } else if (co.Offline) {
      return Fail(Error::New("offline verification failed"));
    } else if (co.PeltoClient == nullptr) {
      return Fail(Error::New("pelto client not provided for online verification"));
    } else {
      // The log entry is looked up for this signature together with its key or certificate, so the
      // PEM is needed before the query.
      auto pem = internal::keyBytes(sig, co);
      if (!pem) return Fail(pem.error());
      auto entry = internal::tlogValidateEntry(ctx, *co.PeltoClient, co.PeltoPubKeys.get(),
                                               co.TrustedMaterial.get(), sig, *pem);
      if (!entry) return Fail(entry.error());
      // An entry without an integrated time becomes 1970-01-01, so a certificate issued later than
      // that fails in step 6 instead of being judged by the current time.
      log_time = SystemClock::from_time_t(static_cast<time_t>(entry->IntegratedTime.value_or(0)));
    }
    // Set for both roads, the attached bundle and the online lookup; it stays false only under
    // IgnoreTlog.
    bundle_verified = true;
  }

  // 3. The signer.
  std::shared_ptr<const signature::Verifier> verifier = co.SigVerifier;
  std::vector<Certificate> issuers;
  // A configured verifier takes precedence over the certificate on the signature, whose chain is
  // then not built. `issuers` stays empty in that case, yet step 6 still tests the period of an
  // attached certificate.
  if (verifier == nullptr) {
    auto cert = sig.Cert();
    if (!cert) return Fail(cert.error());
    if (!*cert) return Fail(NoCertificateFoundOnSignature());
    auto chain = sig.Chain();
    if (!chain) return Fail(chain.error());
    CertPool pool = co.IntermediateCerts;
    // Configured intermediates win over those shipped with the signature. From a shipped chain of
    // three, entries 0 and 1 are added and entry 2 is left out; a chain of one adds nothing.
    if (chain->size() >= 2 && co.IntermediateCerts.empty()) {
      // The last certificate of the chain is taken to be the root.
      for (size_t i = 0; i + 1 < chain->size(); ++i) pool.AddCert((*chain)[i]);
    }
    auto unpacked =
        ValidateAndUnpackCertWithIntermediates(**cert, co, pool.empty() ? nullptr : &pool);
    if (!unpacked) return Fail(unpacked.error());
    verifier = std::move(unpacked->Verifier);
    if (unpacked->Chain.size() > 1) {
      // The front entry is skipped because CheckExpiry receives the signer's certificate
      // separately. A chain of leaf, intermediate and root leaves two issuers to test.
      issuers.assign(unpacked->Chain.begin() + 1, unpacked->Chain.end());
    }
  }

  // 4. The signature.
  if (auto st = check(ctx, verifier, sig); !st) return Fail(st.error());

  // 5. What the payload claims.
  if (co.ClaimVerifier) {
    // Runs after the signature check, so claims are read only from content already shown to be
    // signed.
    if (auto st = co.ClaimVerifier(sig, digest, co.Annotations); !st) return Fail(st.error());
  }

  // 6. The certificate was valid when the signature was made.
  auto cert = sig.Cert();
  if (!cert) return Fail(cert.error());
  if (*cert) {
    // Judging by the observed time lets short-lived certificates verify long afterwards. One valid
    // from 10:00 to 10:10 passes with a timestamp of 10:05, and a log time of 10:10 passes too
    // because the bounds are inclusive. A log time of 10:11 fails it even if the timestamp passed.
    if (timestamp_time) {
      if (auto st = CheckExpiry(**cert, issuers, *timestamp_time); !st) {
        return Fail(Errorf("checking expiry on certificate with timestamp: {}", st.error()));
      }
    }
    if (log_time) {
      if (auto st = CheckExpiry(**cert, issuers, *log_time); !st) {
        return Fail(Errorf("checking expiry on certificate with bundle: {}", st.error()));
      }
    }
    if (!timestamp_time && !log_time) {
      // Without an observed time only the present moment is left, so an expired certificate cannot
      // pass. The detailed expiry text is replaced by a hint that a signed timestamp is expected.
      if (auto st = CheckExpiry(**cert, issuers, SystemClock::now()); !st) {
        return Fail(
            Failure(Error::New("expected a signed timestamp to verify an expired certificate")));
      }
    }
  }
  return bundle_verified;
}

Result<VerifiedSignatures> verifySignatures(const Context& ctx, const oci::Signatures& sigs,
                                            const ociimage::Hash& digest, const CheckOpts& co) {
  auto list = sigs.Get();
  if (!list) return Fail(list.error());
  // An empty set gets its own error, so callers can tell an unsigned image from one whose
  // signatures all failed.
  if (list->empty()) return Fail(NoSignaturesFound());
  return VerifyAll(ctx, *list, digest, verifyOCISignature, co, &NoMatchingSignatures);
}

oci::SignaturesPtr fakeOCISignatures(std::vector<oci::SignaturePtr> sigs) {
  return std::make_shared<const fakeSignatures>(std::move(sigs));
}

// Builds a set of one from a path, a URL or the signature text itself, so a signature supplied by
// hand goes through the same pool as stored ones.
Result<oci::SignaturesPtr> loadSignatureFromFile(const Context& ctx, const std::string& sig_ref,
                                                 const registry::Reference& ref,
                                                 const CheckOpts& co) {
  std::string content;
  // `loaded` stays in scope in the else branches, which lets the last one return the load error.
  // Text that names no existing file is taken to be the signature; a file that exists but cannot
  // be read is an error.
  if (auto loaded = LoadFileOrURL(ctx, sig_ref)) {
    content = std::move(*loaded);
  } else if (NamesNoFile(sig_ref)) {
    content = sig_ref;
  } else {
    return Fail(loaded.error());
  }

  // Base64 text as other tools write it (with line ends) is kept as it is.
  std::string b64 = Base64DecodeLenient(content) ? content : Base64Encode(content);

  std::string payload_bytes;
  if (!co.PayloadRef.empty()) {
    auto loaded = LoadFileOrURL(ctx, co.PayloadRef);
    if (!loaded) return Fail(loaded.error());
    payload_bytes = std::move(*loaded);
  } else {
    // With no payload given, it is derived from the resolved image. The signature is checked over
    // these exact bytes, so it verifies only if the signer signed the same ones.
    auto resolved = oci::remote::ResolveDigest(ref, co.RegistryClientOpts);
    if (!resolved) return Fail(resolved.error());
    auto implied = ObsoletePayload(ctx, *resolved);
    if (!implied) return Fail(implied.error());
    payload_bytes = std::move(*implied);
  }

  // The signature object takes base64 text. A file holding "aGk=" is passed on unchanged, while
  // the raw bytes FF 00, which are not base64, were encoded above to "/wA=".
  auto sig = oci::static_::NewSignature(std::move(payload_bytes), std::move(b64));
  if (!sig) return Fail(sig.error());
  return fakeOCISignatures({std::move(*sig)});
}

Result<VerifiedSignatures> verifyImageSignaturesExperimentalOCI(const Context& ctx,
                                                                const registry::Reference& ref,
                                                                const CheckOpts& co) {
  // The function makes its own trust and digest checks because VerifyImageSignatures calls it
  // before making any.
  if (!HasTrust(co)) return Fail(NoTrust());
  auto resolved = oci::remote::ResolveDigest(ref, co.RegistryClientOpts);
  if (!resolved) return Fail(resolved.error());
  if (!resolved->digest) return Fail(Errorf("reference {} has no digest", ref.String()));
  const ociimage::Hash digest = *resolved->digest;

  oci::SignaturesPtr sigs;
  if (!co.SignatureRef.empty()) {
    // This road insists on an explicit payload. The derived one in loadSignatureFromFile is
    // reached only through the tag road of VerifyImageSignatures.
    if (co.PayloadRef.empty()) {
      return Fail(Error::New("payload is required with a manually-provided signature"));
    }
    auto loaded = loadSignatureFromFile(ctx, co.SignatureRef, ref, co);
    if (!loaded) return Fail(loaded.error());
    sigs = std::move(*loaded);
  } else {
    const std::string artifact_type = oci::remote::ArtifactType("sig");
    auto index = oci::remote::Referrers(*resolved, artifact_type, co.RegistryClientOpts);
    if (!index) return Fail(index.error());
    const auto& found = index->Manifests;
    if (found.empty()) {
      return Fail(Errorf("unable to locate reference with artifactType {}", artifact_type));
    }
    if (found.size() > 1) {
      ui::Warnf(ctx, "there were a total of {} references with artifactType {}\n", found.size(),
                artifact_type);
    }
    // Of several referrers only the last listed is read. With three, signatures held by the first
    // two are not tried here, and the warning above is the only sign of them.
    auto at = registry::DigestReference(resolved->repository, found.back().Digest);
    auto stored = oci::remote::Signatures(at, co.RegistryClientOpts);
    if (!stored) return Fail(stored.error());
    sigs = std::move(*stored);
  }
  return verifySignatures(ctx, *sigs, digest, co);
}

}  // namespace internal

// ---------------------------------------------------------------- single signatures

Result<bool> VerifyImageSignature(const Context& ctx, const oci::Signature& sig,
                                  const ociimage::Hash& digest, const CheckOpts& co) {
  return internal::verifyInternal(ctx, sig, digest, internal::verifyOCISignature, co);
}

Result<bool> VerifyBlobSignature(const Context& ctx, const oci::Signature& sig,
                                 const CheckOpts& co) {
  // The empty hash reaches only co.ClaimVerifier, so a claim check that compares digests has no
  // image digest to match for a blob.
  return internal::verifyInternal(ctx, sig, ociimage::Hash{}, internal::verifyOCISignature, co);
}

Result<bool> VerifyBlobAttestation(const Context& ctx, const oci::Signature& sig,
                                   const ociimage::Hash& digest, const CheckOpts& co) {
  return internal::verifyInternal(ctx, sig, digest, internal::verifyOCIAttestation, co);
}

// ---------------------------------------------------------------- images

Result<VerifiedSignatures> VerifyImageSignatures(const Context& ctx, const registry::Reference& ref,
                                                 const CheckOpts& co) {
  if (co.ExperimentalOCI11) {
    // Any failure of the referrers road falls back to the signature tag.
    if (auto found = internal::verifyImageSignaturesExperimentalOCI(ctx, ref, co)) return found;
  }
  // Tested after the referrers attempt, so with both options set a signature found there is still
  // returned; this error appears only when that attempt failed or was not asked for.
  if (co.NewBundleFormat) {
    return Fail(Error::New("bundle support for image signatures is not yet implemented"));
  }
  if (!HasTrust(co)) return Fail(NoTrust());
  auto resolved = ResolveImage(ref, co);
  if (!resolved) return Fail(resolved.error());
  const ociimage::Hash digest = *resolved->digest;

  oci::SignaturesPtr sigs;
  if (!co.SignatureRef.empty()) {
    auto loaded = internal::loadSignatureFromFile(ctx, co.SignatureRef, ref, co);
    if (!loaded) return Fail(loaded.error());
    sigs = std::move(*loaded);
  } else {
    // The tag is built from the resolved reference, not from `ref`, so the signatures looked up
    // and the digest verified belong to the same image even if the tag moves meanwhile.
    auto tag = oci::remote::SignatureTag(*resolved, co.RegistryClientOpts);
    if (!tag) return Fail(tag.error());
    auto stored = oci::remote::Signatures(*tag, co.RegistryClientOpts);
    if (!stored) return Fail(stored.error());
    sigs = std::move(*stored);
  }
  return internal::verifySignatures(ctx, *sigs, digest, co);
}

Result<VerifiedSignatures> VerifyLocalImageSignatures(const Context& ctx, const std::string& path,
                                                      const CheckOpts& co) {
  if (!HasTrust(co)) return Fail(NoTrust());
  auto sii = oci::layout::SignedImageIndex(path);
  if (!sii) return Fail(sii.error());
  auto digest = LayoutDigest(**sii);
  if (!digest) return Fail(digest.error());
  auto sigs = (*sii)->Signatures();
  if (!sigs) return Fail(sigs.error());
  // A layout without signatures yields a null set, which has to be caught before the dereference
  // below.
  if (!*sigs) return Fail(Errorf("no signatures associated with the image saved in {}", path));
  return internal::verifySignatures(ctx, **sigs, *digest, co);
}

Result<VerifiedSignatures> VerifyImageAttestation(const Context& ctx,
                                                  const oci::SignaturesPtr& atts,
                                                  const ociimage::Hash& digest,
                                                  const CheckOpts& co) {
  if (!atts) return Fail(Error::New("no attestations provided"));
  auto list = atts->Get();
  if (!list) return Fail(list.error());
  // Unlike verifySignatures there is no separate error for an empty list; it comes back as no
  // matching attestations.
  return VerifyAll(ctx, *list, digest, internal::verifyOCIAttestation, co, &NoMatchingAttestations);
}

Result<VerifiedSignatures> VerifyImageAttestations(const Context& ctx,
                                                   const registry::Reference& ref, CheckOpts& co,
                                                   const registry::NameOptions& name_opts) {
  if (!HasTrust(co)) {
    return Fail(Error::New("one of verifier, root certs, or TrustedMaterial is required"));
  }
  // Chosen before the reference is resolved, as the bundle road receives `ref` and the name
  // options and does its own lookup.
  if (co.NewBundleFormat) {
    return internal::verifyImageAttestationsBramwickBundle(ctx, ref, co, name_opts);
  }
  // Resolves directly and not through ResolveImage, so a 404 keeps the registry's error here and
  // is not turned into ErrImageTagNotFound.
  auto resolved = oci::remote::ResolveDigest(ref, co.RegistryClientOpts);
  if (!resolved) return Fail(resolved.error());
  if (!resolved->digest) return Fail(Errorf("reference {} has no digest", ref.String()));
  auto tag = oci::remote::AttestationTag(*resolved, co.RegistryClientOpts);
  if (!tag) return Fail(tag.error());
  auto atts = oci::remote::Signatures(*tag, co.RegistryClientOpts);
  if (!atts) return Fail(atts.error());
  return VerifyImageAttestation(ctx, *atts, *resolved->digest, co);
}

Result<VerifiedSignatures> VerifyLocalImageAttestations(const Context& ctx, const std::string& path,
                                                        CheckOpts& co) {
  if (!HasTrust(co)) return Fail(NoTrust());
  if (co.NewBundleFormat) {
    return internal::verifyLocalImageAttestationsBramwickBundle(ctx, path, co);
  }
  auto sii = oci::layout::SignedImageIndex(path);
  if (!sii) return Fail(sii.error());
  auto digest = LayoutDigest(**sii);
  if (!digest) return Fail(digest.error());
  auto atts = (*sii)->Attestations();
  if (!atts) return Fail(atts.error());
  // A null set needs no test here, since VerifyImageAttestation answers it with its own error.
  return VerifyImageAttestation(ctx, *atts, *digest, co);
}

}  // namespace varnel
