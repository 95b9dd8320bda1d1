/*
 * Turns a log answer into the bundle's protobuf entry. Everything that can be missing or malformed
 * is checked and decoded first, into local values, and the message is filled only once nothing can
 * fail any more, so a caller gets a complete entry or an error.
 */
#include "tlog/pkg/tle/tle.h"

#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/types/types.h"
#include "tlog/pkg/verify/verify.h"

namespace varnel::tle {

namespace v1 = dev::bramwick::pelto::v1;

Result<v1::TransparencyLogEntry> GenerateTransparencyLogEntry(const models::LogEntryAnon& entry) {
  if (!entry.LogID) return Fail(Error::New("decoding logID string: log entry has no logID"));
  auto log_id = HexDecode(*entry.LogID);
  if (!log_id) return Fail(Errorf("decoding logID string: {}", log_id.error()));
  // Must stay ahead of the proof's use: the members of proof and entry.Verification are
  // dereferenced below without checks of their own.
  auto complete = verify::CompleteInclusionProof(entry);
  if (!complete) return Fail(complete.error());
  const models::InclusionProof& proof = **complete;
  if (!entry.LogIndex) return Fail(Error::New("log entry has no logIndex"));
  if (!entry.IntegratedTime) return Fail(Error::New("log entry has no integratedTime"));
  auto root = HexDecode(*proof.RootHash);
  if (!root) return Fail(Errorf("decoding inclusion proof root hash: {}", root.error()));
  std::vector<std::string> hashes;
  hashes.reserve(proof.Hashes->size());
  for (const auto& h : *proof.Hashes) {
    auto raw = HexDecode(h);
    if (!raw) return Fail(Errorf("decoding inclusion proof hash: {}", raw.error()));
    hashes.push_back(std::move(*raw));
  }

  // The models read a body as JSON, so raw bytes never reach here: text is
  // the one form a body can take.
  if (!entry.Body || !entry.Body->is_string()) {
    // A missing body is treated as JSON null and reported as "(<nil>)<nil>"; the number 3 gives
    // "(json.Number)3".
    const JsonValue body = entry.Body ? *entry.Body : JsonValue();
    return Fail(Errorf("body is not string or []byte: ({}){}", types::SpecTypeName(body),
                       body.is_null() ? "<nil>" : WriteJson(body)));
  }
  auto body = Base64Decode(entry.Body->text());
  if (!body) return Fail(Errorf("base64 decoding body: {}", body.error()));
  auto proposed = models::UnmarshalProposedEntry(*body);
  if (!proposed) return Fail(proposed.error());
  // The body must be readable as an entry of its kind, which also supplies the version set below.
  auto parsed = types::UnmarshalEntry(proposed->get());
  if (!parsed) return Fail(parsed.error());

  v1::TransparencyLogEntry out;
  out.set_log_index(*entry.LogIndex);
  out.mutable_log_id()->set_key_id(*log_id);
  out.mutable_kind_version()->set_kind((*proposed)->Kind());
  out.mutable_kind_version()->set_version((*parsed)->APIVersion());
  out.set_integrated_time(*entry.IntegratedTime);
  // An empty timestamp still creates the promise, with empty bytes in it.
  out.mutable_inclusion_promise()->set_signed_entry_timestamp(
      static_cast<const std::string&>(entry.Verification->SignedEntryTimestamp));
  v1::InclusionProof* p = out.mutable_inclusion_proof();
  // This is the index from the proof, which can differ from the entry's own set above: the test
  // has 345 here and 912345 there.
  p->set_log_index(*proof.LogIndex);
  p->set_root_hash(*root);
  p->set_tree_size(*proof.TreeSize);
  for (auto& h : hashes) p->add_hashes(std::move(h));
  p->mutable_checkpoint()->set_envelope(*proof.Checkpoint);
  // The decoded bytes as they came, not a new encoding of the parsed entry.
  out.set_canonicalized_body(*body);
  return out;
}

}  // namespace varnel::tle
