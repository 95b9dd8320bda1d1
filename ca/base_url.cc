#include "ca/base_url.h"

#include <vector>

#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace varnel::ca {

std::string BaseURL::String() const {
  std::string out = scheme + "://" + authority + path;
  if (!raw_query.empty()) out += "?" + raw_query;
  return out;
}

std::string BaseURL::Redacted() const {
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return String();
  const size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return String();
  BaseURL copy = *this;
  copy.authority = authority.substr(0, colon + 1) + "xxxxx" + authority.substr(at);
  return copy.String();
}

Result<BaseURL> ParseBaseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x21 || c == 0x7f) {
      return Fail(Errorf("parse {}: invalid character in URL", Quote(text)));
    }
  }
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return Fail(Errorf("parse {}: missing protocol scheme", Quote(text)));
  }
  BaseURL url;
  url.scheme = std::string(text.substr(0, sep));
  for (char& c : url.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = text.substr(sep + 3);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  url.authority = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
  if (url.authority.empty()) {
    return Fail(Errorf("parse {}: missing host", Quote(text)));
  }
  return url;
}

BaseURL JoinPath(const BaseURL& base, std::string_view elem) {
  BaseURL out = base;
  std::string joined = base.path;
  if (!joined.empty() && !elem.empty()) joined += '/';
  joined += elem;
  out.path = joined.empty() ? "" : CleanPath(joined);
  return out;
}

}  // namespace varnel::ca
