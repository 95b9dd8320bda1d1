// Offline checks of a first-generation log answer (a LogEntryAnon): that its
// body is included in the tree its inclusion proof describes (RFC 6962),
// that the proof's checkpoint is signed by the log's key and names the
// proof's root, and that its signed entry timestamp is the log's signature
// over the entry.
//
// An answer that lacks a proof, a checkpoint, a hash or another member the
// check reads is an error, never a crash. The checks keep nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/signer.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"

namespace varnel::verify {

// The answer's inclusion proof when it carries all five members (checkpoint,
// hashes, logIndex, rootHash, treeSize); else "inclusion proof not
// provided" or "inclusion proof missing <member>".
Result<const models::InclusionProof*> CompleteInclusionProof(const models::LogEntryAnon& entry);

// The entry's base64 body is included, at the proof's index, in the tree of
// the proof's size whose root is the proof's root hash. Hex and base64
// decoding errors and the Merkle check's errors come back unchanged.
Status VerifyInclusion(const Context& ctx, const models::LogEntryAnon& entry);

// The proof's checkpoint is a signed checkpoint whose every signature is by
// `verifier`'s key, and its root hash equals the proof's root hash (compared
// as bytes). The checkpoint's origin, size and other lines are not compared.
Status VerifyCheckpointSignature(const models::LogEntryAnon& entry,
                                 const signature::Verifier& verifier);

// What a first-generation log signs as an entry's signed entry timestamp.
struct SETPayload {
  std::string Body;  // the canonical body, standard base64
  int64_t IntegratedTime = 0;
  int64_t LogIndex = 0;
  std::string LogID;  // lower-case hex of the log's key id
};

// The payload of an answer; an error when a member is missing.
Result<SETPayload> SETPayloadOf(const models::LogEntryAnon& entry);

// The RFC 8785 canonical JSON the signature covers:
// {"body":...,"integratedTime":...,"logID":...,"logIndex":...}.
Result<std::string> CanonicalSETPayload(const SETPayload& payload);

// `set` is an ASN.1 DER ECDSA signature by `key` over the SHA-256 of the
// canonical payload. Errors: "canonicalizing: %w", "unsupported public key
// type: %T" (a key that is not ECDSA), "unable to verify SET".
Status VerifySET(const SETPayload& payload, std::string_view set, const signature::PublicKey& key);

}  // namespace varnel::verify
