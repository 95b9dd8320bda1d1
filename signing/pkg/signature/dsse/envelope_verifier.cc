/*
 * Checks an envelope's signatures against a fixed key list and succeeds when the number of
 * accepting keys reaches the threshold. New rejects null keys and impossible thresholds, so Verify
 * can dereference every key without a check. Verify rebuilds the signed bytes once, then tries
 * each signature against the keys not yet accepted, collecting failures for the final error.
 */
#include "signing/pkg/signature/dsse/envelope_verifier.h"

namespace varnel::dsse {

Result<EnvelopeVerifier> EnvelopeVerifier::New(int threshold,
                                               std::vector<std::shared_ptr<const Verifier>> keys) {
  if (threshold < 1 || static_cast<size_t>(threshold) > keys.size()) {
    return Fail(Error::New("invalid threshold"));
  }
  for (const auto& k : keys) {
    if (k == nullptr) return Fail(Error::New("invalid threshold"));
  }
  return EnvelopeVerifier(threshold, std::move(keys));
}

Status EnvelopeVerifier::Verify(const Context& ctx, const Envelope& envelope) const {
  if (envelope.Signatures.empty()) return Fail(Error::New("no signatures found"));
  auto payload = envelope.DecodeB64Payload();
  if (!payload) return Fail(payload.error());
  const std::string pae = PAE(envelope.PayloadType, *payload);

  std::vector<bool> accepted(keys_.size(), false);
  int count = 0;
  std::vector<Error> failures;
  for (const auto& s : envelope.Signatures) {
    auto sig = DecodeB64(s.Sig);
    // An undecodable signature is recorded and skipped, so the remaining ones can still reach the
    // threshold.
    if (!sig) {
      failures.push_back(sig.error());
      continue;
    }
    for (size_t i = 0; i < keys_.size(); ++i) {
      // A key counts once, however many signatures it made.
      if (accepted[i]) continue;
      auto key_id = keys_[i]->KeyID();
      if (key_id && !key_id->empty() && !s.KeyID.empty() && *key_id != s.KeyID) continue;
      auto ok = keys_[i]->Verify(ctx, pae, *sig);
      if (!ok) {
        failures.push_back(ok.error());
        continue;
      }
      accepted[i] = true;
      ++count;
      // One signature counts for at most one key: with threshold 2, a single signature that fits
      // two keys gives count 1.
      break;
    }
  }
  if (count >= threshold_) return {};
  std::vector<Error> all;
  all.push_back(Errorf("accepted signatures do not match threshold, Found: {}, Expected: {}",
                       count, threshold_));
  for (auto& f : failures) all.push_back(std::move(f));
  return Fail(Error::Join(std::move(all)));
}

}  // namespace varnel::dsse
