// Signed notes and checkpoints of the tile-based log, in the C2SP
// signed-note and tlog-checkpoint forms. This is the second-generation
// opener; first-generation notes (tlog/pkg/util) have other rules: there a
// note verifies only when every line is by the one key.
//
// A signed note is its text (ending in a newline), a blank line, and one
// line per signature: "— <name> <base64(4-byte key hash || signature)>".
// Open accepts a note when at least one line names a known verifier (same
// name and key hash) and that verifier accepts the signature. Pinned rules:
//   - lines by keys the caller does not know are kept as unverified and
//     otherwise ignored; they never make a note fail or pass;
//   - a line that names a known verifier but does not verify fails the
//     whole note, and so does a second line for the same known key;
//   - at most kMaxSignatures signature lines, and at most kMaxNoteSize
//     bytes in all;
//   - the text must be valid UTF-8 without control characters other than
//     newline; signature lines use single spaces, and names are non-empty
//     without white space or "+".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::tlog2::note {

inline constexpr size_t kMaxSignatures = 100;
inline constexpr size_t kMaxNoteSize = 1 << 20;

// What Open needs to know of a key: the name it signs under, its key hash
// and its check of one signature over the note text.
class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual const std::string& Name() const = 0;
  virtual uint32_t KeyHash() const = 0;
  virtual bool Verify(std::string_view message, std::string_view signature) const = 0;
};

struct Signature {
  std::string Name;
  uint32_t Hash = 0;
  std::string Base64;  // of key hash and signature, as written on the line
};

struct Note {
  std::string Text;
  std::vector<Signature> Sigs;            // by known verifiers, verified
  std::vector<Signature> UnverifiedSigs;  // by keys the caller did not name
};

// True for a valid key or origin name: non-empty valid UTF-8 without
// Unicode white space and without "+".
bool IsValidName(std::string_view name);

// Opens a signed note with the verifiers the caller trusts.
Result<Note> Open(std::string_view message, const std::vector<const Verifier*>& known);

// The body of a checkpoint: origin, tree size and root hash, then optional
// extension lines.
struct Checkpoint {
  std::string Origin;
  uint64_t Size = 0;
  std::string Hash;  // 32 raw bytes
  std::vector<std::string> Extensions;
};

// Parses a checkpoint text (as Open returns it). The size is decimal
// without sign or leading zeros; the hash is padded standard base64 of 32
// bytes; extension lines are not empty.
Result<Checkpoint> ParseCheckpoint(std::string_view text);

}  // namespace varnel::tlog2::note
