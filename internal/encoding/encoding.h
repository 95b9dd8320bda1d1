// Strict base64 (standard and URL-safe, padded and unpadded) and hex codecs.
// Decoders reject whitespace, wrong padding, non-alphabet characters and
// non-zero trailing bits, so a value has exactly one accepted spelling.
// Base64 errors read "illegal base64 data at input byte N" (N: offset of the
// first byte found wrong); hex errors "invalid hex byte: U+0067 'g'" or "odd
// length hex string".
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel {

enum class Base64Alphabet { kStandard, kUrlSafe };
enum class Base64Padding { kPadded, kUnpadded };

std::string Base64Encode(std::string_view data,
                         Base64Alphabet alphabet = Base64Alphabet::kStandard,
                         Base64Padding padding = Base64Padding::kPadded);
Result<std::string> Base64Decode(std::string_view text,
                                 Base64Alphabet alphabet = Base64Alphabet::kStandard,
                                 Base64Padding padding = Base64Padding::kPadded);

// Lowercase hex.
std::string HexEncode(std::string_view data);
// Accepts upper and lower case; rejects odd length and non-hex characters.
Result<std::string> HexDecode(std::string_view text);

// Base64 as documents written by other tools carry it: line ends (CR, LF)
// anywhere in the text are skipped and the unused low bits of a short last
// group may be non-zero. Everything else is as strict as Base64Decode, whose
// error texts it shares (offsets count the skipped line ends too).
Result<std::string> Base64DecodeLenient(std::string_view text,
                                        Base64Alphabet alphabet = Base64Alphabet::kStandard,
                                        Base64Padding padding = Base64Padding::kPadded);
// The value of one hex digit of either case, or -1 for any other byte.
int HexDigitValue(char c);

// Percent-decoding of URL parts: "%XX" (either case) is the byte XX; with
// kQuery a "+" is a blank as well. The whole text is checked before any of
// it is decoded, so a failure leaves no partial copy behind (the text may
// hold a secret). Fails with `invalid URL escape "%zz"` naming the first bad
// escape (at most three bytes, cut at the end of the text).
enum class PercentDecoding { kPath, kQuery };
Result<std::string> PercentDecode(std::string_view text,
                                  PercentDecoding mode = PercentDecoding::kPath);

}  // namespace varnel
