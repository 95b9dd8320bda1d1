// URLs: parsing (absolute URLs and relative references), joining a path
// onto a base, resolving a reference against a base, and the redacted form
// that may appear in messages.
//
// Parsing keeps every part as written (percent escapes are checked, not
// decoded) except the scheme, which is lower-cased, and the fragment, which
// is dropped. Control characters and spaces anywhere in the text are
// refused, so a parsed URL never carries a line break into a request.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/strings.h"

namespace varnel {

struct Url {
  std::string scheme;    // lower case; empty for a relative reference
  std::string userinfo;  // "user" or "user:password", without the "@"
  std::string host;      // host name or address; IPv6 literals keep their brackets
  std::string port;      // digits, or empty
  std::string path;      // as written, possibly empty
  std::string raw_query;  // without the "?", possibly empty
  bool has_authority = false;  // "//" followed the scheme (or began the reference)
  bool force_query = false;    // a "?" with nothing after it was written

  // host, or host:port.
  std::string HostPort() const;
  // The host without IPv6 brackets.
  std::string Hostname() const;
  // The text of the URL (without fragment).
  std::string String() const;
  // As String(), but with the password of the user information replaced by
  // "xxxxx" and the values of query parameters that commonly hold secrets
  // (tokens, signatures, passwords, codes) replaced by "REDACTED". The form
  // for messages and logs.
  std::string Redacted() const;
  // An absolute URL: a scheme and a non-empty host.
  bool IsAbsolute() const { return !scheme.empty() && !host.empty(); }
};

// Parses a URL or relative reference. Fails on control characters or
// spaces, an invalid scheme, a non-numeric port, or a bad percent escape.
Result<Url> ParseUrl(std::string_view text);

// As ParseUrl, and fails on a missing scheme or host ("parse "...": missing
// protocol scheme", "...: missing host").
Result<Url> ParseAbsoluteUrl(std::string_view text);

// A copy of `base` whose path is its path joined with `elem` as slash-
// separated paths and cleaned ("." and ".." resolved, repeated slashes
// collapsed); scheme, authority and query unchanged.
Url JoinPath(const Url& base, std::string_view elem);

// The reference resolved against the base as a browser does (RFC 3986
// section 5.2), e.g. a "Location" header against the request's URL.
Url ResolveReference(const Url& base, const Url& reference);

// The redacted form of a URL given as text: Url::Redacted() when the text
// parses, else the text with any "user:password@" password masked.
std::string RedactUrl(std::string_view text);

}  // namespace varnel
