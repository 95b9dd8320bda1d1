// Checkpoints and signed notes of the first-generation transparency log.
//
// A checkpoint is the log's tree head as text: the log's name, the tree size
// and the root hash, one per line, optionally followed by further lines. A
// signed note wraps such a text: the text, a blank line, then one line per
// signature ("— name base64(keyhash || signature)").
//
// The parsers report the first problem they meet and leave the target value
// unchanged on failure. Nothing here verifies a signature.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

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
  // Replaces the whole value on success.
  Status UnmarshalText(std::string_view data);
};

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
