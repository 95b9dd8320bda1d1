#include "internal/restruntime/formats.h"

#include <re2/re2.h>

#include "internal/base/format.h"

#include <memory>

namespace varnel {

FormatRegistry::FormatRegistry(const FormatRegistry& other) {
  std::shared_lock lock(other.mu_);
  entries_ = other.entries_;
}

const FormatRegistry::Entry* FormatRegistry::FindLocked(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool FormatRegistry::Add(std::string name, std::type_index value_type, Check check) {
  std::unique_lock lock(mu_);
  for (auto& e : entries_) {
    if (e.name == name) {
      e.type = value_type;
      e.check = std::move(check);
      return false;
    }
  }
  entries_.push_back(Entry{std::move(name), value_type, std::move(check)});
  return true;
}

bool FormatRegistry::Contains(std::string_view name) const {
  std::shared_lock lock(mu_);
  return FindLocked(name) != nullptr;
}

std::optional<std::type_index> FormatRegistry::ValueType(std::string_view name) const {
  std::shared_lock lock(mu_);
  if (const Entry* e = FindLocked(name)) return e->type;
  return std::nullopt;
}

bool FormatRegistry::Validates(std::string_view name, std::string_view text) const {
  Check check;
  {
    std::shared_lock lock(mu_);
    const Entry* e = FindLocked(name);
    if (e == nullptr || !e->check) return false;
    check = e->check;
  }
  // Run outside the lock: a check may be slow or consult the registry.
  return check(text);
}

Result<std::string> FormatRegistry::Parse(std::string_view name, std::string_view text) const {
  if (!Contains(name)) return Fail(Errorf("unknown string format {}", Quote(name)));
  if (!Validates(name, text)) return Fail(Errorf("{} is not a valid {}", Quote(text), name));
  return std::string(text);
}

namespace {

// Each pattern is compiled once; RE2 objects are safe to share between threads.
const RE2& EmailPattern() {
  static const RE2 re(
      R"(^(?:[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
      R"(|"(?:[\x20\x21\x23-\x5b\x5d-\x7e]|\\[\x20-\x7e])*"))"
      R"(@(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*)"
      R"(|\[[\x21-\x5a\x5e-\x7e]*\])$)");
  return re;
}

const RE2& URIPattern() {
  static const RE2 re(
      R"(^(?:[A-Za-z][A-Za-z0-9+.\-]*:)?)"
      R"((?:[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=]|%[0-9A-Fa-f]{2})*$)");
  return re;
}

}  // namespace

bool IsEmail(std::string_view text) {
  // RFC 5321 caps a path at 254 octets; longer texts are not addresses.
  if (text.size() > 254) return false;
  return RE2::FullMatch(text, EmailPattern());
}

bool IsURI(std::string_view text) {
  if (text.empty()) return false;
  // A colon before the first "/", "?" or "#" introduces a scheme, which must
  // then be well formed; "a b:c" and ":x" are not URIs.
  size_t colon = text.find(':');
  size_t delim = text.find_first_of("/?#");
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim)) {
    static const RE2 scheme(R"([A-Za-z][A-Za-z0-9+.\-]*)");
    if (!RE2::FullMatch(text.substr(0, colon), scheme)) return false;
  }
  return RE2::FullMatch(text, URIPattern());
}

FormatRegistry& DefaultFormats() {
  static FormatRegistry* registry = [] {
    auto* r = new FormatRegistry();
    r->Add<std::string>("email", IsEmail);
    r->Add<std::string>("uri", IsURI);
    return r;
  }();
  return *registry;
}

}  // namespace varnel
