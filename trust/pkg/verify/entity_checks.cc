/*
 * Checks the evidence around a signature against trusted material: transparency log entries,
 * signed timestamps, and the certificate timestamps (SCTs) embedded in a leaf certificate. Each
 * check counts what it could verify and compares the count with a threshold given by the caller.
 * Evidence from an unknown log is skipped and simply does not count, while a log entry from a
 * known log that contradicts the entity fails the whole call. Log entries and signed timestamps
 * also yield times for the caller to use; the functions keep no state between calls.
 */
#include "trust/pkg/verify/entity_checks.h"

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/url/url.h"
#include "signing/pkg/ctutil/ctutil.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "trust/pkg/tlog/check.h"

namespace varnel::verify {

namespace {

// The hash comes from the caller because a log's key alone does not settle it: log entries use the
// hash recorded for the log, SCTs use SHA-256.
Result<std::shared_ptr<signature::Verifier>> getVerifier(const signature::PublicKey& key,
                                                         signature::Hash hash) {
  return signature::LoadVerifierWithOpts(key, {signature::WithHash(hash)});
}

// A first-generation checkpoint's first line is "<origin> - <tree id>".
bool FirstGenerationCheckpoint(std::string_view text) {
  // Counts pieces as a split on newlines would, so at least three newlines are needed: "log -
  // 42\n5\nabc\n" gives 4 pieces.
  size_t pieces = 1;
  for (char c : text) pieces += c == '\n';
  if (pieces < 4) return false;
  std::string_view first = text.substr(0, text.find('\n'));
  // Walks back over trailing digits. For "log - 42" it goes from 8 to 6 and the rest, "log - ",
  // ends with the separator. A line without a trailing number is rejected, and so is "log2", whose
  // rest is "log".
  size_t digits = first.size();
  while (digits > 0 && first[digits - 1] >= '0' && first[digits - 1] <= '9') --digits;
  if (digits == first.size()) return false;
  return first.substr(0, digits).ends_with(" - ");
}

}  // namespace

// Succeeds when at least `threshold` entries verify. The returned times can be fewer than the
// verified entries, or none, because only an entry with a verified inclusion promise adds one, and
// only when `trust_integrated_time` is set.
Result<std::vector<root::Timestamp>> VerifyTlogEntry(const SignedEntity& entity,
                                                     const root::TrustedMaterial& tm, int threshold,
                                                     bool trust_integrated_time) {
  auto entries = entity.TlogEntries();
  if (!entries) return Fail(entries.error());
  // Comes first because the duplicate search below compares every pair of entries.
  if (entries->size() > kMaxAllowedTlogEntries) {
    return Fail(Errorf("too many tlog entries: {} > {}", entries->size(), kMaxAllowedTlogEntries));
  }
  for (size_t i = 0; i < entries->size(); ++i) {
    for (size_t j = i + 1; j < entries->size(); ++j) {
      // One entry repeated would otherwise count several times towards the threshold. The same
      // index in two different logs is no duplicate.
      if ((*entries)[i].LogKeyID() == (*entries)[j].LogKeyID() &&
          (*entries)[i].LogIndex() == (*entries)[j].LogIndex()) {
        return Fail(Error::New("duplicate tlog entries found"));
      }
    }
  }
  auto sig_content = entity.SignatureContent();
  if (!sig_content) return Fail(sig_content.error());
  const std::string entity_signature = (*sig_content)->Signature();
  auto vc = entity.VerificationContent();
  if (!vc) return Fail(vc.error());

  auto logs = tm.PeltoLogs();
  static const root::TransparencyLogMap kNoLogs;
  // Missing log information acts like an empty map: each well-formed entry is skipped, and the
  // threshold decides.
  const root::TransparencyLogMap& log_map = logs ? *logs : kNoLogs;
  std::vector<root::Timestamp> times;
  int verified = 0;
  for (const auto& entry : *entries) {
    // Runs before the log lookup, so a malformed entry fails the call even when its log is
    // unknown.
    if (auto st = tlog::ValidateEntry(entry); !st) return Fail(st.error());
    auto log = log_map.find(HexEncode(entry.LogKeyID()));
    if (log == log_map.end()) continue;
    if (!entry.HasInclusionPromise() && !entry.HasInclusionProof()) {
      return Fail(Error::New("entry must contain an inclusion proof and/or promise"));
    }
    if (entry.HasInclusionPromise()) {
      // A promise that does not verify skips the entry, including any inclusion proof it carries,
      // instead of failing the call.
      if (!tlog::VerifySET(entry, log_map)) continue;
      // No later step skips this entry: it either passes the remaining checks or fails the whole
      // call, so this time is never returned for an entry that did not count.
      if (trust_integrated_time) times.push_back({entry.IntegratedTime(), log->second.BaseURL});
    }
    if (entry.HasInclusionProof()) {
      auto verifier = getVerifier(log->second.PublicKey, log->second.SignatureHashFunc);
      if (!verifier) return Fail(verifier.error());
      const std::string& checkpoint =
          entry.TransparencyLogEntry().inclusion_proof().checkpoint().envelope();
      // The checkpoint format selects the check. The older form needs just the log's key; the
      // other is also checked against the host name from the log's base URL, which is why an empty
      // URL is an error there.
      if (FirstGenerationCheckpoint(checkpoint)) {
        if (auto st = tlog::VerifyInclusion(entry, **verifier); !st) return Fail(st.error());
      } else {
        if (log->second.BaseURL.empty()) {
          return Fail(Error::New(
              "cannot verify Pelto v2 entry without baseUrl in transparency log's trusted root"));
        }
        auto url = ParseUrl(log->second.BaseURL);
        if (!url) return Fail(url.error());
        if (auto st = tlog::VerifyCheckpointAndInclusion(entry, *verifier, url->Hostname()); !st) {
          return Fail(st.error());
        }
      }
    }
    // Up to here the entry is only shown to be in the log. This and the key comparison tie it to
    // the entity at hand; without them a genuine entry for another signature would count.
    if (entry.Signature() != entity_signature) {
      return Fail(Error::New("transparency log signature does not match"));
    }
    if (!(*vc)->CompareKey(entry.PublicKey(), tm)) {
      return Fail(Error::New("transparency log certificate does not match"));
    }
    // An integrated time of 0 means there is no time to compare, so the validity check is left out
    // for it.
    if (entry.TransparencyLogEntry().integrated_time() != 0 &&
        !(*vc)->ValidAtTime(entry.IntegratedTime(), tm)) {
      return Fail(Error::New("integrated time outside certificate validity"));
    }
    ++verified;
  }
  if (verified < threshold) {
    return Fail(Errorf("not enough verified log entries from transparency log: {} < {}", verified,
                       threshold));
  }
  return times;
}

// A timestamp that does not verify is recorded in `errors` and does not fail the call. Failure is
// kept for unreadable content or too many timestamps, so callers must look at how many were
// verified.
Result<SignedTimestampResults> VerifySignedTimestamp(const SignedEntity& entity,
                                                     const root::TrustedMaterial& tm) {
  auto timestamps = entity.Timestamps();
  if (!timestamps) return Fail(timestamps.error());
  if (timestamps->size() > kMaxAllowedTimestamps) {
    return Fail(
        Errorf("too many signed timestamps: {} > {}", timestamps->size(), kMaxAllowedTimestamps));
  }
  auto sig_content = entity.SignatureContent();
  if (!sig_content) return Fail(sig_content.error());
  const std::string signature = (*sig_content)->Signature();
  auto authorities = tm.TimestampingAuthorities();
  SignedTimestampResults out;
  for (const auto& ts : *timestamps) {
    std::vector<Error> failures;
    std::optional<root::Timestamp> verified;
    if (authorities) {
      for (const auto& tsa : *authorities) {
        // The first authority that accepts the timestamp wins, and refusals gathered before it are
        // dropped. They are reported only when no authority accepts.
        auto r = tsa->Verify(ts, signature);
        if (r) {
          verified = *r;
          break;
        }
        failures.push_back(r.error());
      }
    }
    if (!verified) {
      out.errors.push_back(
          Errorf("unable to verify signed timestamps: {}", Error::Join(std::move(failures))));
      continue;
    }
    bool duplicate = false;
    // Each authority counts once, by URI, and its first timestamp is kept. Two timestamps from A
    // and one from B give two verified results and one error.
    for (const auto& earlier : out.verified) duplicate = duplicate || earlier.URI == verified->URI;
    if (duplicate) {
      out.errors.push_back(
          Errorf("duplicate timestamps from the same authority, ignoring {}", verified->URI));
      continue;
    }
    out.verified.push_back(*verified);
  }
  return out;
}

Result<std::vector<root::Timestamp>> VerifySignedTimestampWithThreshold(
    const SignedEntity& entity, const root::TrustedMaterial& tm, int threshold) {
  auto r = VerifySignedTimestamp(entity, tm);
  if (!r) return Fail(r.error());
  // The cast keeps the comparison signed; against an unsigned size a negative threshold would turn
  // into a huge number. Once the threshold is met, the collected errors are dropped.
  if (static_cast<int>(r->verified.size()) < threshold) {
    return Fail(Errorf("threshold not met for verified signed timestamps: {} < {}; error: {}",
                       r->verified.size(), threshold, Error::Join(r->errors)));
  }
  return r->verified;
}

Status VerifySignedCertificateTimestamp(const std::vector<std::vector<Certificate>>& chains,
                                        int threshold, const root::TrustedMaterial& tm) {
  if (chains.empty() || chains.front().empty() || chains.front().front().empty()) {
    return Fail(Error::New("no chains provided"));
  }
  // The leaf is taken from the first chain and paired with the issuer of every chain below, so all
  // chains are expected to start with the same certificate.
  const Certificate& leaf = chains.front().front();
  auto ct_logs = tm.CTLogs();
  // A malformed SCT list counts as no SCTs: the threshold says why.
  auto scts = ctutil::EmbeddedSCTs(leaf);
  int verified = 0;
  // Without readable SCTs or known logs the loop does not run and the count stays 0, which passes
  // only for a threshold of 0 or less.
  for (size_t i = 0; scts && ct_logs && i < scts->size(); ++i) {
    const ctutil::SignedCertificateTimestamp& sct = (*scts)[i];
    auto log = ct_logs->find(HexEncode(sct.LogID));
    if (log == ct_logs->end()) continue;
    const TimePoint when{std::chrono::milliseconds(sct.Timestamp)};
    // Both ends of the log's validity period are inclusive, and an end that is not set leaves that
    // side open.
    if (log->second.ValidityPeriodStart && when < *log->second.ValidityPeriodStart) continue;
    if (log->second.ValidityPeriodEnd && when > *log->second.ValidityPeriodEnd) continue;
    auto verifier = getVerifier(log->second.PublicKey, signature::Hash::kSHA256);
    if (!verifier) continue;
    // One SCT counts once, whichever chain it verifies under.
    for (const auto& chain : chains) {
      // An embedded SCT is signed over data that includes the issuer's key, so a chain without a
      // second certificate cannot be used to check it.
      if (chain.size() < 2 || chain[1].empty()) continue;
      if (ctutil::VerifySCTWithVerifier(verifier->get(), {leaf, chain[1]}, sct, true)) {
        ++verified;
        break;
      }
    }
  }
  if (verified < threshold) {
    return Fail(Errorf("only able to verify {} SCT entries; unable to meet threshold of {}",
                       verified, threshold));
  }
  return {};
}

}  // namespace varnel::verify
