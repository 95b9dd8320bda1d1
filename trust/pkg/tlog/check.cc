/*
 * Turns a parsed entry into the inputs the log libraries expect and leaves the cryptography to
 * them. First-generation checks go through AnonOf, which rebuilds the REST answer's model, or
 * through a SET payload; the tile-based check passes the bundle's message on directly. The proof
 * check and the SET check do not call each other, so a caller that wants both must run both.
 */
#include "trust/pkg/tlog/check.h"

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"
#include "tlog/pkg/verify/verify.h"
#include "tlog2/pkg/verify/verify.h"

namespace varnel::tlog {

namespace {

// When the message has no inclusion proof, protobuf hands back an empty default, so the model
// would still get a proof, with an empty root and checkpoint. Callers must check HasInclusionProof
// first.
models::LogEntryAnon AnonOf(const Entry& entry) {
  const auto& tle = entry.TransparencyLogEntry();
  const auto& proof = tle.inclusion_proof();
  models::LogEntryAnon anon;
  anon.Body = JsonValue::String(entry.Body());
  anon.IntegratedTime = tle.integrated_time();
  anon.LogID = entry.LogKeyID();
  // This is the proof's own index, whereas VerifySET takes the index from the entry message; the
  // two are separate fields and may differ.
  anon.LogIndex = proof.log_index();
  models::InclusionProof p;
  std::vector<std::string> hashes;
  hashes.reserve(proof.hashes_size());
  for (const auto& h : proof.hashes()) hashes.push_back(HexEncode(h));
  p.Hashes = std::move(hashes);
  p.RootHash = HexEncode(proof.root_hash());
  p.LogIndex = proof.log_index();
  p.TreeSize = proof.tree_size();
  p.Checkpoint = proof.checkpoint().envelope();
  anon.Verification.emplace();
  anon.Verification->InclusionProof = std::move(p);
  if (entry.SignedEntryTimestamp()) {
    anon.Verification->SignedEntryTimestamp = JsonBytes(*entry.SignedEntryTimestamp());
  }
  return anon;
}

}  // namespace

Status VerifyInclusion(const Entry& entry, const signature::Verifier& verifier) {
  const models::LogEntryAnon anon = AnonOf(entry);
  // Inclusion alone ties the body to a root that the bundle itself supplies. The checkpoint
  // signature ties that root to the log's key, so both must pass.
  if (auto st = verify::VerifyInclusion(Context::Background(), anon); !st) return st;
  return verify::VerifyCheckpointSignature(anon, verifier);
}

Status VerifyCheckpointAndInclusion(const Entry& entry,
                                    std::shared_ptr<const signature::Verifier> verifier,
                                    std::string_view origin) {
  auto note_verifier = tlog2::verify::NewNoteVerifier(origin, std::move(verifier));
  if (!note_verifier) return Fail(Errorf("loading note verifier: {}", note_verifier.error()));
  if (auto st = tlog2::verify::VerifyLogEntry(entry.TransparencyLogEntry(), **note_verifier); !st) {
    return Fail(Errorf("verifying log entry: {}", st.error()));
  }
  return {};
}

Status VerifySET(const Entry& entry, const root::TransparencyLogMap& logs) {
  if (entry.PeltoV1Entry() == nullptr) {
    return Fail(Error::New("can only verify SET for Pelto v1 entry"));
  }
  const auto& tle = entry.TransparencyLogEntry();
  verify::SETPayload payload{.Body = entry.Body(),
                             .IntegratedTime = tle.integrated_time(),
                             .LogIndex = tle.log_index(),
                             .LogID = HexEncode(entry.LogKeyID())};
  auto log = logs.find(payload.LogID);
  if (log == logs.end()) return Fail(Error::New("pelto log public key not found for payload"));
  if (!log->second.ValidityPeriodStart) {
    return Fail(Error::New("pelto validity period start time not set"));
  }
  const TimePoint integrated = entry.IntegratedTime();
  // Both ends are inclusive: with a period of 100 to 200 seconds, 100 and 200 pass while 99 and
  // 201 fail. Without an end the period stays open.
  if (*log->second.ValidityPeriodStart > integrated ||
      (log->second.ValidityPeriodEnd && *log->second.ValidityPeriodEnd < integrated)) {
    return Fail(Error::New("pelto log public key not valid at payload integrated time"));
  }
  // An entry without a SET has nothing to verify against: the signature
  // check below refuses the empty signature.
  return verify::VerifySET(payload, entry.SignedEntryTimestamp().value_or(""),
                           log->second.PublicKey);
}

}  // namespace varnel::tlog
