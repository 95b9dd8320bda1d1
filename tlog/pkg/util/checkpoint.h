// Checkpoints and signed notes of the first-generation transparency log.
//
// A checkpoint is the log's tree head as text: the log's name, the tree size
// and the root hash, one per line, optionally followed by further lines. A
// signed note wraps such a text: the text, a blank line, then one line per
// signature ("— name base64(keyhash || signature)").
//
// The parsers report the first problem they meet and leave the target value
// unchanged on failure. Signing and verifying take the signing library's
// Signer and Verifier; a note verifies only when every one of its
// signatures is by the verifier's key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::util {

struct Checkpoint {
  std::string Origin;                     // first line; never empty after parsing
  uint64_t Size = 0;                      // number of leaves
  std::string Hash;                       // raw root hash bytes (length not checked)
  std::vector<std::string> OtherContent;  // further lines, without line ends

  // Origin, size, base64 hash and the other lines, each ending in a newline.
  std::string String() const;
  // Replaces the whole value on success.
  Status UnmarshalCheckpoint(std::string_view data);
  // The bytes of String(); never fails.
  Result<std::string> MarshalCheckpoint() const { return String(); }
};

struct NoteSignature {
  std::string Name;    // signer name (no spaces)
  uint32_t Hash = 0;   // key hash: first 4 bytes of SHA-256 of the key's DER SPKI
  std::string Base64;  // standard base64 of the raw signature bytes
};

struct SignedNote {
  std::string Note;  // the signed text; ends with a newline after parsing
  std::vector<NoteSignature> Signatures;

  std::string String() const;
  // The bytes of String(); never fails.
  Result<std::string> MarshalText() const { return String(); }
  // Replaces the whole value on success.
  Status UnmarshalText(std::string_view data);

  // Signs Note with `signer` (passing `opt` through), appends the signature
  // under `name` and returns it. The key hash is that of the signer's key.
  Result<NoteSignature> Sign(std::string_view name, const signature::Signer& signer,
                             std::shared_ptr<const signature::SignOption> opt = nullptr);
  // True only when there is at least one signature and every signature is
  // by the verifier's key (same key hash) and verifies over Note: RSA and
  // ECDSA over the SHA-256 digest of Note, Ed25519 over Note itself. Other
  // key types never verify. Why the answer is no is not reported.
  bool Verify(const signature::Verifier& verifier) const;
};

// The key hash of a first-generation note signature: the first 4 bytes,
// big-endian, of the SHA-256 of the key's DER SubjectPublicKeyInfo.
Result<uint32_t> NoteKeyHash(const signature::PublicKey& key);

// A signed note whose text is a checkpoint.
struct SignedCheckpoint : Checkpoint, SignedNote {
  // Parses the note, then its text as a checkpoint; both parts change only
  // when both parse.
  Status UnmarshalText(std::string_view data);
};

// True when `text` is a signed note whose text is a checkpoint. Signatures
// are not verified.
bool SignedCheckpointValidator(std::string_view text);

}  // namespace varnel::util
