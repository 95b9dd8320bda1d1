// Renderings of values in the messages the tool prints: "%q" of a text
// (double-quoted, backslash escapes) and "%v" of a list ("[a b c]").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace varnel {

// Double-quoted text with escapes for '"', '\\', control characters (\a \b
// \f \n \r \t \v, else \xNN or \uNNNN), non-printable code points (\uNNNN,
// \UNNNNNNNN) and bytes that are not valid UTF-8 (\xNN). Printable non-ASCII
// characters stay as they are.
std::string Quote(std::string_view text);

// "[a b c]": items separated by single spaces inside square brackets.
template <typename Range>
std::string FormatList(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    out += fmt::format("{}", item);
  }
  out += ']';
  return out;
}

// Decodes one UTF-8 sequence at text[pos]. Returns the code point and sets
// `length`; on an invalid sequence returns -1 with length 1.
int DecodeUtf8(std::string_view text, size_t pos, size_t& length);

// Appends the UTF-8 encoding of a code point.
void AppendUtf8(std::string& out, int code_point);

}  // namespace varnel
