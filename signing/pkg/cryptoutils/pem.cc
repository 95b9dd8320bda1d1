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

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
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
// over in the last quantum are ignored, as PEM readers customarily do.
bool DecodeArmoredBase64Into(std::string_view text, std::string& clean, std::string& out);

// Private keys pass through here, so the scratch copy of the text is wiped.
std::optional<std::string> DecodeArmoredBase64(std::string_view text) {
  std::string clean, out;
  bool ok = DecodeArmoredBase64Into(text, clean, out);
  OPENSSL_cleanse(clean.data(), clean.size());
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

bool DecodeArmoredBase64Into(std::string_view text, std::string& clean, std::string& out) {
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return false;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    std::array<int, 4> v{};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      if (c == '=') {
        // Padding only in the last quantum, only in its last two places, and
        // nothing but padding after it.
        if (i + 4 != clean.size() || k < 2) return false;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return false;
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
    }
    uint32_t quantum = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(char((quantum >> 16) & 0xff));
    if (pad < 2) out.push_back(char((quantum >> 8) & 0xff));
    if (pad < 1) out.push_back(char(quantum & 0xff));
  }
  return true;
}

}  // namespace

std::optional<PemBlock> DecodePem(std::string_view data, std::string_view* rest_out) {
  if (rest_out) *rest_out = data;
  std::string_view rest = data;
  while (true) {
    // An opening line starts the text or a line.
    if (rest.starts_with(kBegin)) {
      rest.remove_prefix(kBegin.size());
    } else {
      size_t at = rest.find(std::string("\n").append(kBegin));
      if (at == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(at + 1 + kBegin.size());
    }

    auto [type_line, after_type] = NextLine(rest);
    rest = after_type;
    if (!type_line.ends_with(kDashes)) continue;
    type_line.remove_suffix(kDashes.size());

    PemBlock block;
    block.type = std::string(type_line);

    bool truncated = false;
    while (true) {
      if (rest.empty()) {
        truncated = true;
        break;
      }
      auto [line, next] = NextLine(rest);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) break;
      block.headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                                 std::string(TrimBlanks(line.substr(colon + 1))));
      rest = next;
    }
    if (truncated) return std::nullopt;

    // Without headers the closing line may follow at once (an empty block).
    size_t end_index;
    size_t trailer_index;
    std::string end_marker = std::string("\n").append(kEnd);
    if (block.headers.empty() && rest.starts_with(kEnd)) {
      end_index = 0;
      trailer_index = kEnd.size();
    } else {
      end_index = rest.find(end_marker);
      if (end_index == std::string_view::npos) continue;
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
    block.bytes = std::move(*bytes);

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
