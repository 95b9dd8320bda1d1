// The registry of log-entry kinds and their versions, and the interfaces
// every kind (TypeImpl) and every kind version (EntryImpl) implements.
//
// Kinds register their front-end once at start-up (RegisterKind), and each
// kind version its factory in the kind's version map; afterwards the
// registries are only read, from any thread. NewProposedEntry builds the
// entry a client proposes from ArtifactProperties; UnmarshalEntry turns an
// envelope read from the log into the entry object of its kind and version,
// decoded and validated.
//
// Version maps look versions up by Semantic Versioning 2.0 rules: a key is a
// range expression ("0.0.1", ">=1.0.0 <2.0.0 || 3.0.0") and the requested
// text must be a strict version (no leading "v", three parts).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

namespace varnel::types {

// A location given for an artifact, signature or key: a local path, or an
// absolute URL (one with a scheme).
struct ArtifactURL {
  std::string Scheme;  // "" for a plain path
  std::string Path;    // the path component
  std::string Text;    // as given

  bool IsAbs() const { return !Scheme.empty(); }
};
// "scheme:..." gives a scheme (and, after "//", an authority that is not
// part of the path); anything else is a plain path. Query and fragment of
// an absolute URL are not part of its path.
ArtifactURL ParseArtifactURL(std::string_view text);

// The inputs of an entry to be proposed; each kind version takes what it
// needs. A byte member that is present but empty is told apart from an
// absent one where a kind needs that.
struct ArtifactProperties {
  std::optional<std::string> AdditionalAuthenticatedData;
  std::optional<ArtifactURL> ArtifactPath;
  std::string ArtifactHash;  // hex digest, optionally "algorithm:" first
  std::optional<std::string> ArtifactBytes;
  std::optional<ArtifactURL> SignaturePath;
  std::optional<std::string> SignatureBytes;
  std::vector<ArtifactURL> PublicKeyPaths;
  std::vector<std::string> PublicKeyBytes;
  std::string PKIFormat;
};

// Marks failures caused by submitted content (missing parts, malformed keys
// or signatures, signatures that do not verify). The error's text is the
// wrapped error's, and the wrapped error stays reachable.
struct InputValidationError : ErrorDetail {};
Error NewInputValidationError(const Error& err);
bool IsInputValidationError(const Error& err);

// The keys an IndexKeys call had gathered when it failed; found on its
// error with As<PartialIndexKeys>(). The error's text is the cause's.
struct PartialIndexKeys : ErrorDetail {
  std::vector<std::string> keys;
};
Error WithIndexKeys(const Error& err, std::vector<std::string> keys);

using PublicKeys = std::vector<std::shared_ptr<const pki::PublicKey>>;

// One kind at one version.
class EntryImpl {
 public:
  virtual ~EntryImpl() = default;
  virtual std::string APIVersion() const = 0;
  // "algorithm:hexvalue", lower-case.
  virtual Result<std::string> ArtifactHash() const = 0;
  // The body the log stores and hashes.
  virtual Result<std::string> Canonicalize(const Context& ctx) = 0;
  virtual Result<models::ProposedEntryPtr> CreateFromArtifactProperties(
      const Context& ctx, const ArtifactProperties& props) = 0;
  // The log's search keys; an error may carry the keys gathered before it
  // (PartialIndexKeys).
  virtual Result<std::vector<std::string>> IndexKeys() const = 0;
  // Success when the entry holds everything an upload needs; else the first
  // missing part.
  virtual Status Insertable() const = 0;
  // Fills the entry from an envelope and validates it.
  virtual Status Unmarshal(const models::ProposedEntry& entry) = 0;
  virtual Result<PublicKeys> Verifiers() const = 0;
};

using EntryFactory = std::function<std::unique_ptr<EntryImpl>()>;

// Versions of one kind.
class VersionEntryFactoryMap {
 public:
  virtual ~VersionEntryFactoryMap() = default;
  virtual size_t Count() const = 0;
  // The factory whose range holds `version`: the version's parse error (also
  // logged), or "unable to locate entry for version <version>".
  virtual Result<EntryFactory> GetEntryFactory(std::string_view version) const = 0;
  // Registers under the range text (replacing any factory under the same
  // text); the range's parse error (also logged) otherwise.
  virtual Status SetEntryFactory(std::string_view version_range, EntryFactory factory) = 0;
  // Registered range texts, in no particular order.
  virtual std::vector<std::string> SupportedVersions() const = 0;
};

class SemVerEntryFactoryMap final : public VersionEntryFactoryMap {
 public:
  size_t Count() const override;
  Result<EntryFactory> GetEntryFactory(std::string_view version) const override;
  Status SetEntryFactory(std::string_view version_range, EntryFactory factory) override;
  std::vector<std::string> SupportedVersions() const override;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, EntryFactory, std::less<>> factory_map_;
};

// Strict Semantic Versioning 2.0 parsing and range matching, as the version
// maps use them.
Status ParseSemVer(std::string_view text);
// True when `version` lies in `range`; errors for unparsable texts.
Result<bool> SemVerRangeContains(std::string_view range, std::string_view version);

// One kind's front-end.
class TypeImpl {
 public:
  virtual ~TypeImpl() = default;
  // An empty version means the kind's default.
  virtual Result<models::ProposedEntryPtr> CreateProposedEntry(const Context& ctx,
                                                               std::string_view version,
                                                               const ArtifactProperties& props) = 0;
  virtual std::string DefaultVersion() const = 0;
  virtual bool IsSupportedVersion(std::string_view version) const = 0;
  virtual std::vector<std::string> SupportedVersions() const = 0;
  virtual Result<std::unique_ptr<EntryImpl>> UnmarshalEntry(const models::ProposedEntry* entry) = 0;
};

// What the front-ends share: the kind name and its version map.
struct PeltoType {
  std::string Kind;
  std::shared_ptr<VersionEntryFactoryMap> VersionMap;

