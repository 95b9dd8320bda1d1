/*
 * Finds the implementation for a log entry's kind and version and hands the entry to it.
 * NewProposedEntry and UnmarshalEntry look up the kind in a process-wide registry and make its
 * front-end; BasicType then gets an entry object through PeltoType::VersionedUnmarshal, which asks
 * the kind's version map for a factory. The map parses its keys as ranges and the wanted version
 * as a strict semantic version at each lookup. Kinds and versions must be registered before they
 * are looked up. Both registries are guarded by a shared mutex and return copies of factories,
 * which therefore run outside the lock.
 */
#include "tlog/pkg/types/types.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <mutex>
#include <utility>

#include "internal/base/strings.h"
#include "internal/url/url.h"
#include "internal/io/reader.h"
#include "tlog/pkg/client/logger.h"

namespace varnel::types {

ArtifactURL ParseArtifactURL(std::string_view text) {
  ArtifactURL u;
  u.Text = std::string(text);
  // Text that is no URL with a scheme names a local file.
  auto url = ParseUrl(text);
  // A text that does not parse as a URL is also taken as a path, so this function cannot fail; a
  // bad location shows up only when it is opened. "testdata/a.txt" has no scheme and becomes the
  // path whole.
  if (!url || url->scheme.empty()) {
    u.Path = std::string(text);
    return u;
  }
  u.Scheme = url->scheme;
  u.Path = url->path;
  return u;
}

Error NewInputValidationError(const Error& err) {
  return Error::Typed(err.message(), std::make_shared<InputValidationError>(), {err});
}

bool IsInputValidationError(const Error& err) { return err.As<InputValidationError>() != nullptr; }

Error WithIndexKeys(const Error& err, std::vector<std::string> keys) {
  auto detail = std::make_shared<PartialIndexKeys>();
  detail->keys = std::move(keys);
  return Error::Typed(err.message(), std::move(detail), {err});
}

namespace {

// An empty pre means a release. Build metadata has no field because it plays no part in ordering.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool IsNumeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // The cast matters: isdigit is undefined for negative values, which a plain char above 127 can
    // have.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Result<uint64_t> ParseNumber(std::string_view part, std::string_view what) {
  if (!IsNumeric(part))
    return Fail(Errorf("invalid character(s) found in {} number \"{}\"", what, std::string(part)));
  if (part.size() > 1 && part[0] == '0') {
    return Fail(
        Errorf("{} number must not contain leading zeroes \"{}\"", what, std::string(part)));
  }
  // Nineteen digits give at most 9999999999999999999, which is below 2^64, so the conversion that
  // follows cannot overflow or throw. Every 20-digit number is refused, even one that would fit.
  if (part.size() > 19)
    return Fail(Errorf("{} number out of range \"{}\"", what, std::string(part)));
  return std::stoull(std::string(part));
}

bool ValidIdentifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Cuts the text from the right: build metadata first, then the prerelease, then the three numbers.
// "1.2.3-rc.1+b5" leaves the core "1.2.3", pre {"rc", "1"} and a build part that is checked and
// dropped.
Result<SemVer> Parse(std::string_view text) {
  if (text.empty()) return Fail(Error::New("version string empty"));
  std::string_view core = text;
  std::string_view build, pre;
  // This has to come before the search for a dash, since build metadata may contain dashes:
  // "1.0.0+a-b" is a release, not a prerelease.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    for (auto id : Split(build, ".")) {
      if (!ValidIdentifier(id))
        return Fail(Errorf("invalid build metadata \"{}\"", std::string(build)));
    }
  }
  // The first dash separates the prerelease; later ones belong to its identifiers, so "1.0.0-a-b"
  // has the single identifier "a-b".
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  auto parts = Split(core, ".");
  // Short forms such as "1.2" are refused here; a leading "v" passes this check and fails in
  // ParseNumber as part of the major number.
  if (parts.size() != 3) return Fail(Error::New("no major, minor and patch version found"));
  SemVer v;
  auto major = ParseNumber(parts[0], "major");
  if (!major) return Fail(major.error());
  auto minor = ParseNumber(parts[1], "minor");
  if (!minor) return Fail(minor.error());
  auto patch = ParseNumber(parts[2], "patch");
  if (!patch) return Fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // Tests whether a dash was seen, not whether text follows it: a default string_view has a null
  // pointer, while the empty rest of "1.0.0-" points into the input.
  if (pre.data() != nullptr) {
    for (auto id : Split(pre, ".")) {
      if (!ValidIdentifier(id)) return Fail(Errorf("invalid prerelease \"{}\"", std::string(pre)));
      // Besides being required by the standard, this lets Compare order numeric identifiers by
      // length. "01" is refused, but "0" and "0a" pass.
      if (IsNumeric(id) && id.size() > 1 && id[0] == '0') {
        return Fail(
            Errorf("prerelease number must not contain leading zeroes \"{}\"", std::string(id)));
      }
      v.pre.emplace_back(id);
    }
  }
  return v;
}

