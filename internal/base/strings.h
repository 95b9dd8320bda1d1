// ASCII text helpers: case folding, trimming, splitting and lexical path
// cleaning. They look at
// bytes only (no locale, no Unicode case rules), so the same input gives the
// same answer on every machine; bytes outside ASCII pass through unchanged.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel {

// " \t\r\n\v\f": what the trimming helpers remove by default.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

// True for the six characters of kAsciiSpace.
bool IsAsciiSpace(char c);

// 'A'..'Z' become 'a'..'z'; every other byte is kept.
char AsciiToLower(char c);
std::string AsciiLower(std::string_view s);
// 'a'..'z' become 'A'..'Z'; every other byte is kept.
std::string AsciiUpper(std::string_view s);

// Equal when they differ only in the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// `s` without the characters of `set` at either end.
std::string_view TrimAscii(std::string_view s, std::string_view set = kAsciiSpace);

// The pieces of `s` between occurrences of `sep` (not empty), in order:
// n separators give n + 1 pieces, so "" gives one empty piece and "a,"
// gives "a" and "". The pieces view `s`.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);

// Lexical cleaning of a slash-separated path (a file path or the path of a
// URL), without asking the file system: repeated slashes, "." elements and
// trailing slashes go, and ".." removes the element before it. A ".." cannot
// climb above the root ("/../a" is "/a"); the leading ".." elements of a
// relative path stay ("a/../../b" is "../b"). "" becomes ".".
std::string CleanPath(std::string_view path);

// A decimal number no larger than `max`: ASCII digits only (no sign, no
// spaces). Errors read `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`.
Result<uint64_t> ParseDecimal(std::string_view text,
                              uint64_t max = std::numeric_limits<uint64_t>::max());

}  // namespace varnel
