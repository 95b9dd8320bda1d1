/*
 * Splits URL text into its parts, writes it back, joins and resolves paths, and masks credentials
 * for messages. ParseUrl does the splitting and drops the fragment; ParseAbsoluteUrl also demands
 * a scheme and a host, while JoinPath and ResolveReference work on values already parsed. Parts
 * keep their escaped spelling, since nothing here decodes them. ParseUrl's errors pass the input
 * through RedactUnparsed and must not use RedactUrl, which calls ParseUrl and would recurse
 * without end on text that fails.
 */
#include "internal/url/url.h"

#include <array>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"

namespace varnel {
namespace {

bool IsHex(char c) { return HexDigitValue(c) >= 0; }

// Digits, '+', '-' and '.' count only after a first letter, so "a1" is a scheme and "1a" is not.
bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Query parameters whose values are credentials in the services the tool
// talks to (OAuth, pre-signed object URLs, API keys).
constexpr std::array<std::string_view, 18> kSecretQueryNames = {
    "access_token",    "id_token",         "refresh_token",        "token",
    "client_secret",   "secret",           "password",             "passwd",
    "code",            "sig",              "signature",            "x-amz-signature",
    "x-amz-credential", "x-amz-security-token", "x-goog-signature", "x-goog-credential",
    "api_key",         "apikey",
};

// Ignores ASCII case, so "X-Amz-Signature" matches its lower-case entry.
bool IsSecretQueryName(std::string_view name) {
  for (std::string_view secret : kSecretQueryNames) {
    if (EqualFoldAscii(name, secret)) return true;
  }
  return false;
}

// Handles each pair between '&' signs on its own, keeping order and names: "a=1&sig=abc" becomes
// "a=1&sig=REDACTED". A pair without '=' is copied whole.
std::string RedactQuery(std::string_view query) {
  std::string out;
  size_t start = 0;
  // The "<=" admits an empty last pair, which keeps a trailing '&': for "a&", start reaches 2, the
  // size, and one more pass runs.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (start > 0) out += '&';
    if (eq != std::string_view::npos && IsSecretQueryName(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += "REDACTED";
    } else {
      out += pair;
    }
    start = end + 1;
  }
  return out;
}

// Everything after the first colon is replaced by a mask of fixed length, so "user:pw" becomes
// "user:xxxxx". Without a colon the text comes back as it is.
std::string MaskPassword(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(userinfo);
  return std::string(userinfo.substr(0, colon + 1)) + "xxxxx";
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  // The kept segments, as views into path. "/a/b/../c/." pushes a and b, drops b, pushes c and
  // ends with trailing set, giving "/a/c/".
  std::vector<std::string_view> out;
  const bool rooted = path.starts_with('/');
  size_t i = rooted ? 1 : 0;
  bool trailing = false;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    const bool last = j == path.size();
    // Only a final "." or ".." leaves this set; both name a directory, so the result must end in
    // '/'.
    trailing = false;
    if (seg == ".") {
      trailing = last;
    } else if (seg == "..") {
      // A ".." with nothing left to drop is ignored: "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else {
      // Empty segments are kept too, so "/a/" splits into "a" and "" and keeps its final slash.
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string result = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  if (trailing && !result.ends_with('/')) result += '/';
  return result;
}

// For text that does not parse: masks what looks like the password of an
// authority and secret query values.
std::string RedactUnparsed(std::string_view text) {
  std::string out(text);
  if (const size_t q = out.find('?'); q != std::string::npos) {
    const size_t hash = out.find('#', q);
    const size_t end = hash == std::string::npos ? out.size() : hash;
    out = out.substr(0, q + 1) + RedactQuery(std::string_view(out).substr(q + 1, end - q - 1)) +
          out.substr(end);
  }
  // Searched only now because masking the query may have changed the length of out.
  const size_t scheme_end = out.find("://");
  if (scheme_end == std::string::npos) return out;
  const size_t authority_start = scheme_end + 3;
  size_t authority_end = out.find_first_of("/?#", authority_start);
  if (authority_end == std::string::npos) authority_end = out.size();
  const std::string authority = out.substr(authority_start, authority_end - authority_start);
  // The last '@' ends the userinfo, as in ParseUrl, so "u:p@q@h" becomes "u:xxxxx@h".
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return out;
  return out.substr(0, authority_start) + MaskPassword(std::string_view(authority).substr(0, at)) +
         out.substr(authority_start + at);
}

}  // namespace

std::string Url::HostPort() const { return port.empty() ? host : host + ":" + port; }

std::string Url::Hostname() const {
  // Strips the brackets of an IPv6 literal, "[::1]" to "::1". The size test also keeps front() and
  // back() off an empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority || !host.empty()) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += HostPort();
  }
  out += path;
  // force_query stands for a '?' with nothing after it, which an empty raw_query alone could not
  // show.
  if (!raw_query.empty() || force_query) out += "?" + raw_query;
  return out;
}

std::string Url::Redacted() const {
  Url copy = *this;
  if (!copy.userinfo.empty()) copy.userinfo = MaskPassword(copy.userinfo);
  copy.raw_query = RedactQuery(copy.raw_query);
  return copy.String();
}

Result<Url> ParseUrl(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Fail(Errorf("parse {}: {}", Quote(RedactUnparsed(text)), why));
  };
  // The unsigned type keeps bytes from 0x80 up from comparing as negative and being refused as
  // control characters.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return fail("invalid character in URL");
  }
  Url url;
  std::string_view rest = text;
  // Cut first, so that a ':', '/' or '?' inside the fragment is not taken for a delimiter.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  const size_t colon = rest.find(':');
  const size_t stop = rest.find_first_of("/?");
  // A colon ends a scheme only when it comes before any '/' or '?', so "/a:b" is a plain path.
  // "host:8080/x" therefore parses as scheme "host" with path "8080/x".
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    if (colon == 0) return fail("missing protocol scheme");
    std::string_view scheme = rest.substr(0, colon);
    for (size_t i = 0; i < scheme.size(); ++i) {
      if (!IsSchemeChar(scheme[i], i == 0)) {
        return fail("first path segment in URL cannot contain colon");
      }
    }
    for (char c : scheme) url.scheme += AsciiToLower(c);
    rest.remove_prefix(colon + 1);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    url.force_query = url.raw_query.empty();
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest.remove_prefix(2);
    // The query is already cut off, so only a '/' can end the authority; without one, it takes all
    // of rest.
    const size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Must come off before the port is looked for, since "user:pw@host" has a colon of its own.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    const size_t port_colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (authority.starts_with('[') && bracket == std::string_view::npos) {
      return fail("missing ']' in host");
    }
    // Colons inside brackets belong to the address: "[::1]" has no port, while in "[::1]:80" the
    // last colon follows the bracket and the port is "80".
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      std::string_view port = authority.substr(port_colon + 1);
      // An empty port passes, so "h:" gives host "h" and no port.
      if (port.find_first_not_of("0123456789") != std::string_view::npos) {
        return fail(fmt::format("invalid port {} after host", Quote(authority.substr(port_colon))));
      }
      url.port = std::string(port);
      authority = authority.substr(0, port_colon);
    }
    url.host = std::string(authority);
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') continue;
    // The length test must come first: in "/%4", i is 1 and i + 2 equals the size, 3, so there is
    // no second digit to read.
    if (i + 2 >= rest.size() || !IsHex(rest[i + 1]) || !IsHex(rest[i + 2])) {
      return fail(fmt::format("invalid URL escape {}", Quote(rest.substr(i, 3))));
    }
  }
  url.path = std::string(rest);
  return url;
}