// Returns -1, 0 or 1 by semantic version precedence. Versions that differ only in build metadata
// compare equal, as Parse did not keep it.
int Compare(const SemVer& a, const SemVer& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // With equal numbers a release ranks above its prereleases, so 1.0.0-rc.1 is below 1.0.0; two
  // releases are equal.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = IsNumeric(x), yn = IsNumeric(y);
    if (xn && yn) {
      // Without leading zeroes the longer number is the larger, so 9 is below 10 although "9"
      // sorts after "10" as text. Equal lengths fall through to the text comparison, which then
      // agrees with the numeric order. No conversion is needed, so identifiers of any length work.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters or dashes, so 1.0.0-1 is below
      // 1.0.0-alpha.
      return xn ? -1 : 1;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // All shared identifiers are equal, so the longer list wins: 1.0.0-alpha is below 1.0.0-alpha.1.
  return cmp(a.pre.size(), b.pre.size());
}

struct Comparator {
  std::string op;
  SemVer v;
};
using Range = std::vector<std::vector<Comparator>>;  // alternatives of conjunctions

// Splits at "||" into alternatives and at spaces into comparators. ">=1.0.0 <2.0.0 || 3.0.0" gives
// two alternatives, the first with two comparators and the second with "=" 3.0.0.
Result<Range> ParseRange(std::string_view text) {
  Range range;
  size_t start = 0;
  while (true) {
    size_t at = text.find("||", start);
    std::string_view alt =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    std::vector<Comparator> all;
    for (auto word : Split(alt, " ")) {
      // Repeated spaces, and those around "||", leave empty words, which carry no comparator.
      if (word.empty()) continue;
      Comparator c;
      // The two-character operators must come first: if ">" were tried before ">=", the word
      // ">=1.0.0" would leave "=1.0.0", which is no version.
      for (std::string_view op : {">=", "<=", "!=", "==", ">", "<", "="}) {
        if (word.starts_with(op)) {
          c.op = std::string(op);
          word.remove_prefix(op.size());
          break;
        }
      }
      if (c.op.empty()) c.op = "=";
      // An operator must touch its version. In "> 1.0.0" the word ">" leaves an empty text, and
      // the whole range is refused.
      auto v = Parse(word);
      if (!v) return Fail(Errorf("could not parse Range \"{}\": {}", std::string(text), v.error()));
      c.v = std::move(*v);
      all.push_back(std::move(c));
    }
    // An alternative without comparators would hold for every version, so "1.0.0 ||" is an error
    // and not a catch-all.
    if (all.empty())
      return Fail(Errorf("could not parse Range \"{}\": empty alternative", std::string(text)));
    range.push_back(std::move(all));
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  return range;
}

bool Holds(const Comparator& c, const SemVer& v) {
  // The version looked up is on the left, as in "version >= bound".
  const int r = Compare(v, c.v);
  if (c.op == ">=") return r >= 0;
  if (c.op == "<=") return r <= 0;
  if (c.op == "!=") return r != 0;
  if (c.op == ">") return r > 0;
  if (c.op == "<") return r < 0;
  // Both "=" and "==" end up here.
  return r == 0;
}

// Alternatives are joined by or, their comparators by and. Prereleases get no special treatment:
// 2.0.0-rc.1 lies in "<2.0.0" because it ranks below 2.0.0.
bool Contains(const Range& range, const SemVer& v) {
  for (const auto& all : range) {
    bool ok = true;
    for (const auto& c : all) ok = ok && Holds(c, v);
    if (ok) return true;
  }
  return false;
}

}  // namespace

Status ParseSemVer(std::string_view text) {
  auto v = Parse(text);
  if (!v) return Fail(v.error());
  return {};
}

Result<bool> SemVerRangeContains(std::string_view range, std::string_view version) {
  // The range is parsed first, so its error is the one returned when both texts are bad.
  auto r = ParseRange(range);
  if (!r) return Fail(r.error());
  auto v = Parse(version);
  if (!v) return Fail(v.error());
  return Contains(*r, *v);
}

// Reads take the shared lock too: registration is meant for start-up, but a
// late one must not race a reader.
size_t SemVerEntryFactoryMap::Count() const {
  std::shared_lock lock(mu_);
  return factory_map_.size();
}

Result<EntryFactory> SemVerEntryFactoryMap::GetEntryFactory(std::string_view version) const {
  std::shared_lock lock(mu_);
  auto v = Parse(version);
  if (!v) {
    client::Logger().Error(v.error().message());
    return Fail(v.error());
  }
  // Keys are tried in text order and the first match wins. If "0.0.1" and ">=0.0.1" are both
  // registered, 0.0.1 gets the factory of the former, since '0' sorts before '>'. Overlapping
  // ranges are not detected at registration.
  for (const auto& [key, factory] : factory_map_) {
    auto range = ParseRange(key);
    // SetEntryFactory stores only keys that parse, so an error here would mean that this rule was
    // broken.
    if (!range) {
      client::Logger().Error(range.error().message());
      return Fail(range.error());
    }
    if (Contains(*range, *v)) return factory;
  }
  return Fail(Errorf("unable to locate entry for version {}", version));
}

Status SemVerEntryFactoryMap::SetEntryFactory(std::string_view version_range,
                                              EntryFactory factory) {
  std::unique_lock lock(mu_);
  // Parsed only as a check; the text itself is the key. "0.0.1" and "=0.0.1" mean the same but are
  // kept as two entries.
  if (auto range = ParseRange(version_range); !range) {
    client::Logger().Error(range.error().message());
    return Fail(range.error());
  }
  factory_map_.insert_or_assign(std::string(version_range), std::move(factory));
  return {};
}

std::vector<std::string> SemVerEntryFactoryMap::SupportedVersions() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [key, _] : factory_map_) out.push_back(key);
  return out;
}

