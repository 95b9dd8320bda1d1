/*
 * Builds a verifier from options and runs signed entities through it. Options are closures applied
 * later: NewVerifier runs its options on a VerifierConfig and validates the combination, and
 * PolicyBuilder runs the policy's on a PolicyConfig during Verify. Verify goes from log entries to
 * observer times, then to the certificate, the signature and last the identities. That order
 * matters, since log times count toward the timestamp thresholds and the resulting times are those
 * the certificate is checked at. The closing part maps results to and from JSON.
 */
#include "trust/pkg/verify/verifier.h"

#include <ctime>

#include <fmt/format.h>

#include "internal/base/rfc3339.h"
#include "internal/encoding/encoding.h"
#include "internal/json/record.h"
#include "trust/pkg/verify/entity_checks.h"
#include "trust/protos/protojson.h"

namespace varnel::verify {

namespace {

Error E(std::string text) { return Error::New(std::move(text)); }

// The range check runs when the option is applied, so WithSignedTimestamps(0) returns normally and
// NewVerifier reports the failure. A null `error` turns the check off. The closure keeps the
// pointer and not a copy of the text, so pass a string literal.
VerifierOption Threshold(int64_t threshold, const char* error,
                         std::function<void(VerifierConfig&)> set) {
  return [=](VerifierConfig& c) -> Status {
    if (error != nullptr && threshold < 1) return Fail(E(error));
    set(c);
    return {};
  };
}

// The first artifact option to run sets one of these flags, and a second one then fails here, so a
// policy can't hold two artifact inputs.
Status withVerifyAlreadyConfigured(const PolicyConfig& p) {
  if (p.verifyArtifacts || p.verifyArtifactDigests) {
    return Fail(
        E("only one invocation of WithArtifact/WithArtifacts/WithArtifactDigest/"
          "WithArtifactDigests is allowed"));
  }
  return {};
}

}  // namespace

VerifierOption WithSignedTimestamps(int64_t threshold) {
  return Threshold(threshold, "signed timestamp threshold must be at least 1",
                   [threshold](VerifierConfig& c) {
                     c.requireSignedTimestamps = true;
                     c.signedTimestampThreshold = threshold;
                   });
}
// Passes no error text, so a threshold of 0 is accepted. Log times are gathered just when
// WithTransparencyLog is given too; without it a threshold of 1 can't be met.
VerifierOption WithIntegratedTimestamps(int64_t threshold) {
  return Threshold(threshold, nullptr, [threshold](VerifierConfig& c) {
    c.requireIntegratedTimestamps = true;
    c.integratedTimeThreshold = threshold;
  });
}
VerifierOption WithObserverTimestamps(int64_t threshold) {
  return Threshold(threshold, "observer timestamp threshold must be at least 1",
                   [threshold](VerifierConfig& c) {
                     c.requireObserverTimestamps = true;
                     c.observerTimestampThreshold = threshold;
                   });
}
VerifierOption WithTransparencyLog(int64_t threshold) {
  return Threshold(threshold, "transparency log entry threshold must be at least 1",
                   [threshold](VerifierConfig& c) {
                     c.requireTlogEntries = true;
                     c.tlogEntriesThreshold = threshold;
                   });
}
VerifierOption WithSignedCertificateTimestamps(int64_t threshold) {
  return Threshold(threshold, "ctlog entry threshold must be at least 1",
                   [threshold](VerifierConfig& c) {
                     c.requireSCTs = true;
                     c.ctlogEntriesThreshold = threshold;
                   });
}
VerifierOption WithCurrentTime() {
  // The clock is read in VerifyObserverTimestamps, not here, so a long-lived verifier uses the
  // time of each Verify call.
  return [](VerifierConfig& c) -> Status {
    c.useCurrentTime = true;
    return {};
  };
}
VerifierOption WithNoObserverTimestamps() {
  return [](VerifierConfig& c) -> Status {
    c.allowNoTimestamp = true;
    return {};
  };
}

// Requires a decision about time: at least one time source or the explicit choice of none, but not
// both. Log and SCT options are not time sources, so WithTransparencyLog(1) alone fails the second
// check, and adding WithIntegratedTimestamps(1) makes it pass.
Status VerifierConfig::Validate() const {
  const bool any = requireObserverTimestamps || requireSignedTimestamps ||
                   requireIntegratedTimestamps || useCurrentTime;
  if (allowNoTimestamp && any) {
    return Fail(E("specify WithNoObserverTimestamps() without any other verifier options"));
  }
  if (!any && !allowNoTimestamp) {
    return Fail(
        E("when initializing a new Verifier, you must specify at least one of "
          "WithObserverTimestamps(), WithSignedTimestamps(), WithIntegratedTimestamps() "
          "or WithCurrentTime(), or exclusively specify WithNoObserverTimestamps()"));
  }
  return {};
}

// Options run in order on one config, so a repeated option keeps the last threshold. Validate runs
// after the loop because it judges combinations that a single option can't see.
Result<Verifier> NewVerifier(std::shared_ptr<const root::TrustedMaterial> tm,
                             std::vector<VerifierOption> options) {
  VerifierConfig config;
  for (const auto& option : options) {
    if (auto st = option(config); !st) {
      return Fail(Errorf("failed to configure verifier: {}", st.error()));
    }
  }
  if (auto st = config.Validate(); !st) return Fail(st.error());
  return Verifier(std::move(tm), config);
}

// Keeps the bare pointer, so the reader must outlive the Verify call that uses the policy.
// Verification reads it to the end, so it can't serve a second call without being rewound.
ArtifactPolicyOption WithArtifact(Reader* artifact) {
  return [artifact](PolicyConfig& p) -> Status {
    if (auto st = withVerifyAlreadyConfigured(p); !st) return st;
    if (p.ignoreArtifact) {
      return Fail(E("can't use WithArtifact while using WithoutArtifactUnsafe"));
    }
    p.verifyArtifacts = true;
    p.artifacts = {artifact};
    return {};
  };
}
ArtifactPolicyOption WithArtifactDigest(std::string algorithm, std::string digest) {
  return [=](PolicyConfig& p) -> Status {
    if (auto st = withVerifyAlreadyConfigured(p); !st) return st;
    if (p.ignoreArtifact) {
      return Fail(E("can't use WithArtifactDigest while using WithoutArtifactUnsafe"));
    }
    p.verifyArtifactDigests = true;
    p.artifactDigests = {{algorithm, digest}};
    return {};
  };
}
ArtifactPolicyOption WithoutArtifactUnsafe() {
  return [](PolicyConfig& p) -> Status {
    if (auto st = withVerifyAlreadyConfigured(p); !st) return st;
    p.ignoreArtifact = true;
    return {};
  };
}
PolicyOption WithCertificateIdentity(certificate::CertificateIdentity identity) {
  return [identity = std::move(identity)](PolicyConfig& p) -> Status {
    // Tested ahead of ignoreIdentities because WithKey sets both flags; the other order would
    // blame WithoutIdentitiesUnsafe.
    if (p.requireSigningKey) {
      return Fail(E("can't use WithCertificateIdentity while using WithKey"));
    }
    if (p.ignoreIdentities) {
      return Fail(E("can't use WithCertificateIdentity while using WithoutIdentitiesUnsafe"));
    }
    p.certificateIdentities.push_back(identity);
    return {};
  };
}
PolicyOption WithoutIdentitiesUnsafe() {
  return [](PolicyConfig& p) -> Status {
    if (!p.certificateIdentities.empty()) {
      return Fail(E("can't use WithoutIdentitiesUnsafe while specifying CertificateIdentities"));
    }
    p.ignoreIdentities = true;
    return {};
  };
}
PolicyOption WithKey() {
  return [](PolicyConfig& p) -> Status {
    if (!p.certificateIdentities.empty()) {
      return Fail(E("can't use WithKey while using WithCertificateIdentity"));
    }
    // A key has no certificate identity to match, and without this flag BuildConfig would refuse
    // the policy for naming none.
    p.ignoreIdentities = true;
    p.requireSigningKey = true;
    return {};
  };
}

// Starts from a fresh PolicyConfig, so a builder can be used for several calls. Identity options
// look at what earlier ones set, which catches WithKey combined with WithCertificateIdentity in
// either order.
Result<PolicyConfig> PolicyBuilder::BuildConfig() const {
  PolicyConfig p;
  if (!artifactPolicy) return Fail(E("an artifact policy is required"));
  if (auto st = artifactPolicy(p); !st) return Fail(st.error());
  for (const auto& option : policyOptions) {
    if (auto st = option(p); !st) return Fail(st.error());
  }
  // Without an identity nothing certificate-signed can pass: the caller
  // must name identities, or ask for a key or for any identity explicitly.
  if (!p.ignoreIdentities && p.certificateIdentities.empty()) {
    return Fail(E("can't verify identities without providing at least one identity"));
  }
  return p;
}

Result<std::vector<TimestampVerificationResult>> Verifier::VerifyTransparencyLogInclusion(
    const SignedEntity& entity) const {
  std::vector<TimestampVerificationResult> out;
  // The empty list means that no log time counts toward the thresholds in
  // VerifyObserverTimestamps.
  if (!config_.requireTlogEntries) return out;
  auto times =
      VerifyTlogEntry(entity, *trustedMaterial_, static_cast<int>(config_.tlogEntriesThreshold),
                      config_.requireIntegratedTimestamps || config_.requireObserverTimestamps);
  if (!times) return Fail(times.error());
  for (const auto& t : *times) out.push_back({"Tlog", t.URI, t.Time});
  return out;
}

// Gathers times from the configured sources into one list. Thresholds are checked separately, so a
// surplus under one option doesn't make up for a shortage under another.
Result<std::vector<TimestampVerificationResult>> Verifier::VerifyObserverTimestamps(
    const SignedEntity& entity, const std::vector<TimestampVerificationResult>& log_times) const {
  std::vector<TimestampVerificationResult> out;
  if (config_.requireSignedTimestamps) {
    auto ts = VerifySignedTimestampWithThreshold(
        entity, *trustedMaterial_, static_cast<int>(config_.signedTimestampThreshold));
    if (!ts) return Fail(ts.error());
    for (const auto& t : *ts) out.push_back({"TimestampAuthority", t.URI, t.Time});
  }
  if (config_.requireIntegratedTimestamps) {
    // The cast keeps the comparison signed. Without it a negative threshold, which
    // WithIntegratedTimestamps lets through, would turn into a huge unsigned number and count as
    // unmet.
    if (static_cast<int64_t>(log_times.size()) < config_.integratedTimeThreshold) {
      return Fail(Errorf("threshold not met for verified log entry integrated timestamps: {} < {}",
                         log_times.size(), config_.integratedTimeThreshold));
    }
    out.insert(out.end(), log_times.begin(), log_times.end());
  }
  if (config_.requireObserverTimestamps) {
    auto ts = VerifySignedTimestamp(entity, *trustedMaterial_);
    if (!ts) return Fail(Errorf("failed to verify signed timestamps: {}", ts.error()));
    // Both kinds share this threshold: for 2, one signed timestamp and one log time are enough,
    // while one alone gives 1 < 2 and fails.
    const int64_t count = static_cast<int64_t>(ts->verified.size() + log_times.size());
    if (count < config_.observerTimestampThreshold) {
      return Fail(Errorf(
          "threshold not met for verified signed & log entry integrated timestamps: {} < {}; "
          "error: {}",
          count, config_.observerTimestampThreshold, Error::Join(ts->errors)));
    }
    out.insert(out.end(), log_times.begin(), log_times.end());
    for (const auto& t : ts->verified) out.push_back({"TimestampAuthority", t.URI, t.Time});
  }
  if (config_.useCurrentTime) {
    out.push_back({"CurrentTime", "", std::chrono::system_clock::now()});
  }
  // Catches a threshold met with nothing: an integrated threshold of 0 with no log times passes
  // above, since 0 < 0 is false, and leaves the list empty.
  if (out.empty() && !config_.allowNoTimestamp) {
    return Fail(E("no valid observer timestamps found"));
  }
  return out;
}

Result<VerificationResult> Verifier::Verify(const SignedEntity& entity,
                                            const PolicyBuilder& pb) const {
  auto policy = pb.BuildConfig();
  if (!policy) return Fail(Errorf("failed to build policy: {}", policy.error()));
  auto log_times = VerifyTransparencyLogInclusion(entity);
  if (!log_times) return Fail(Errorf("failed to verify log inclusion: {}", log_times.error()));
  auto timestamps = VerifyObserverTimestamps(entity, *log_times);
  if (!timestamps) return Fail(Errorf("failed to verify timestamps: {}", timestamps.error()));
  auto vc = entity.VerificationContent();
  if (!vc) return Fail(Errorf("failed to fetch verification content: {}", vc.error()));

  std::optional<certificate::Summary> summary;
  const std::optional<Certificate> cert = (*vc)->Certificate();
  if (cert) {
    if (policy->requireSigningKey) return Fail(E("expected key signature, not certificate"));
    // A certificate is checked at the observed times; with none, the loop below would not run and
    // its chain would go unverified.
    if (config_.allowNoTimestamp) return Fail(E("must provide timestamp to verify certificate"));
    auto s = certificate::SummarizeCertificate(*cert);
    if (!s) return Fail(Errorf("failed to summarize certificate: {}", s.error()));
    summary = std::move(*s);
    // OpenSSL keeps no list of unhandled critical extensions, so a critical
    // subject alternative name needs no clearing here.
    std::vector<std::vector<Certificate>> chains;
    // The certificate must verify at each of these times, so one outside its validity fails the
    // entity even if others fit. `chains` ends up holding the result for the last time, which the
    // SCT check uses.
    for (const auto& ts : *timestamps) {
      auto verified = VerifyLeafCertificate(ts.Timestamp, *cert, *trustedMaterial_);
      if (!verified) return Fail(Errorf("failed to verify leaf certificate: {}", verified.error()));
      chains = std::move(*verified);
    }
    if (config_.requireSCTs) {
      if (auto st = VerifySignedCertificateTimestamp(
              chains, static_cast<int>(config_.ctlogEntriesThreshold), *trustedMaterial_);
          !st) {
        return Fail(Errorf("failed to verify signed certificate timestamp: {}", st.error()));
      }
    }
  }
  // The SCT check sits inside the certificate branch, so without this test a key-signed entity
  // would skip a requirement the verifier was configured with.
  if (config_.requireSCTs && (*vc)->PublicKey() != nullptr) {
    return Fail(
        E("SCTs required but bundle is signed with a public key, which cannot contain SCTs"));
  }
  auto sig = entity.SignatureContent();
  if (!sig) return Fail(Errorf("failed to fetch signature content: {}", sig.error()));
  auto version = entity.Version();
  if (!version) return Fail(Errorf("failed to fetch entity version: {}", version.error()));
  // These versions, with or without the leading "v", get compatibility mode, where a P-384
  // certificate's message signature may also be tried with SHA-256.
  const bool compat = *version == "v0.1" || *version == "v0.2" || *version == "v0.3" ||
                      *version == "0.1" || *version == "0.2" || *version == "0.3";
  auto verifier = getSignatureVerifier(**sig, **vc, *trustedMaterial_, compat);
  if (!verifier) return Fail(Errorf("failed to get signature verifier: {}", verifier.error()));
  Status verified;
  // The artifact options above set one of these flags; the last branch fails a policy that set
  // none, instead of letting it through without a signature check.
  if (policy->ignoreArtifact) {
    verified = verifySignatureWithVerifier(**verifier, **sig);
  } else if (policy->verifyArtifacts) {
    verified = verifySignatureWithVerifierAndArtifacts(**verifier, **sig, policy->artifacts);
  } else if (policy->verifyArtifactDigests) {
    verified =
        verifySignatureWithVerifierAndArtifactDigests(**verifier, **sig, policy->artifactDigests);
  } else {
    verified = Fail(E("no artifact or artifact digest provided"));
  }
  if (!verified) return Fail(Errorf("failed to verify signature: {}", verified.error()));

  VerificationResult result;
  result.MediaType = kVerificationResultMediaType;
  result.Signature.emplace();
  if (summary) {
    result.Signature->Certificate = *summary;
  } else if (const auto* pk = (*vc)->PublicKey()) {
    result.Signature->PublicKeyID = pk->Hint();
  }
  // Read after the signature check, so the statement in the result comes from an envelope that has
  // verified.
  if (const auto* env = (*sig)->EnvelopeContent()) {
    auto statement = env->Statement();
    if (!statement)
      return Fail(Errorf("failed to fetch envelope statement: {}", statement.error()));
    result.Statement = std::move(*statement);
  }
  result.VerifiedTimestamps = std::move(*timestamps);
  // With identities required, a key-signed entity has no summary and fails here even though its
  // signature has verified.
  if (!policy->ignoreIdentities) {
    if (!summary) {
      return Fail(
          E("can't verify certificate identities: entity was not signed with a certificate"));
    }
    if (policy->certificateIdentities.empty()) {
      return Fail(E("can't verify certificate identities: no identities provided"));
    }
    auto id = certificate::Verify(policy->certificateIdentities, *summary);
    if (!id) return Fail(Errorf("failed to verify certificate identity: {}", id.error()));
    result.VerifiedIdentity = std::move(*id);
  }
  return result;
}

// Found by argument-dependent lookup, so outside the unnamed namespace.
const JsonRecord<TimestampVerificationResult>& JsonRecordOf(const TimestampVerificationResult*) {
  using T = TimestampVerificationResult;
  // Built on the first call and shared by later ones. The pointer argument just selects the
  // overload by its type and is not read.
  static const JsonRecord<T> record(JsonLookup::kFolded, JsonField("type", &T::Type),
                                    JsonField("uri", &T::URI),
                                    JsonField("timestamp", &T::Timestamp));
  return record;
}

const JsonRecord<SignatureVerificationResult>& JsonRecordOf(const SignatureVerificationResult*) {
  using S = SignatureVerificationResult;
  static const JsonRecord<S> record(
      JsonLookup::kFolded, JsonBase64Field("publicKeyId", &S::PublicKeyID, JsonWrite::kOmitEmpty),
      JsonField("certificate", &S::Certificate, JsonWrite::kOmitEmpty));
  return record;
}

// Everything but the statement, which the protobuf mapping reads and writes.
const JsonRecord<VerificationResult>& JsonRecordOf(const VerificationResult*) {
  using V = VerificationResult;
  static const JsonRecord<V> record(
      JsonLookup::kFolded, JsonField("mediaType", &V::MediaType),
      JsonField("signature", &V::Signature, JsonWrite::kOmitEmpty),
      JsonField("verifiedTimestamps", &V::VerifiedTimestamps),
      JsonField("verifiedIdentity", &V::VerifiedIdentity, JsonWrite::kOmitEmpty));
  return record;
}

namespace {
constexpr std::string_view kResultMembers[] = {"mediaType", "signature", "verifiedTimestamps",
                                               "verifiedIdentity", "statement"};
}  // namespace

// Converts the statement first, so a failure returns before anything is written. It is already
// JSON text by then and goes in unchanged as the last member; an unset statement leaves the key
// out.
Result<std::string> VerificationResult::MarshalJSON() const {
  std::string statement;
  if (Statement) {
    auto text = ProtoToJson(*Statement);
    if (!text) return Fail(text.error());
    statement = std::move(*text);
  }
  JsonWriter w;
  w.BeginObject();
  JsonRecordOf(this).WriteMembers(*this, w);
  if (!statement.empty()) {
    w.Key("statement");
    w.Raw(statement);
  }
  w.EndObject();
  return w.Take();
}

// Fills a separate result and moves it into place at the end, so input that fails to parse or
// convert leaves this object as it was. A null statement is treated like a missing one.
Status VerificationResult::UnmarshalJSON(std::string_view data) {
  auto doc = ParseJson(data);
  if (!doc) return Fail(doc.error());
  VerificationResult out;
  if (auto st = JsonRecordOf(this).Read(*doc, out); !st) return st;
  if (const JsonValue* s = doc->FindField("statement", kResultMembers); s && !s->is_null()) {
    intoto::Statement statement;
    if (auto st = ProtoFromJsonValue(*s, &statement); !st) return st;
    out.Statement = std::move(statement);
  }
  *this = std::move(out);
  return {};
}

}  // namespace varnel::verify