Result<Url> ParseAbsoluteUrl(std::string_view text) {
  auto url = ParseUrl(text);
  if (!url) return url;
  if (url->scheme.empty()) {
    return Fail(Errorf("parse {}: missing protocol scheme", Quote(RedactUrl(text))));
  }
  if (url->host.empty()) return Fail(Errorf("parse {}: missing host", Quote(RedactUrl(text))));
  return url;
}

Url JoinPath(const Url& base, std::string_view elem) {
  // Everything except the path, the query included, is carried over from base.
  Url out = base;
  std::string joined = base.path;
  // With either side empty no slash is added, so an empty elem does not lengthen the path.
  if (!joined.empty() && !elem.empty()) joined += '/';
  joined += elem;
  out.path = joined.empty() ? "" : CleanPath(joined);
  // Below an authority a path is always rooted.
  if (!out.path.empty() && out.path.front() != '/' && (base.has_authority || !base.host.empty())) {
    // A path of "." means the root itself and becomes "/" rather than "/."; "a" becomes "/a".
    out.path = out.path == "." ? "/" : "/" + out.path;
  }
  return out;
}

Url ResolveReference(const Url& base, const Url& ref) {
  Url out;
  if (!ref.scheme.empty()) {
    out = ref;
    out.path = RemoveDotSegments(ref.path);
    return out;
  }
  out.scheme = base.scheme;
  if (ref.has_authority || !ref.host.empty()) {
    out.has_authority = true;
    out.userinfo = ref.userinfo;
    out.host = ref.host;
    out.port = ref.port;
    out.path = RemoveDotSegments(ref.path);
    out.raw_query = ref.raw_query;
    out.force_query = ref.force_query;
    return out;
  }
  out.has_authority = base.has_authority;
  out.userinfo = base.userinfo;
  out.host = base.host;
  out.port = base.port;
  if (ref.path.empty()) {
    out.path = base.path;
    // A bare "?" counts as a query and replaces base's with an empty one; a wholly empty reference
    // keeps base's.
    const bool has_query = !ref.raw_query.empty() || ref.force_query;
    out.raw_query = has_query ? ref.raw_query : base.raw_query;
    out.force_query = has_query ? ref.force_query : base.force_query;
    return out;
  }
  if (ref.path.starts_with('/')) {
    out.path = RemoveDotSegments(ref.path);
  } else {
    std::string merged;
    if ((base.has_authority || !base.host.empty()) && base.path.empty()) {
      merged = "/" + ref.path;
    } else {
      const size_t slash = base.path.rfind('/');
      merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + ref.path;
    }
    out.path = RemoveDotSegments(merged);
  }
  out.raw_query = ref.raw_query;
  out.force_query = ref.force_query;
  return out;
}

std::string RedactUrl(std::string_view text) {
  if (auto url = ParseUrl(text)) {
    // A text with nothing to hide keeps its own spelling (and fragment).
    std::string redacted = url->Redacted();
    return redacted == url->String() ? std::string(text) : redacted;
  }
  return RedactUnparsed(text);
}

}  // namespace varnel
