// The certificate authority's base URL, parsed once when the client is made,
// and the endpoint URLs derived from it.
//
// Local helper of this folder: the tool has no general URL type yet.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::ca {

struct BaseURL {
  std::string scheme;     // "https"
  std::string authority;  // host, optional user info and port, as written
  std::string path;       // as written, possibly empty
  std::string raw_query;  // without the "?", possibly empty

  // "scheme://authority/path?query".
  std::string String() const;
  // As String(), with the password of any user info replaced by "xxxxx":
  // the form that may appear in messages.
  std::string Redacted() const;
};

// Accepts "scheme://authority[/path][?query][#fragment]" (the fragment is
// dropped). Fails on a missing scheme or authority, and on control
// characters or spaces anywhere in the text.
Result<BaseURL> ParseBaseURL(std::string_view text);

// A copy of `base` whose path is its path joined with `elem` as slash-
// separated paths and cleaned ("." and ".." resolved, repeated slashes
// collapsed); scheme, authority and query unchanged.
BaseURL JoinPath(const BaseURL& base, std::string_view elem);

}  // namespace varnel::ca