  // Exact match against SupportedVersions().
  bool IsSupportedVersion(std::string_view version) const;
  std::vector<std::string> SupportedVersions() const;
  // The entry object of `version`: empty when `entry` is null, else filled
  // by its Unmarshal (whose error is returned unchanged).
  Result<std::unique_ptr<EntryImpl>> VersionedUnmarshal(const models::ProposedEntry* entry,
                                                        std::string_view version) const;
  // The apiVersion of an envelope; an error when it has none.
  static Result<std::string> EnvelopeVersion(const models::ProposedEntry& entry);
};

using TypeFactory = std::function<std::unique_ptr<TypeImpl>()>;

// The kind registry. Registration is for start-up; lookups may run from
// any thread.
void RegisterKind(std::string kind, TypeFactory factory);
std::optional<TypeFactory> LookupKind(std::string_view kind);

// "could not create entry for kind '<kind>'" for an unregistered kind; the
// front-end's result otherwise.
Result<models::ProposedEntryPtr> NewProposedEntry(const Context& ctx, std::string_view kind,
                                                  std::string_view version,
                                                  const ArtifactProperties& props);
// "proposed entry cannot be nil", "could not unmarshal entry for kind
// '<kind>'", or the front-end's result.
Result<std::unique_ptr<EntryImpl>> UnmarshalEntry(const models::ProposedEntry* entry);

}  // namespace varnel::types