bool PeltoType::IsSupportedVersion(std::string_view version) const {
  for (const auto& v : SupportedVersions()) {
    // Compares text, not ranges: with the key ">=1.0.0" this is false for "1.2.0", although
    // GetEntryFactory would find a factory for it.
    if (v == version) return true;
  }
  return false;
}

std::vector<std::string> PeltoType::SupportedVersions() const {
  return VersionMap->SupportedVersions();
}

Result<std::unique_ptr<EntryImpl>> PeltoType::VersionedUnmarshal(const models::ProposedEntry* entry,
                                                                 std::string_view version) const {
  auto factory = VersionMap->GetEntryFactory(version);
  if (!factory) {
    return Fail(
        Errorf("{} implementation for version '{}' not found: {}", Kind, version, factory.error()));
  }
  std::unique_ptr<EntryImpl> object = (*factory)();
  if (object == nullptr) return Fail(Error::New("failure generating object"));
  // The version is resolved before this point, so a null entry still fails for an unknown version.
  // BasicType::CreateProposedEntry uses the blank object to build a new entry.
  if (entry == nullptr) return object;
  if (auto st = object->Unmarshal(*entry); !st) return Fail(st.error());
  return object;
}

Result<std::string> PeltoType::EnvelopeVersion(const models::ProposedEntry& entry) {
  const auto* envelope = dynamic_cast<const models::Envelope*>(&entry);
  // Covers both an entry that is no envelope at all and an envelope without the field.
  if (envelope == nullptr || !envelope->APIVersion) {
    return Fail(Error::New("proposed entry has no apiVersion"));
  }
  return *envelope->APIVersion;
}

namespace {

struct KindRegistry {
  std::shared_mutex mu;
  std::map<std::string, TypeFactory, std::less<>> kinds;
};

KindRegistry& Kinds() {
  // Allocated once and not deleted, so lookups stay valid while other static objects are destroyed
  // at exit. Initialization of a local static is thread-safe, and kinds may register in any order.
  static KindRegistry* registry = new KindRegistry();
  return *registry;
}

}  // namespace

void RegisterKind(std::string kind, TypeFactory factory) {
  auto& r = Kinds();
  std::unique_lock lock(r.mu);
  r.kinds.insert_or_assign(std::move(kind), std::move(factory));
}

std::optional<TypeFactory> LookupKind(std::string_view kind) {
  auto& r = Kinds();
  std::shared_lock lock(r.mu);
  auto it = r.kinds.find(kind);
  if (it == r.kinds.end()) return std::nullopt;
  // Returns a copy, so the caller can run the factory after the lock is gone, even if the kind is
  // registered again meanwhile.
  return it->second;
}

Result<models::ProposedEntryPtr> NewProposedEntry(const Context& ctx, std::string_view kind,
                                                  std::string_view version,
                                                  const ArtifactProperties& props) {
  auto factory = LookupKind(kind);
  if (!factory) return Fail(Errorf("could not create entry for kind '{}'", kind));
  // Each call makes a new front-end, which lives only until this function returns; the proposed
  // entry must not depend on it.
  auto type = (*factory)();
  if (type == nullptr) return Fail(Errorf("error generating object for kind '{}'", kind));
  return type->CreateProposedEntry(ctx, version, props);
}

