#include "internal/encoding/encoding.h"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "internal/base/format.h"

namespace varnel {
namespace {

constexpr std::string_view kStandardChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view Chars(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandardChars : kUrlSafeChars;
}

// Byte -> 6-bit value, 0xFF for bytes outside the alphabet.
using DecodeTable = std::array<uint8_t, 256>;

constexpr DecodeTable MakeTable(std::string_view chars) {
  DecodeTable table{};
  for (auto& v : table) v = 0xFF;
  for (size_t i = 0; i < chars.size(); ++i) table[static_cast<unsigned char>(chars[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr DecodeTable kStandardTable = MakeTable(kStandardChars);
constexpr DecodeTable kUrlSafeTable = MakeTable(kUrlSafeChars);

Error IllegalBase64(size_t offset) {
  return Errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

std::string Base64Encode(std::string_view data, Base64Alphabet alphabet, Base64Padding padding) {
  const std::string_view chars = Chars(alphabet);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    out += chars[v >> 18];
    out += chars[(v >> 12) & 0x3F];
    out += chars[(v >> 6) & 0x3F];
    out += chars[v & 0x3F];
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
  if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
  out += chars[v >> 18];
  out += chars[(v >> 12) & 0x3F];
  if (rest == 2) out += chars[(v >> 6) & 0x3F];
  if (padding == Base64Padding::kPadded) out.append(3 - rest, '=');
  return out;
}

namespace {

// The decoding both forms share. `at(k)` is where the k-th character of
// `text` stood in the caller's input, for the offset an error names;
// `canonical` refuses a short last group whose leftover bits are not zero,
// so that each value has exactly one spelling.
template <typename At>
Result<std::string> DecodeBase64(std::string_view text, const DecodeTable& table,
                                 Base64Padding padding, bool canonical, const At& at) {
  // A stray character is the clearer fault to report than the length it causes.
  for (size_t i = 0; i < text.size(); ++i) {
    if (table[static_cast<unsigned char>(text[i])] == 0xFF && text[i] != '=') {
      return Fail(IllegalBase64(at(i)));
    }
  }
  // The data characters: everything before the padding, which is required
  // (and only allowed) when the text is padded and its last group is short.
  size_t data_len = text.size();
  if (padding == Base64Padding::kPadded) {
    if (text.size() % 4 != 0) {
      // The first byte past the last whole group is where input went wrong.
      return Fail(IllegalBase64(at(text.size() / 4 * 4)));
    }
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
    if (data_len > 0 && text[data_len - 1] == '=' && data_len % 4 == 3) --data_len;
    // Any other '=' is left among the data characters and rejected there.
  }
  if (data_len % 4 == 1) return Fail(IllegalBase64(at(data_len - 1)));

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    const uint8_t v = table[static_cast<unsigned char>(text[i])];
    if (v == 0xFF) return Fail(IllegalBase64(at(i)));
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (canonical && bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return Fail(IllegalBase64(at(data_len - 1)));
  }
  return out;
}

}  // namespace

Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet,
                                 Base64Padding padding) {
  const DecodeTable& table = alphabet == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;
  return DecodeBase64(text, table, padding, true, [](size_t k) { return k; });
}

std::string HexEncode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

Error InvalidHexByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return Errorf("invalid hex byte: U+{:04X} '{}'", b, c);
  return Errorf("invalid hex byte: U+{:04X}", b);
}

}  // namespace

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    const int hi = HexDigitValue(text[i]);
    if (hi < 0) return Fail(InvalidHexByte(text[i]));
    const int lo = HexDigitValue(text[i + 1]);
    if (lo < 0) return Fail(InvalidHexByte(text[i + 1]));
    out += static_cast<char>(hi << 4 | lo);
  }
  if (i < text.size()) {
    // A bad character is reported before an odd length.
    if (HexDigitValue(text[i]) < 0) return Fail(InvalidHexByte(text[i]));
    return Fail(Error::New("odd length hex string"));
  }
  return out;
}

Result<std::string> Base64DecodeLenient(std::string_view text, Base64Alphabet alphabet,
                                        Base64Padding padding) {
  // The text without line ends, and where each of its bytes stood.
  std::string clean;
  std::vector<size_t> where;
  clean.reserve(text.size());
  where.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    clean += text[i];
    where.push_back(i);
  }
  const auto at = [&](size_t k) { return k < where.size() ? where[k] : text.size(); };
  const DecodeTable& table = alphabet == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;
  // Leftover bits of a short last group are dropped, whatever they hold.
  return DecodeBase64(clean, table, padding, false, at);
}

Result<std::string> PercentDecode(std::string_view text, PercentDecoding mode) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || HexDigitValue(text[i + 1]) < 0 || HexDigitValue(text[i + 2]) < 0) {
      return Fail(Errorf("invalid URL escape {}", Quote(text.substr(i, 3))));
    }
    i += 2;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else if (text[i] == '+' && mode == PercentDecoding::kQuery) {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace varnel