namespace varnel::types {

// The parts in which kind front-ends differ.
struct KindInfo {
  std::string kind;
  std::string default_version;
  // True when `entry` is the kind's own envelope type (IsEnvelope<T>).
  bool (*is_own)(const models::ProposedEntry& entry) = nullptr;
  // The error for an envelope of another type; with `wrong_type_names_kind`
  // followed by ": " and the entry's kind.
  std::string wrong_type;
  bool wrong_type_names_kind = false;
  // Put before a failed version lookup of CreateProposedEntry, with ": ".
  std::string create_context;
};

template <typename EnvelopeType>
bool IsEnvelope(const models::ProposedEntry& entry) {
  return dynamic_cast<const EnvelopeType*>(&entry) != nullptr;
}

// The front-end of a kind whose versions are all in its version map.
class BasicType : public TypeImpl {
 public:
  BasicType(const KindInfo& info, std::shared_ptr<VersionEntryFactoryMap> versions)
      : info_(info), type_{info.kind, std::move(versions)} {}

  Result<models::ProposedEntryPtr> CreateProposedEntry(const Context& ctx, std::string_view version,
                                                       const ArtifactProperties& props) override;
  std::string DefaultVersion() const override { return info_.default_version; }
  bool IsSupportedVersion(std::string_view version) const override {
    return type_.IsSupportedVersion(version);
  }
  std::vector<std::string> SupportedVersions() const override { return type_.SupportedVersions(); }
  Result<std::unique_ptr<EntryImpl>> UnmarshalEntry(const models::ProposedEntry* entry) override;

 protected:
  const KindInfo& info_;
  PeltoType type_;
};

// Registers a kind version, ending the process through the logger's Panic
// when the map refuses it.
void MustSetEntryFactory(VersionEntryFactoryMap& map, std::string_view version,
                         EntryFactory factory);

}  // namespace varnel::types

namespace varnel::types {

// Helpers the kind versions share.

// The name of what a spec holds, for "unsupported input type %T" errors.
std::string SpecTypeName(const models::SpecValue& spec);
// The whole file at the lexically cleaned path of `location`.
Result<std::string> ReadLocalFile(const ArtifactURL& location);
// The text member `name` of a JSON object, or nullptr when absent or not a text.
const std::string* TextMember(const JsonValue& object, std::string_view name);
// The object member `name`, or nullptr when absent or not an object.
const JsonValue* ObjectMember(const JsonValue& object, std::string_view name);
// "algorithm:value", lower-cased.
std::string HashKey(std::string_view algorithm, std::string_view value);

// A digest record ({"algorithm", "value"}, texts) read from the object
// member `name` when it is an object; other value types leave it absent.
template <typename HashRecord>
void ReadHashRecord(const JsonValue& object, std::string_view name,
                    std::optional<HashRecord>& out) {
  const JsonValue* h = ObjectMember(object, name);
  if (h == nullptr) return;
  auto& r = out.emplace();
  if (const std::string* a = TextMember(*h, "algorithm")) r.Algorithm = *a;
  if (const std::string* v = TextMember(*h, "value")) r.Value = *v;
}

// The first steps of every kind version's DecodeEntry: no output record
// ("nil output *models.<record>"), a typed record (copied into `out`, and
// nullptr returned: nothing left to do), or the JSON object to decode;
// anything else is "unsupported input type <type> for DecodeEntry".
template <typename Record>
Result<const JsonValue*> SpecObject(const models::SpecValue& input, Record* out,
                                    std::string_view record_name) {
  if (out == nullptr) return Fail(Errorf("nil output *models.{}", record_name));
  if (const auto* typed = input.template typed<Record>()) {
    *out = *typed;
    return nullptr;
  }
  const JsonValue* in = input.untyped();
  if (in == nullptr || !in->is_object()) {
    return Fail(Errorf("unsupported input type {} for DecodeEntry", SpecTypeName(input)));
  }
  return in;
}

// The envelope bytes of the DSSE-based kinds: ArtifactBytes when present
// (even empty), else the local file at ArtifactPath; a URL with a scheme is
// refused with `url_refusal`. Read errors are returned unchanged.
Result<std::string> ReadEnvelopeArtifact(const ArtifactProperties& props,
                                         std::string_view url_refusal);

}  // namespace varnel::types