Result<std::unique_ptr<EntryImpl>> UnmarshalEntry(const models::ProposedEntry* entry) {
  if (entry == nullptr) return Fail(Error::New("proposed entry cannot be nil"));
  const std::string kind = entry->Kind();
  auto factory = LookupKind(kind);
  if (!factory) return Fail(Errorf("could not unmarshal entry for kind '{}'", kind));
  auto type = (*factory)();
  if (type == nullptr) return Fail(Errorf("error generating object for kind '{}'", kind));
  return type->UnmarshalEntry(entry);
}

}  // namespace varnel::types

namespace varnel::types {

Result<models::ProposedEntryPtr> BasicType::CreateProposedEntry(const Context& ctx,
                                                                std::string_view version,
                                                                const ArtifactProperties& props) {
  // The view now points into info_, which is a reference: the KindInfo given to the constructor
  // must outlive this object.
  if (version.empty()) version = info_.default_version;
  auto entry = type_.VersionedUnmarshal(nullptr, version);
  if (!entry) return Fail(Errorf("{}: {}", info_.create_context, entry.error()));
  // Only a failed version lookup gets the create_context prefix; errors from building the entry
  // pass through unchanged.
  return (*entry)->CreateFromArtifactProperties(ctx, props);
}

Result<std::unique_ptr<EntryImpl>> BasicType::UnmarshalEntry(const models::ProposedEntry* entry) {
  if (entry == nullptr) return Fail(Error::New("proposed entry cannot be nil"));
  // The type is checked before the version, so an envelope of another kind is reported as such
  // even if its version is also unknown.
  if (!info_.is_own(*entry)) {
    if (info_.wrong_type_names_kind) return Fail(Errorf("{}: {}", info_.wrong_type, entry->Kind()));
    return Fail(Error::New(info_.wrong_type));
  }
  auto version = PeltoType::EnvelopeVersion(*entry);
  if (!version) return Fail(version.error());
  // An empty apiVersion is not replaced by the default here, as it is on creation; it fails as an
  // unparsable version.
  return type_.VersionedUnmarshal(entry, *version);
}

void MustSetEntryFactory(VersionEntryFactoryMap& map, std::string_view version,
                         EntryFactory factory) {
  if (auto st = map.SetEntryFactory(version, std::move(factory)); !st) {
    client::Logger().Panic(st.error().message());
  }
}

}  // namespace varnel::types

namespace varnel::types {

std::string SpecTypeName(const models::SpecValue& spec) {
  const JsonValue* v = spec.untyped();
  // A spec with no JSON value may still hold a typed record, and present() tells that from an
  // empty spec.
  if (v == nullptr || v->is_null()) return spec.present() ? "typed record" : "<nil>";
  switch (v->kind()) {
    case JsonValue::Kind::kBool:
      return "bool";
    case JsonValue::Kind::kNumber:
      return "json.Number";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "[]interface {}";
    // Null was handled above, which leaves objects for this branch. The names follow the way Go
    // prints types.
    default:
      return "map[string]interface {}";
  }
}

Result<std::string> ReadLocalFile(const ArtifactURL& location) {
  auto file = FileReader::Open(CleanPath(location.Path));
  if (!file) return Fail(file.error());
  return ReadAll(*file);
}

// The pointer refers to text inside the object and is valid only as long as the object lives
// unchanged. A value that is not an object gives nullptr, so calls can be made without a check
// first.
const std::string* TextMember(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.is_object() ? object.Find(name) : nullptr;
  return v != nullptr && v->is_string() ? &v->text() : nullptr;
}

const JsonValue* ObjectMember(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.is_object() ? object.Find(name) : nullptr;
  return v != nullptr && v->is_object() ? v : nullptr;
}

Result<std::string> ReadEnvelopeArtifact(const ArtifactProperties& props,
                                         std::string_view url_refusal) {
  if (props.ArtifactBytes) return *props.ArtifactBytes;
  if (!props.ArtifactPath) return Fail(Error::New("path to artifact file must be specified"));
  if (props.ArtifactPath->IsAbs()) return Fail(Error::New(std::string(url_refusal)));
  return ReadLocalFile(*props.ArtifactPath);
}

std::string HashKey(std::string_view algorithm, std::string_view value) {
  // Lower-casing makes keys independent of how a digest was written: "SHA256" and "AB12" give
  // "sha256:ab12".
  return AsciiLower(fmt::format("{}:{}", algorithm, value));
}

}  // namespace varnel::types
