/*
 * Byte-wise text helpers, lexical path cleaning and strict decimal parsing. TrimAscii and Split
 * return views into the caller's text, which must outlive them, while the case and path functions
 * build new strings.
 */
#include "internal/base/strings.h"

#include <charconv>
#include <system_error>

#include "internal/base/format.h"

namespace varnel {

bool IsAsciiSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos && c != '\0'; }

char AsciiToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

std::string_view TrimAscii(std::string_view s, std::string_view set) {
  const size_t begin = s.find_first_not_of(set);
  // Nothing is left to keep, so the result is an empty view at the end of s.
  if (begin == std::string_view::npos) return s.substr(s.size());
  // A character outside the set was found above, so find_last_not_of finds one too.
  return s.substr(begin, s.find_last_not_of(set) - begin + 1);
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    // An empty sep would match at start each time without moving it, and the loop would not end.
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  size_t dotdot = out.size();  // out[:dotdot] is what ".." must not remove
  size_t r = 0;
  const size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // Reading path[r + 1] was in range, because the branch before took a '.' that ends the path.
      r += 2;
      if (out.size() > dotdot) {
        // Cuts back to the slash before the last element: "a/b" becomes "a", and "/a" becomes "/"
        // because w stops at dotdot.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Moving the mark keeps a later ".." from removing this one, so "../.." stays whole.
        dotdot = out.size();
      }
    } else {
      // The root slash already separates the first element.
      if (out.size() != (rooted ? 1u : 0u)) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

Result<uint64_t> ParseDecimal(std::string_view text, uint64_t max) {
  const auto syntax = [&] { return Errorf("parsing {}: invalid syntax", Quote(text)); };
  if (text.empty()) return Fail(syntax());
  for (char c : text) {
    // Checking every character first makes bad syntax win over overflow, as in
    // "99999999999999999999x".
    if (c < '0' || c > '9') return Fail(syntax());
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports what 64 bits cannot hold; a smaller bound needs the comparison with max.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > max)) {
    return Fail(Errorf("parsing {}: value out of range", Quote(text)));
  }
  if (ec != std::errc() || end != text.data() + text.size()) return Fail(syntax());
  return value;
}

}  // namespace varnel
