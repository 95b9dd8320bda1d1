#include "trust/pkg/verify/entity_checks.h"

#include <openssl/ct.h>
#include <openssl/x509.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/openssl/owned.h"
#include "internal/url/url.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "trust/pkg/tlog/check.h"

namespace varnel::verify {

namespace {

Result<std::shared_ptr<signature::Verifier>> getVerifier(const signature::PublicKey& key,
                                                         signature::Hash hash) {
  return signature::LoadVerifierWithOpts(key, {signature::WithHash(hash)});
}

// A first-generation checkpoint's first line is "<origin> - <tree id>".
bool FirstGenerationCheckpoint(std::string_view text) {
  size_t pieces = 1;
  for (char c : text) pieces += c == '\n';
  if (pieces < 4) return false;
  std::string_view first = text.substr(0, text.find('\n'));
  size_t digits = first.size();
  while (digits > 0 && first[digits - 1] >= '0' && first[digits - 1] <= '9') --digits;
  if (digits == first.size()) return false;
  return first.substr(0, digits).ends_with(" - ");
}

}  // namespace

Result<std::vector<root::Timestamp>> VerifyTlogEntry(const SignedEntity& entity,
                                                     const root::TrustedMaterial& tm, int threshold,
                                                     bool trust_integrated_time) {
  auto entries = entity.TlogEntries();
  if (!entries) return Fail(entries.error());
  if (entries->size() > kMaxAllowedTlogEntries) {
    return Fail(Errorf("too many tlog entries: {} > {}", entries->size(), kMaxAllowedTlogEntries));
  }
  for (size_t i = 0; i < entries->size(); ++i) {
    for (size_t j = i + 1; j < entries->size(); ++j) {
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
  const root::TransparencyLogMap& log_map = logs ? *logs : kNoLogs;
  std::vector<root::Timestamp> times;
  int verified = 0;
  for (const auto& entry : *entries) {
    if (auto st = tlog::ValidateEntry(entry); !st) return Fail(st.error());
    auto log = log_map.find(HexEncode(entry.LogKeyID()));
    if (log == log_map.end()) continue;
    if (!entry.HasInclusionPromise() && !entry.HasInclusionProof()) {
      return Fail(Error::New("entry must contain an inclusion proof and/or promise"));
    }
    if (entry.HasInclusionPromise()) {
      if (!tlog::VerifySET(entry, log_map)) continue;
      if (trust_integrated_time) times.push_back({entry.IntegratedTime(), log->second.BaseURL});
    }
    if (entry.HasInclusionProof()) {
      auto verifier = getVerifier(log->second.PublicKey, log->second.SignatureHashFunc);
      if (!verifier) return Fail(verifier.error());
      const std::string& checkpoint =
          entry.TransparencyLogEntry().inclusion_proof().checkpoint().envelope();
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
    if (entry.Signature() != entity_signature) {
      return Fail(Error::New("transparency log signature does not match"));
    }
    if (!(*vc)->CompareKey(entry.PublicKey(), tm)) {
      return Fail(Error::New("transparency log certificate does not match"));
    }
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
  if (static_cast<int>(r->verified.size()) < threshold) {
    return Fail(Errorf("threshold not met for verified signed timestamps: {} < {}; error: {}",
                       r->verified.size(), threshold, Error::Join(r->errors)));
  }
  return r->verified;
}

namespace {

using SctListPtr = std::unique_ptr<STACK_OF(SCT), void (*)(STACK_OF(SCT)*)>;

void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The RFC 6962 digitally-signed data of an SCT embedded in `leaf`: the
// precertificate form (the leaf's TBS without its SCT list) under the
// issuer's key hash.
Result<std::string> SignedData(const SCT* sct, X509* leaf, X509* issuer) {
  openssl::X509Ptr pre(X509_dup(leaf));
  if (!pre) return Fail(Error::New("copying certificate"));
  int at = X509_get_ext_by_NID(pre.get(), NID_ct_precert_scts, -1);
  if (at >= 0) X509_EXTENSION_free(X509_delete_ext(pre.get(), at));
  unsigned char* tbs = nullptr;
  int tbs_len = i2d_re_X509_tbs(pre.get(), &tbs);
  if (tbs_len <= 0) return Fail(Error::New("encoding precertificate"));
  std::string tbs_der(reinterpret_cast<char*>(tbs), tbs_len);
  OPENSSL_free(tbs);
  unsigned char* spki = nullptr;
  int spki_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer), &spki);
  if (spki_len <= 0) return Fail(Error::New("encoding issuer key"));
  std::string issuer_key_hash = signature::Digest(
      signature::Hash::kSHA256, std::string_view(reinterpret_cast<char*>(spki), spki_len));
  OPENSSL_free(spki);

  unsigned char* ext = nullptr;
  size_t ext_len = SCT_get0_extensions(sct, &ext);
  std::string out;
  Put(out, 0, 1);  // v1
  Put(out, 0, 1);  // certificate_timestamp
  Put(out, SCT_get_timestamp(sct), 8);
  Put(out, 1, 2);  // precert_entry
  out += issuer_key_hash;
  Put(out, tbs_der.size(), 3);
  out += tbs_der;
  Put(out, ext_len, 2);
  out.append(reinterpret_cast<char*>(ext), ext_len);
  return out;
}

}  // namespace

Status VerifySignedCertificateTimestamp(const std::vector<std::vector<Certificate>>& chains,
                                        int threshold, const root::TrustedMaterial& tm) {
  if (chains.empty() || chains.front().empty() || chains.front().front().empty()) {
    return Fail(Error::New("no chains provided"));
  }
  X509* leaf = chains.front().front().native();
  auto ct_logs = tm.CTLogs();
  SctListPtr scts(
      static_cast<STACK_OF(SCT)*>(X509_get_ext_d2i(leaf, NID_ct_precert_scts, nullptr, nullptr)),
      SCT_LIST_free);
  int verified = 0;
  for (int i = 0; scts && ct_logs && i < sk_SCT_num(scts.get()); ++i) {
    const SCT* sct = sk_SCT_value(scts.get(), i);
    unsigned char* id = nullptr;
    size_t id_len = SCT_get0_log_id(sct, &id);
    auto log = ct_logs->find(HexEncode(std::string_view(reinterpret_cast<char*>(id), id_len)));
    if (log == ct_logs->end()) continue;
    const TimePoint when{std::chrono::milliseconds(SCT_get_timestamp(sct))};
    if (log->second.ValidityPeriodStart && when < *log->second.ValidityPeriodStart) continue;
    if (log->second.ValidityPeriodEnd && when > *log->second.ValidityPeriodEnd) continue;
    auto verifier = getVerifier(log->second.PublicKey, signature::Hash::kSHA256);
    if (!verifier) continue;
    unsigned char* sig = nullptr;
    size_t sig_len = SCT_get0_signature(sct, &sig);
    const std::string signature(reinterpret_cast<char*>(sig), sig_len);
    // One SCT counts once, whichever chain it verifies under.
    for (const auto& chain : chains) {
      if (chain.size() < 2 || chain[1].empty()) continue;
      auto data = SignedData(sct, leaf, chain[1].native());
      if (!data) continue;
      StringReader s(signature), m(*data);
      if ((*verifier)->VerifySignature(&s, &m)) {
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
