// TUF metadata: the signed envelope, the bodies of the four top-level roles
// and of delegated targets roles, keys with their signature checks, and the
// threshold check of a role.
//
// Parsing checks structure and the rules of rules.h (key ids, key types,
// thresholds, versions, spec_version, the expiry format); it checks no
// signature and no expiry. Signatures are checked by VerifyRole; expiry,
// version order and the links between roles by TrustedMetadata
// (trusted.h). Parsed values are immutable and may be shared between
// threads. Failures of the checks callers tell apart wrap one of the
// sentinels below.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"

struct evp_pkey_st;

namespace varnel::tuf {

inline constexpr std::string_view kRoot = "root";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kSnapshot = "snapshot";
inline constexpr std::string_view kTargets = "targets";

// Too few valid signatures of distinct keys of the role.
const Error& ErrThreshold();
// A key listed under an id that is not the SHA-256 of its canonical form.
const Error& ErrKeyID();
// Metadata whose expiry time has been reached.
const Error& ErrExpired();
// A version lower than the trusted one, or not the one the referring role
// names.
const Error& ErrRollback();
// A version equal to the trusted one: nothing new (not an attack).
const Error& ErrSameVersion();
// Bytes whose length or hash differs from what the referring role lists.
const Error& ErrLengthOrHash();
// Structure, type or format errors of a document.
const Error& ErrMalformed();

using Time = std::chrono::sys_seconds;

class Key {
 public:
  // A key object of a "keys" member, with the id it is listed under
  // (checked against its canonical form).
  static Result<Key> Parse(std::string_view keyid, const JsonValue& object);

  const std::string& id() const { return id_; }
  const std::string& keytype() const { return keytype_; }
  const std::string& scheme() const { return scheme_; }
  // PKIX DER (SubjectPublicKeyInfo) of the key.
  Result<std::string> PkixDer() const;
  // Success when `hex_signature` is this key's signature over `message`.
  Status Verify(std::string_view message, std::string_view hex_signature) const;

 private:
  std::string id_, keytype_, scheme_;
  std::shared_ptr<evp_pkey_st> pkey_;
};

using KeyMap = std::map<std::string, Key, std::less<>>;

struct Role {
  std::vector<std::string> keyids;
  int64_t threshold = 0;
};

struct Signature {
  std::string keyid;
  std::string sig;  // hex
};

// A metadata file: the parsed `signed` member, its canonical bytes (what
// signatures cover) and the signatures.
struct Envelope {
  JsonValue signed_body;
  std::string canonical;
  std::vector<Signature> signatures;
};

Result<Envelope> ParseEnvelope(std::string_view bytes);

// Success when at least `role.threshold` distinct keys among `role.keyids`
// (and present in `keys`) made a valid signature over the envelope; wraps
// ErrThreshold otherwise. `name` is used in the error text.
Status VerifyRole(const Envelope& env, const KeyMap& keys, const Role& role, std::string_view name);

// Members every role's body has.
struct Common {
  std::string type;
  std::string spec_version;
  int64_t version = 0;
  Time expires;
  bool IsExpired(Time now) const { return now >= expires; }
};

struct Root : Common {
  bool consistent_snapshot = false;
  KeyMap keys;
  std::map<std::string, Role, std::less<>> roles;  // the four top-level roles
};

// An entry of "meta" (timestamp, snapshot).
struct MetaFile {
  int64_t version = 0;
  std::optional<int64_t> length;
  std::map<std::string, std::string, std::less<>> hashes;  // algorithm -> hex
};

struct Timestamp : Common {
  MetaFile snapshot;  // meta["snapshot.json"]
};

struct Snapshot : Common {
  std::map<std::string, MetaFile, std::less<>> meta;  // "<role>.json" -> file
};

struct TargetInfo {
  int64_t length = 0;
  std::map<std::string, std::string, std::less<>> hashes;
  std::optional<JsonValue> custom;
};

struct DelegatedRole {
  std::string name;
  Role role;
  bool terminating = false;
  std::vector<std::string> paths;
  std::vector<std::string> path_hash_prefixes;
  // Whether the role is trusted for `target_path`.
  bool IsDelegatedPath(std::string_view target_path) const;
};

struct Delegations {
  KeyMap keys;
  std::vector<DelegatedRole> roles;  // in order of appearance
  const DelegatedRole* Find(std::string_view name) const;
};

struct Targets : Common {
  std::map<std::string, TargetInfo, std::less<>> targets;
  std::optional<Delegations> delegations;
};

// Body parsers. `type` of a body must be the role's name ("targets" for
// delegated roles too).
Result<Root> ParseRoot(const JsonValue& signed_body);
Result<Timestamp> ParseTimestamp(const JsonValue& signed_body);
Result<Snapshot> ParseSnapshot(const JsonValue& signed_body);
Result<Targets> ParseTargets(const JsonValue& signed_body);
// Only the common members, with `_type` of any role.
Result<Common> ParseCommon(const JsonValue& signed_body);

// Success when `bytes` have the listed length (if any) and every listed
// hash we check; wraps ErrLengthOrHash otherwise. `what` names the file in
// the error text.
Status VerifyMetaFile(const MetaFile& meta, std::string_view bytes, std::string_view what);
Status VerifyTargetFile(const TargetInfo& target, std::string_view bytes, std::string_view what);

// File names under consistent snapshots: "<version>.<role>.json" for
// metadata (the plain "<role>.json" when not consistent or for a version of
// 0), and "<dir>/<hash>.<name>" for a target path.
std::string MetadataFileName(std::string_view role, int64_t version, bool consistent);
std::string TargetFileName(std::string_view path, std::string_view hex_hash);

}  // namespace varnel::tuf
