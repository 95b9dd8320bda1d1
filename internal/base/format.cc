/*
 * Decodes and encodes UTF-8 and builds quoted text on top of that. Quote walks the input one code
 * point at a time: DecodeUtf8 gives the value and how far to move, IsPrintable decides whether it
 * is shown, and AppendUtf8 writes it back. Bytes that do not decode are escaped singly, so no
 * input makes Quote fail.
 */
#include "internal/base/format.h"

namespace varnel {

// `pos` must lie inside `s`; it is not checked. `length` stays 1 until the whole sequence has been
// accepted, so callers can step over a bad byte and try again at the next.
int DecodeUtf8(std::string_view s, size_t pos, size_t& length) {
  length = 1;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return b0;
  int need;
  int cp;
  int min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // The last continuation byte is at pos + need, so a sequence cut off by the end of the text is
  // invalid.
  if (pos + need >= s.size()) return -1;
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
    // 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms, such as C0 80 for 0. Surrogates and values past 0x10FFFF are
  // refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  length = static_cast<size_t>(need) + 1;
  return cp;
}

// Does not validate: `cp` must be a code point DecodeUtf8 could return. For example, 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, int cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Printable in the sense of the usual "%q": graphic characters and the
// ASCII space. Non-ASCII format, separator and private-use characters are
// escaped; the short list below covers those users meet in practice.
bool IsPrintable(int cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
  if (cp == 0xAD) return false;               // soft hyphen
  if (cp >= 0x2000 && cp <= 0x200F) return cp < 0x200B;  // spaces ok, zero-width/marks not
  if (cp >= 0x2028 && cp <= 0x202E) return false;  // separators and bidi controls
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;    // private use
  if (cp >= 0xF0000) return false;                  // supplementary private use
  if (cp >= 0xE0000 && cp <= 0xE007F) return false;  // tags
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const int cp = DecodeUtf8(s, i, len);
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      // Only the first byte is consumed: E2 followed by "(" gives \xe2 and then a plain "(".
      i += 1;
      continue;
    }
    i += len;
    switch (cp) {
      // `continue` goes to the next round of the for loop, past the printable check; `i` has
      // already moved.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(cp)) {
      AppendUtf8(out, cp);
    } else if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", cp);
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out += fmt::format("\\U{:08x}", cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace varnel
