/*
 * Splits DER bytes into elements and turns object identifier contents into dotted text. ReadDer
 * works through tag, length and content in order and moves the caller's view only once everything
 * has been checked, so repeated calls walk siblings and a call on `content` descends a level. The
 * views in the result point into the input, which must outlive them. DecodeOid expects content
 * octets alone, without tag and length.
 */
#include "internal/der/der.h"

#include <fmt/format.h>

namespace varnel {

Result<DerElement> ReadDer(std::string_view& in) {
  std::string_view start = in;
  size_t pos = 0;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(start[i]); };
  if (start.size() < 2) return Fail(Error::New("asn1: syntax error: data truncated"));
  DerElement e;
  uint8_t first = byte(pos++);
  // The first octet packs class, constructed bit and tag number: 0xa0 gives class 2, constructed,
  // tag 0.
  e.cls = static_cast<DerClass>(first >> 6);
  e.constructed = (first & 0x20) != 0;
  uint32_t tag = first & 0x1f;
  if (tag == 0x1f) {
    tag = 0;
    int digits = 0;
    while (true) {
      if (pos >= start.size()) return Fail(Error::New("asn1: syntax error: data truncated"));
      uint8_t b = byte(pos++);
      if (digits == 0 && b == 0x80) return Fail(Error::New("asn1: structure error: integer is not minimally encoded"));
      // Four digits of seven bits make at most 28 bits, so the tag cannot overflow.
      if (++digits > 4) return Fail(Error::New("asn1: structure error: base 128 integer too large"));
      tag = (tag << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    if (tag < 0x1f) return Fail(Error::New("asn1: syntax error: non-minimal tag"));
  }
  e.tag = tag;
  if (pos >= start.size()) return Fail(Error::New("asn1: syntax error: data truncated"));
  uint8_t len_byte = byte(pos++);
  size_t length = 0;
  if ((len_byte & 0x80) == 0) {
    length = len_byte;
  } else {
    // In the long form the low seven bits count the length octets: 0x81 0x80 means one octet
    // holding 128.
    int n = len_byte & 0x7f;
    if (n == 0) return Fail(Error::New("asn1: syntax error: indefinite length found (not DER)"));
    if (n > 4) return Fail(Error::New("asn1: structure error: length too large"));
    for (int i = 0; i < n; ++i) {
      if (pos >= start.size()) return Fail(Error::New("asn1: syntax error: data truncated"));
      uint8_t b = byte(pos++);
      if (i == 0 && b == 0) return Fail(Error::New("asn1: structure error: superfluous leading zeros in length"));
      length = (length << 8) | b;
    }
    if (length < 0x80) return Fail(Error::New("asn1: structure error: non-minimal length"));
  }
  // Comparing with what remains avoids the overflow that adding `pos` to `length` could cause.
  if (length > start.size() - pos) return Fail(Error::New("asn1: syntax error: data truncated"));
  e.content = start.substr(pos, length);
  e.full = start.substr(0, pos + length);
  in = start.substr(pos + length);
  return e;
}

Result<std::string> DecodeOid(std::string_view content) {
  if (content.empty()) return Fail(Error::New("asn1: syntax error: zero length OBJECT IDENTIFIER"));
  std::string out;
  uint64_t value = 0;
  bool first = true;
  bool fresh = true;
  for (size_t i = 0; i < content.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(content[i]);
    if (fresh && b == 0x80) return Fail(Error::New("asn1: structure error: base 128 integer is not minimally encoded"));
    fresh = false;
    // Checked before the shift, while the top seven bits can still be seen to be free.
    if (value > (UINT64_MAX >> 7)) return Fail(Error::New("asn1: structure error: base 128 integer too large"));
    value = (value << 7) | (b & 0x7f);
    if (b & 0x80) {
      if (i + 1 == content.size()) return Fail(Error::New("asn1: syntax error: truncated base 128 integer"));
      continue;
    }
    if (first) {
      // The first number holds two arcs as arc0 * 40 + arc1: 42 gives 1.2 and 85 gives 2.5. From
      // 80 upwards the first arc stays 2, so the second may exceed 39.
      uint64_t arc0 = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = fmt::format("{}.{}", arc0, value - arc0 * 40);
      first = false;
    } else {
      out += fmt::format(".{}", value);
    }
    value = 0;
    fresh = true;
  }
  return out;
}

}  // namespace varnel
