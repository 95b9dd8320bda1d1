/*
 * Reads and writes checkpoints and signed notes as text. A signed checkpoint is parsed in two
 * steps: the note parser cuts the text at its last blank line and reads the signature lines, then
 * the checkpoint parser reads the text part it kept. Each parser collects its results in local
 * values and assigns them only after the last check, which is what keeps the target intact on
 * failure. Nothing here verifies a signature.
 */
#include "tlog/pkg/util/checkpoint.h"

#include <fmt/format.h>

#include <utility>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"

namespace varnel::util {
namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";
// Longer signature lines end the reading of the block, as a line scanner
// with this buffer size would.
constexpr size_t kMaxLineLength = 65535;


// One signature line: em dash, spaces, name, spaces, signature, then only
// spaces.
Status ScanSignatureLine(std::string_view line, std::string& name, std::string& sig) {
  if (!line.starts_with(kEmDash)) return Fail(Error::New("input does not match format"));
  std::string_view rest = line.substr(kEmDash.size());
  // Takes one run of spaces and the token after it off the front of `rest`. The lambda shares
  // `rest` by reference, so the second call goes on where the first stopped and the loop below
  // sees only what follows the signature.
  auto take_token = [&rest](std::string& out) -> Status {
    size_t spaces = 0;
    while (spaces < rest.size() && IsAsciiSpace(rest[spaces])) ++spaces;
    // At least one space must come before each token, so a name written right after the dash is
    // refused.
    if (spaces == 0) {
      return Fail(Error::New(rest.empty() ? "unexpected EOF" : "input does not match format"));
    }
    rest.remove_prefix(spaces);
    size_t len = 0;
    while (len < rest.size() && !IsAsciiSpace(rest[len])) ++len;
    if (len == 0) return Fail(Error::New("unexpected EOF"));
    out.assign(rest.substr(0, len));
    rest.remove_prefix(len);
    return {};
  };
  if (auto st = take_token(name); !st) return st;
  if (auto st = take_token(sig); !st) return st;
  // With "n c2ln extra" after the dash, " extra" is left here and fails at its first letter.
  for (char c : rest) {
    if (!IsAsciiSpace(c)) return Fail(Error::New("expected newline"));
  }
  return {};
}

}  // namespace

// Size is written in plain decimal, so a checkpoint read with size "007" is written with "7": the
// output need not equal the parsed bytes.
std::string Checkpoint::String() const {
  std::string out = fmt::format("{}\n{}\n{}\n", Origin, Size, Base64Encode(Hash));
  for (const auto& line : OtherContent) {
    out += line;
    out += '\n';
  }
  return out;
}

Status Checkpoint::UnmarshalCheckpoint(std::string_view data) {
  std::vector<std::string_view> pieces = Split(data, "\n");
  // Three lines that each end in a newline split into four pieces, the last one empty, so this
  // also demands the newline after the hash.
  if (pieces.size() < 4) return Fail(Error::New("invalid checkpoint - too few newlines"));
  if (pieces[0].empty()) return Fail(Error::New("invalid checkpoint - empty ecosystem"));
  auto size = ParseDecimal(pieces[1]);
  if (!size) return Fail(Errorf("invalid checkpoint - size invalid: {}", size.error()));
  auto hash = Base64Decode(pieces[2]);
  if (!hash) return Fail(Errorf("invalid checkpoint - invalid hash: {}", hash.error()));

  Checkpoint parsed;
  parsed.Origin = std::string(pieces[0]);
  parsed.Size = *size;
  parsed.Hash = std::move(*hash);
  // Whatever follows a blank line is not part of the checkpoint.
  for (size_t i = 3; i < pieces.size() && !pieces[i].empty(); ++i) {
    // The empty piece after a final newline stops the loop just as a blank line does, so it is
    // never stored as a line.
    parsed.OtherContent.emplace_back(pieces[i]);
  }
  *this = std::move(parsed);
  return {};
}

