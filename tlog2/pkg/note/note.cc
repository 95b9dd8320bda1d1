/*
 * Opens signed notes and parses the checkpoint text inside them. Open checks size and characters
 * first, splits the message at its last blank line, then takes the signature lines in order,
 * sorting them into verified and unverified and stopping at the first violation. ParseCheckpoint
 * is a separate step that checks form only, so it should be given the Text of a note that Open
 * accepted.
 */
#include "tlog2/pkg/note/note.h"

#include <charconv>
#include <set>
#include <utility>

#include "internal/base/format.h"
#include "internal/encoding/encoding.h"

namespace varnel::tlog2::note {
namespace {

// The UTF-8 bytes of U+2014 and one space. Removing this prefix leaves the line starting at the
// name.
constexpr std::string_view kDash = "\xE2\x80\x94 ";

Error Malformed() { return Error::New("malformed note"); }

bool IsUnicodeSpace(int c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Valid UTF-8 with no control character but newline.
bool IsCleanText(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const int c = DecodeUtf8(text, i, len);
    if (c < 0 || (c < 0x20 && c != '\n') || c == 0x7F) return false;
    i += len;
  }
  return true;
}

// Reads four bytes without a length check, so the caller must ensure they exist. The casts through
// uint8_t stop a byte of 0x80 or more from being sign-extended.
uint32_t BigEndian32(std::string_view b) {
  return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
         (uint32_t(uint8_t(b[2])) << 8) | uint32_t(uint8_t(b[3]));
}

}  // namespace

bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size();) {
    size_t len = 0;
    const int c = DecodeUtf8(name, i, len);
    if (c < 0 || c == '+' || IsUnicodeSpace(c)) return false;
    i += len;
  }
  return true;
}

Result<Note> Open(std::string_view message, const std::vector<const Verifier*>& known) {
  if (message.size() > kMaxNoteSize) {
    return Fail(Errorf("note is larger than {} bytes", kMaxNoteSize));
  }
  if (!IsCleanText(message) || !message.ends_with('\n')) return Fail(Malformed());
  // The last blank line is the divider, so the text may hold blank lines of its own. For
  // "a\n\nb\n\n" plus signatures, split is 4 and Text becomes "a\n\nb\n": the first newline of the
  // pair belongs to the signed text, the second does not.
  const size_t split = message.rfind("\n\n");
  if (split == std::string_view::npos) return Fail(Malformed());
  Note note;
  note.Text = std::string(message.substr(0, split + 1));
  std::string_view block = message.substr(split + 2);
  std::set<std::pair<std::string, uint32_t>> seen;
  size_t lines = 0;
  while (!block.empty()) {
    const size_t end = block.find('\n');  // the message ends in a newline
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end + 1);
    // Lines by unknown keys count too, and the line past the limit fails before it is decoded.
    if (++lines > kMaxSignatures) {
      return Fail(Errorf("note has more than {} signatures", kMaxSignatures));
    }
    if (!line.starts_with(kDash)) return Fail(Malformed());
    line.remove_prefix(kDash.size());
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return Fail(Malformed());
    // All that follows the first space is taken as base64, so a third token makes decoding fail. A
    // doubled space after the dash gives an empty name, which IsValidName refuses.
    Signature sig{std::string(line.substr(0, space)), 0, std::string(line.substr(space + 1))};
    if (!IsValidName(sig.Name)) return Fail(Malformed());
    auto raw = Base64Decode(sig.Base64);
    // Four bytes of key hash and at least one of signature. This also keeps BigEndian32 and
    // substr(4) in range.
    if (!raw || raw->size() < 5) return Fail(Malformed());
    sig.Hash = BigEndian32(*raw);
    const Verifier* verifier = nullptr;
    for (const Verifier* v : known) {
      if (v != nullptr && v->Name() == sig.Name && v->KeyHash() == sig.Hash) verifier = v;
    }
    if (verifier == nullptr) {
      note.UnverifiedSigs.push_back(std::move(sig));
      continue;
    }
    // Only known keys are recorded, so an unknown line may repeat. A second line for a known key
    // fails even if its signature is good.
    if (!seen.emplace(sig.Name, sig.Hash).second) return Fail(Malformed());
    if (!verifier->Verify(note.Text, std::string_view(*raw).substr(4))) {
      return Fail(Errorf("invalid signature for key {}+{:08x}", sig.Name, sig.Hash));
    }
    note.Sigs.push_back(std::move(sig));
  }
  if (lines == 0) return Fail(Malformed());
  if (note.Sigs.empty()) return Fail(Error::New("no verifiable signatures"));
  return note;
}

Result<Checkpoint> ParseCheckpoint(std::string_view text) {
  auto bad = [](std::string_view why) { return Fail(Errorf("malformed checkpoint: {}", why)); };
  if (!text.ends_with('\n')) return bad("no final newline");
  std::vector<std::string_view> lines;
  // The final newline is cut off first; otherwise the split would end in an empty line, which
  // would count as an empty extension. Three lines are thus the minimum: origin, size, hash.
  for (std::string_view rest = text.substr(0, text.size() - 1);;) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.size() < 3) return bad("fewer than three lines");
  Checkpoint c;
  if (lines[0].empty()) return bad("empty origin");
  c.Origin = std::string(lines[0]);
  const std::string_view size = lines[1];
  const char* end = size.data() + size.size();
  const auto parsed = std::from_chars(size.data(), end, c.Size);
  // For an unsigned target from_chars takes no sign and reports overflow, but it accepts leading
  // zeros and stops quietly at the first non-digit. The zero test and the comparison with end
  // close those two gaps, while a lone "0" stays valid.
  if (size.empty() || (size.size() > 1 && size[0] == '0') || parsed.ec != std::errc() ||
      parsed.ptr != end) {
    return bad("invalid tree size");
  }
  auto hash = Base64Decode(lines[2]);
  if (!hash || hash->size() != 32) return bad("invalid root hash");
  c.Hash = std::move(*hash);
  for (size_t i = 3; i < lines.size(); ++i) {
    if (lines[i].empty()) return bad("empty extension line");
    c.Extensions.emplace_back(lines[i]);
  }
  return c;
}

}  // namespace varnel::tlog2::note
