/*
 * Checks a log's answer without contacting the log. The inclusion and checkpoint checks both start
 * from CompleteInclusionProof, which makes the later dereferences of proof members valid; each
 * then decodes the hex or base64 it needs and compares bytes. The entry timestamp check is
 * separate: SETPayloadOf collects the signed members, CanonicalSETPayload turns them into the
 * exact bytes signed, and VerifySET checks the signature. No check calls another, so a caller who
 * needs all three results must run all three.
 */
#include "tlog/pkg/verify/verify.h"

#include <openssl/evp.h>

#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "internal/merkle/merkle.h"
#include "signing/pkg/signature/ecdsa.h"
#include "signing/pkg/signature/hash.h"
#include "tlog/pkg/types/types.h"
#include "tlog/pkg/util/checkpoint.h"
#include "internal/json/canonical.h"

namespace varnel::verify {
namespace {}  // namespace

// The returned pointer refers into entry, so it is valid only while entry lives and its proof is
// not replaced.
Result<const models::InclusionProof*> CompleteInclusionProof(const models::LogEntryAnon& entry) {
  if (!entry.Verification || !entry.Verification->InclusionProof) {
    return Fail(Error::New("inclusion proof not provided"));
  }
  const models::InclusionProof& p = *entry.Verification->InclusionProof;
  // Stops at the first absent member in this order, so a proof lacking both hashes and treeSize is
  // reported as missing hashes.
  const char* missing = !p.Checkpoint ? "checkpoint"
                        : !p.Hashes   ? "hashes"
                        : !p.LogIndex ? "logIndex"
                        : !p.RootHash ? "rootHash"
                        : !p.TreeSize ? "treeSize"
                                      : nullptr;
  if (missing != nullptr) return Fail(Errorf("inclusion proof missing {}", missing));
  return &p;
}

Status VerifyInclusion(const Context&, const models::LogEntryAnon& entry) {
  auto complete = CompleteInclusionProof(entry);
  if (!complete) return Fail(complete.error());
  const models::InclusionProof& proof = **complete;
  std::vector<std::string> hashes;
  hashes.reserve(proof.Hashes->size());
  for (const auto& h : *proof.Hashes) {
    auto raw = HexDecode(h);
    if (!raw) return Fail(raw.error());
    hashes.push_back(std::move(*raw));
  }
  // The path and the root are decoded before the body is looked at, so bad hex in the proof is
  // reported ahead of a bad body.
  auto root = HexDecode(*proof.RootHash);
  if (!root) return Fail(root.error());
  // An absent body is reported through a default JsonValue, which gives "<nil>"; a numeric body
  // gives "json.Number".
  if (!entry.Body || !entry.Body->is_string()) {
    return Fail(Errorf("entry body must be a string, was {}",
                       types::SpecTypeName(entry.Body ? *entry.Body : JsonValue())));
  }
  auto body = Base64Decode(entry.Body->text());
  if (!body) return Fail(body.error());
  // A negative index or size never names a leaf of a tree.
  const int64_t index = *proof.LogIndex;
  const int64_t size = *proof.TreeSize;
  // Must come before the casts below: -1 as uint64_t would be 18446744073709551615. An index at or
  // past the size is left to the Merkle check.
  if (index < 0 || size < 0) {
    return Fail(Errorf("index {} out of range for tree size {}", index, size));
  }
  // The leaf hash is taken over the decoded body, not over its base64 text.
  return merkle::VerifyInclusion(static_cast<uint64_t>(index), static_cast<uint64_t>(size),
                                 merkle::LeafHash(*body), hashes, *root);
}

Status VerifyCheckpointSignature(const models::LogEntryAnon& entry,
                                 const signature::Verifier& verifier) {
  auto complete = CompleteInclusionProof(entry);
  if (!complete) return Fail(complete.error());
  const models::InclusionProof& proof = **complete;
  util::SignedCheckpoint checkpoint;
  if (auto st = checkpoint.UnmarshalText(*proof.Checkpoint); !st) {
    return Fail(Errorf("unmarshalling log entry checkpoint to SignedCheckpoint: {}", st.error()));
  }
  // The signature is checked before the root is compared, so a root mismatch is reported only for
  // a checkpoint that the verifier's key did sign.
  if (!checkpoint.Verify(verifier)) {
    return Fail(Error::New("signature on checkpoint did not verify"));
  }
  auto root = HexDecode(*proof.RootHash);
  if (!root) return Fail(Error::New("decoding inclusion proof root has"));
  if (*root != checkpoint.Hash) {
    return Fail(Errorf("proof root hash does not match signed tree head, expected {} got {}",
                       *proof.RootHash, HexEncode(checkpoint.Hash)));
  }
  return {};
}

Result<SETPayload> SETPayloadOf(const models::LogEntryAnon& entry) {
  // The test for an absent body comes first and short-circuits, so is_string is not called on an
  // empty optional.
  const char* missing = !entry.Body || !entry.Body->is_string() ? "body"
                        : !entry.IntegratedTime                 ? "integratedTime"
                        : !entry.LogIndex                       ? "logIndex"
                        : !entry.LogID                          ? "logID"
                                                                : nullptr;
  if (missing != nullptr) return Fail(Errorf("log entry missing {}", missing));
  // The index is the entry's own LogIndex, not the one in the inclusion proof; the two are
  // separate members and are not compared here.
  return SETPayload{entry.Body->text(), *entry.IntegratedTime, *entry.LogIndex, *entry.LogID};
}

// The order of the Add calls does not matter, as RFC 8785 sorts the names. "logID" goes ahead of
// "logIndex" because "D" (0x44) sorts before "n" (0x6e).
Result<std::string> CanonicalSETPayload(const SETPayload& payload) {
  JsonValue v = JsonValue::Object();
  v.Add("body", JsonValue::String(payload.Body));
  v.Add("integratedTime", JsonValue::Int(payload.IntegratedTime));
  v.Add("logIndex", JsonValue::Int(payload.LogIndex));
  v.Add("logID", JsonValue::String(payload.LogID));
  auto canonical = EncodeRfc8785(v);
  if (!canonical) return Fail(Errorf("canonicalizing: {}", canonical.error()));
  return canonical;
}

Status VerifySET(const SETPayload& payload, std::string_view set, const signature::PublicKey& key) {
  auto canonical = CanonicalSETPayload(payload);
  if (!canonical) return Fail(canonical.error());
  if (key.family() != signature::KeyFamily::kECDSA) {
    // An empty key has no type to ask for, so the name stays null and the error prints "<nil>".
    const char* name = key.empty() ? nullptr : EVP_PKEY_get0_type_name(key.evp());
    return Fail(Errorf("unsupported public key type: {}", name ? name : "<nil>"));
  }
  auto verifier = signature::LoadECDSAVerifier(key, signature::Hash::kSHA256);
  if (!verifier) return Fail(Error::New("unable to verify SET"));
  // The bytes of set go to the verifier as they are; a caller holding base64 has to decode it
  // first.
  StringReader sig(set);
  StringReader message(*canonical);
  // The verifier's own reason is dropped: a malformed signature and a wrong one give the same
  // message.
  if (!(*verifier)->VerifySignature(&sig, &message)) {
    return Fail(Error::New("unable to verify SET"));
  }
  return {};
}

}  // namespace varnel::verify
