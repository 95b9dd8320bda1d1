// Client-side checks of the tile-based log: the note verifier built from a
// signature Verifier and the log's origin (with the note key hash of each
// key type), the opening of a signed checkpoint with it, and the proof that
// a TransparencyLogEntry is included in the tree the checkpoint signs.
//
// Tree size and root come only from the signed checkpoint and the index
// from the entry itself; the entry's own inclusion-proof log index, root
// and size are not trusted. Note verifiers are immutable and may be shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/signer.h"
#include "tlog2/pkg/note/note.h"
#include "trust/protos/pelto.pb.h"

namespace varnel::tlog2::verify {

// The note key hash: the first 4 bytes, big-endian, of SHA-256 over
//   Ed25519: origin, "\n", 0x01, the 32-byte key;
//   RSA:     origin, "\n", 0xFF, "PKIX-RSA-PKCS#1v1.5", the key's DER SPKI;
//   ECDSA:   the key's DER SPKI alone (the origin is not used).
// Other keys: "unsupported key type: %T".
Result<uint32_t> KeyHash(std::string_view origin, const signature::PublicKey& key);
// The whole 32-byte SHA-256 that KeyHash takes its first 4 bytes from (a
// log's checkpoint key ID in trusted roots); the same errors.
Result<std::string> KeyHashBytes(std::string_view origin, const signature::PublicKey& key);

// "invalid name %s" for an origin that is not a valid note name; "getting
// public key: %w"; KeyHash's errors. The verifier checks a signature with
// `verifier`'s VerifySignature, without options; it is shared, not copied.
Result<std::shared_ptr<const note::Verifier>> NewNoteVerifier(
    std::string_view origin, std::shared_ptr<const signature::Verifier> verifier);

// A checkpoint opened with the log's note verifier.
struct VerifiedCheckpoint {
  std::string Origin;
  uint64_t Size = 0;
  std::string Hash;
};

// Opens `text` as a note signed by `verifier` and parses its checkpoint,
// whose origin must be the verifier's name. Any failure is "unverified
// checkpoint signature: %v".
Result<VerifiedCheckpoint> VerifyCheckpoint(std::string_view text, const note::Verifier& verifier);

// The entry's canonicalized body is the leaf at the entry's log_index in
// the checkpoint's tree, by the entry's inclusion-proof hashes. Errors:
// "invalid index: %w", "verifying inclusion: %w".
Status VerifyInclusionProof(const dev::bramwick::pelto::v1::TransparencyLogEntry& entry,
                            const VerifiedCheckpoint& checkpoint);

// VerifyCheckpoint of the entry's checkpoint envelope (empty when absent),
// then VerifyInclusionProof; their errors unchanged.
Status VerifyLogEntry(const dev::bramwick::pelto::v1::TransparencyLogEntry& entry,
                      const note::Verifier& verifier);

}  // namespace varnel::tlog2::verify