std::string SignedNote::String() const {
  std::string out = Note;
  // Makes the blank line only because Note itself ends in a newline. Without that ending,
  // UnmarshalText would not find the split.
  out += '\n';
  for (const auto& sig : Signatures) {
    std::string raw(4, '\0');
    // Most significant byte first: 0xA1B2C3D4 becomes A1 B2 C3 D4, the order UnmarshalText reads.
    for (int i = 0; i < 4; ++i) raw[i] = static_cast<char>((sig.Hash >> (24 - 8 * i)) & 0xFF);
    // A stored signature is always valid base64 once parsed; a hand-made one
    // that is not contributes no bytes.
    raw += Base64Decode(sig.Base64).value_or("");
    out += fmt::format("{} {} {}\n", kEmDash, sig.Name, Base64Encode(raw));
  }
  return out;
}

Status SignedNote::UnmarshalText(std::string_view data) {
  // The text may itself hold blank lines: the signatures start after the
  // last one.
  size_t split = data.rfind("\n\n");
  if (split == std::string_view::npos) return Fail(Error::New("malformed note"));
  // The first of the two newlines stays with the note, the second belongs to neither part. For
  // "t\n\nX" the split is at 1, the note is "t\n" and the block starts at 3.
  std::string_view note = data.substr(0, split + 1);
  std::string_view block = data.substr(split + 2);
  // The loop below relies on this: with no newline left, find would return npos, and nl + 1 would
  // wrap to 0 and start the block over.
  if (block.empty() || block.back() != '\n') return Fail(Error::New("malformed note"));

  std::vector<NoteSignature> signatures;
  size_t start = 0;
  while (start < block.size()) {
    size_t nl = block.find('\n', start);  // present: the block ends with one
    std::string_view line = block.substr(start, nl - start);
    start = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Signatures read so far are kept. If the first line is too long, none are, and the check
    // after the loop fails.
    if (line.size() > kMaxLineLength) break;

    std::string name, sig_text;
    if (auto st = ScanSignatureLine(line, name, sig_text); !st) {
      return Fail(Errorf("parsing signature: {}", st.error()));
    }
    auto raw = Base64Decode(sig_text);
    if (!raw) return Fail(Errorf("decoding signature: {}", raw.error()));
    // Four bytes of key hash plus at least one byte of signature.
    if (raw->size() < 5) return Fail(Error::New("signature is too small"));
    NoteSignature parsed;
    parsed.Name = std::move(name);
    for (int i = 0; i < 4; ++i) {
      // The cast to unsigned char matters: where char is signed, a byte such as 0xA1 would
      // otherwise be sign-extended and set all the higher bits of the hash.
      parsed.Hash = (parsed.Hash << 8) | static_cast<unsigned char>((*raw)[i]);
    }
    // Stored without the key hash, which String() puts back in front before encoding.
    parsed.Base64 = Base64Encode(std::string_view(*raw).substr(4));
    signatures.push_back(std::move(parsed));
  }
  if (signatures.empty()) return Fail(Error::New("no signatures found in input"));
  Note = std::string(note);
  Signatures = std::move(signatures);
  return {};
}

Status SignedCheckpoint::UnmarshalText(std::string_view data) {
  SignedNote note;
  if (auto st = note.UnmarshalText(data); !st) {
    return Fail(Errorf("unmarshalling signed note: {}", st.error()));
  }
  Checkpoint checkpoint;
  if (auto st = checkpoint.UnmarshalCheckpoint(note.Note); !st) {
    return Fail(Errorf("unmarshalling checkpoint: {}", st.error()));
  }
  // Both parts have parsed by now. The casts pick one base each, so each move assignment replaces
  // just that half of the object.
  static_cast<SignedNote&>(*this) = std::move(note);
  static_cast<Checkpoint&>(*this) = std::move(checkpoint);
  return {};
}

bool SignedCheckpointValidator(std::string_view text) {
  SignedCheckpoint parsed;
  return parsed.UnmarshalText(text).has_value();
}

}  // namespace varnel::util
