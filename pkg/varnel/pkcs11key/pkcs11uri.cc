/*
 * Turns a URI such as "pkcs11:token=a;object=b?module-path=/m" into a filled config. Parse drops
 * the fragment, checks the scheme, splits the rest at the first "?" and runs both halves through
 * one query-string parser, then takes the first value of each attribute it knows and validates
 * them. The query may carry a PIN, so working copies live in a scratch object that wipes them when
 * Parse returns, while the config wipes the attributes it keeps when they are replaced or
 * destroyed.
 */
#include "pkg/varnel/pkcs11key/pkcs11uri.h"

#include <charconv>
#include <cstdint>

#include <openssl/crypto.h>

#include "internal/encoding/encoding.h"
#include "pkg/varnel/env/env.h"

namespace varnel::pkcs11key {
namespace {

void WipeText(std::string& text) {
  // Must come before clear(), which only resets the length and leaves the bytes in memory. Unlike
  // a plain memset, OPENSSL_cleanse is not optimized away.
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Query-string unescaping: "+" is a blank, "%XX" a byte. The bad escape is
// not quoted: it may be part of a PIN.
Result<std::string> QueryUnescape(std::string_view s) {
  auto out = PercentDecode(s, PercentDecoding::kQuery);
  if (!out) return Fail(Error::New("invalid URL escape"));
  return out;
}

// Parses "a=1&b=2" into `out`, keeping the order of repeated names. Like a
// query-string parser it goes on past a bad pair and reports the first
// error at the end.
Status ParseQuery(std::string_view query, UriAttributes& out) {
  std::optional<Error> first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The npos test ends the loop after the last pair: npos + 1 wraps to 0, so substr would return
    // the whole query again and the loop would never finish.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error::New("invalid semicolon separator in query");
      continue;
    }
    size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    // Only the first "=" splits, so "a=b=c" gives the value "b=c"; "a" alone counts as "a" with an
    // empty value.
    std::string_view raw_value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    auto key = QueryUnescape(raw_key);
    if (!key) {
      if (!first) first = key.error();
      continue;
    }
    auto value = QueryUnescape(raw_value);
    if (!value) {
      if (!first) first = value.error();
      continue;
    }
    out[*key].push_back(std::move(*value));
  }
  if (first) return Fail(*first);
  return {};
}

// An absent name and an empty value both come back as "". Of repeated names the first wins:
// "id=1&id=2" gives "1".
std::string First(const UriAttributes& attrs, const std::string& name) {
  auto it = attrs.find(name);
  if (it == attrs.end() || it->second.empty()) return "";
  return it->second.front();
}

// A decimal integer with an optional sign.
std::optional<int64_t> ParseInt(std::string_view s) {
  // from_chars accepts a leading "-" but not "+", so the plus is removed by hand.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // Trailing text such as "12x" stops ptr short of the end, and a number too large for int64_t
  // sets ec; both are refused.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The PIN's copies among parsed attributes.
void WipePinValues(UriAttributes& attrs) {
  auto it = attrs.find("pin-value");
  if (it == attrs.end()) return;
  for (std::string& value : it->second) WipeText(value);
}

// Wipes, on every way out of Parse, the scratch copies that may hold the PIN.
struct ParseScratch {
  std::string query;
  UriAttributes query_attrs;
  std::string pin;
  ~ParseScratch() {
    WipeText(query);
    WipePinValues(query_attrs);
    WipeText(pin);
  }
};

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Pkcs11UriConfig NewPkcs11UriConfig() { return Pkcs11UriConfig{}; }

Pkcs11UriConfig& Pkcs11UriConfig::operator=(Pkcs11UriConfig&& other) {
  // Without this test, self-assignment would wipe the object's own PIN values.
  if (this != &other) {
    WipePinValues(uriQueryAttributes);
    uriPathAttributes = std::move(other.uriPathAttributes);
    uriQueryAttributes = std::move(other.uriQueryAttributes);
    ModulePath = std::move(other.ModulePath);
    SlotID = other.SlotID;
    TokenLabel = std::move(other.TokenLabel);
    KeyLabel = std::move(other.KeyLabel);
    KeyID = std::move(other.KeyID);
    Pin = std::move(other.Pin);
  }
  return *this;
}

// Parse leaves the decoded pin-value among the query attributes, apart from Pin, so it needs its
// own wipe here.
Pkcs11UriConfig::~Pkcs11UriConfig() { WipePinValues(uriQueryAttributes); }

Status Pkcs11UriConfig::Parse(std::string_view uri) {
  for (char c : uri) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail(Errorf("parse uri: {}", Error::New("net/url: invalid control character in URL")));
    }
  }
  std::string_view rest = uri.substr(0, uri.find('#'));
  std::string_view scheme;
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) ok = ok && IsSchemeChar(rest[i], i == 0);
    if (ok) scheme = rest.substr(0, colon);
  }
  if (scheme.empty() && colon == 0) {
    return Fail(Errorf("parse uri: {}", Error::New("missing protocol scheme")));
  }
  if (scheme != "pkcs11") return Fail(Error::New("invalid uri: not a PKCS11 uri"));
  // colon is a real position here, since scheme is non-empty only when one was found;
  // "pkcs11:token=a" leaves "token=a".
  rest.remove_prefix(colon + 1);

  size_t q = rest.find('?');
  std::string path(rest.substr(0, q));
  ParseScratch scratch;
  // A reference, so the edits below act on the string that the scratch destructor wipes; a
  // separate copy would escape it.
  std::string& query = scratch.query;
  query = q == std::string_view::npos ? "" : rest.substr(q + 1);
  // Separators are rewritten before unescaping, so an escaped "%3B" inside a value survives as a
  // semicolon.
  for (auto& c : path) {
    if (c == ';') c = '&';
  }
  for (auto& c : query) {
    if (c == ';') c = '&';
  }
  UriAttributes path_attrs;
  UriAttributes& query_attrs = scratch.query_attrs;
  if (auto s = ParseQuery(path, path_attrs); !s) return Fail(Errorf("parse uri path: {}", s.error()));
  if (auto s = ParseQuery(query, query_attrs); !s) {
    return Fail(Errorf("parse uri query: {}", s.error()));
  }

  std::string module_path = First(query_attrs, "module-path");
  scratch.pin = First(query_attrs, "pin-value");
  std::string token = First(path_attrs, "token");
  std::string slot = First(path_attrs, "slot-id");
  std::string object = First(path_attrs, "object");
  std::string id = First(path_attrs, "id");

  if (token.empty() && slot.empty()) {
    return Fail(Error::New("invalid uri: one of token and slot-id must be set"));
  }
  // Stays unset when the URI has no slot-id, which keeps that case apart from slot 0.
  std::optional<int64_t> slot_id;
  if (!slot.empty()) {
    slot_id = ParseInt(slot);
    if (!slot_id) return Fail(Errorf("invalid uri: slot-id '{}' is not a valid number", slot));
  }
  // The environment is only a fallback: a non-empty module-path in the URI takes precedence.
  if (module_path.empty()) module_path = env::Getenv(env::Variable("VARNEL_PKCS11_MODULE_PATH"));
  if (module_path.empty()) {
    return Fail(Error::New(
        "invalid uri: module-path or VARNEL_PKCS11_MODULE_PATH must be set to the absolute path "
        "of the PKCS11 module"));
  }
  if (object.empty() && id.empty()) {
    return Fail(Error::New("invalid uri: one of object and id must be set"));
  }

  // Members are written only after the last check, so a failed Parse leaves the earlier
  // configuration as it was.
  uriPathAttributes = std::move(path_attrs);
  ModulePath = std::move(module_path);
  SlotID = slot_id;
  TokenLabel = std::move(token);
  KeyLabel = std::move(object);
  KeyID = std::move(id);
  // Clears PIN values left by an earlier Parse before the assignment discards them.
  WipePinValues(uriQueryAttributes);
  uriQueryAttributes = std::move(query_attrs);
  Pin = SecretBytes::Take(scratch.pin);
  return {};
}

}  // namespace varnel::pkcs11key
