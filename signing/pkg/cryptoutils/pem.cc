#include "internal/base/strings.h"
#include "signing/pkg/cryptoutils/pem.h"

#include <array>
#include <cstdint>

#include <openssl/crypto.h>

namespace varnel {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The first line of `data` without its line end and without trailing blanks,
// and what follows the line end.
std::pair<std::string_view, std::string_view> NextLine(std::string_view data) {
  size_t nl = data.find('\n');
  size_t line_end = nl == std::string_view::npos ? data.size() : nl;
  size_t next = nl == std::string_view::npos ? data.size() : nl + 1;
  if (nl != std::string_view::npos && line_end > 0 && data[line_end - 1] == '\r') --line_end;
  std::string_view line = data.substr(0, line_end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return {line, data.substr(next)};
}


int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard padded base64; line ends, blanks and tabs are skipped. Bits left
// over in the last quantum are ignored, as PEM readers customarily do. Fails
// at the first character that cannot be base64, so a candidate body that runs
// into the next opening line costs no more than the text up to it.
bool DecodeArmoredBase64Into(std::string_view text, std::string& out) {
  out.reserve(text.size() / 4 * 3);
  std::array<int, 4> v{};
  int have = 0;
  int pad = 0;
  bool finished = false;  // a quantum with padding was read: nothing may follow
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (finished) return false;
    if (c == '=') {
      // Padding only in the last two places of a quantum.
      if (have < 2) return false;
      ++pad;
      v[have++] = 0;
    } else {
      if (pad > 0) return false;
      v[have] = Base64Value(c);
      if (v[have++] < 0) return false;
    }
    if (have < 4) continue;
    uint32_t quantum = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(char((quantum >> 16) & 0xff));
    if (pad < 2) out.push_back(char((quantum >> 8) & 0xff));
    if (pad < 1) out.push_back(char(quantum & 0xff));
    finished = pad > 0;
    have = 0;
  }
  return have == 0;
}

// Private keys pass through here, so a failed decoding is wiped.
std::optional<std::string> DecodeArmoredBase64(std::string_view text) {
  std::string out;
  if (!DecodeArmoredBase64Into(text, out)) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// True when the line at `pos` (a line start) is a header line: it holds a
// colon. Sets `next` to the start of the following line.
bool IsHeaderLine(std::string_view data, size_t pos, size_t& next) {
  auto [line, after] = NextLine(data.substr(pos));
  next = data.size() - after.size();
  return line.find(':') != std::string_view::npos;
}

}  // namespace

std::optional<PemBlock> DecodePem(std::string_view data, std::string_view* rest_out) {
  if (rest_out) *rest_out = data;
  constexpr size_t npos = std::string_view::npos;
  const std::string begin_marker = std::string("\n").append(kBegin);
  const std::string end_marker = std::string("\n").append(kEnd);

  // A candidate that fails would otherwise make every later one search the
  // same text again for a closing line (many opening lines and no closing
  // line: quadratic). The search is remembered: the first closing marker at
  // or after end_from is at end_at (npos: none). Candidates only move
  // forward, so each byte is searched once.
  size_t end_from = npos, end_at = npos;

  size_t pos = 0;
  while (true) {
    // An opening line starts the text or a line.
    if (data.substr(pos).starts_with(kBegin)) {
      pos += kBegin.size();
    } else {
      size_t at = data.find(begin_marker, pos);
      if (at == npos) return std::nullopt;
      pos = at + begin_marker.size();
    }

    auto [type_line, after_type] = NextLine(data.substr(pos));
    pos = data.size() - after_type.size();
    if (!type_line.ends_with(kDashes)) continue;
    type_line.remove_suffix(kDashes.size());

    // Header lines ("Key: value") up to the first line without a colon; a
    // text that ends inside them holds no block from here on. The next
    // candidate is looked for after them.
    const size_t headers_begin = pos;
    size_t next = pos;
    while (pos < data.size() && IsHeaderLine(data, pos, next)) pos = next;
    const size_t headers_end = pos;
    if (headers_end == data.size()) return std::nullopt;
    const bool has_headers = headers_end > headers_begin;
    std::string_view rest = data.substr(headers_end);

    // Without headers the closing line may follow at once (an empty block).
    size_t end_index;
    size_t trailer_index;
    if (!has_headers && rest.starts_with(kEnd)) {
      end_index = 0;
      trailer_index = kEnd.size();
    } else {
      if (!(end_from != npos && end_from <= headers_end &&
            (end_at == npos || headers_end <= end_at))) {
        end_from = headers_end;
        end_at = data.find(end_marker, headers_end);
      }
      if (end_at == npos) continue;
      end_index = end_at - headers_end;
      trailer_index = end_index + end_marker.size();
    }

    // The closing line repeats the type, then five dashes, then only blanks.
    std::string_view trailer = rest.substr(trailer_index);
    size_t trailer_len = type_line.size() + kDashes.size();
    if (trailer.size() < trailer_len) continue;
    std::string_view rest_of_end_line = trailer.substr(trailer_len);
    trailer = trailer.substr(0, trailer_len);
    if (!trailer.starts_with(type_line) || !trailer.ends_with(kDashes)) continue;
    if (!NextLine(rest_of_end_line).first.empty()) continue;

    auto bytes = DecodeArmoredBase64(rest.substr(0, end_index));
    if (!bytes) continue;

    PemBlock block;
    block.type = std::string(type_line);
    block.bytes = std::move(*bytes);
    for (size_t p = headers_begin, after_line = p; p < headers_end; p = after_line) {
      auto [line, after] = NextLine(data.substr(p));
      after_line = data.size() - after.size();
      size_t colon = line.find(':');
      block.headers.emplace_back(std::string(TrimAscii(line.substr(0, colon))),
                                 std::string(TrimAscii(line.substr(colon + 1))));
    }

    // Past the closing line: its first character is where the marker (less
    // its leading "\n" when the block was empty) began.
    size_t end_line_start = end_index == 0 && rest.starts_with(kEnd) ? 0 : end_index + 1;
    if (rest_out) *rest_out = NextLine(rest.substr(end_line_start)).second;
    return block;
  }
}

std::string EncodePem(std::string_view type, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  b64.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 2]));
    b64.push_back(kAlphabet[(n >> 18) & 63]);
    b64.push_back(kAlphabet[(n >> 12) & 63]);
    b64.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    b64.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  std::string out;
  out.reserve(b64.size() + b64.size() / 64 + 2 * type.size() + 40);
  out.append("-----BEGIN ").append(type).append("-----\n");
  for (size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64).push_back('\n');
  }
  out.append("-----END ").append(type).append("-----\n");
  return out;
}

}  // namespace varnel
