/*
 * Builds signed TUF metadata from roles, targets and delegations held in memory, and answers HTTP
 * requests from a map of finished files. PublishRoot and Publish take the common fields from
 * Common, add the role's content, sign it and store the bytes with SetFile, where the request
 * handler finds them. Changes to roles, targets or the consistent-snapshot flag therefore reach
 * clients only through a later publish call. mu_ guards just files_ and requests_; the rest of the
 * state has no lock.
 */
#include "testing/tuf_repo.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/hash.h"
#include "internal/json/canonical.h"
#include "trust/pkg/tuf/metadata/metadata.h"

namespace varnel {
namespace {

const std::vector<std::string> kTopRoles = {"root", "timestamp", "snapshot", "targets"};

std::string Canonical(const JsonValue& v) {
  auto c = EncodeCanonical(v);
  if (!c) std::abort();  // the builder writes only representable values
  return *c;
}

std::string Sha256Hex(std::string_view data) {
  return HexEncode(signature::Digest(signature::Hash::kSHA256, data));
}

JsonValue Str(std::string s) { return JsonValue::String(std::move(s)); }

// Lists role.keys and never role.signers, so a role signed by substitutes still names its own
// keys.
JsonValue RoleObject(const TufTestRole& role) {
  JsonValue ids = JsonValue::Array();
  for (const auto& k : role.keys) ids.Push(Str(k.id()));
  JsonValue o = JsonValue::Object();
  o.Add("keyids", std::move(ids));
  o.Add("threshold", JsonValue::Int(role.threshold));
  return o;
}

// `bytes` must be the finished signed document exactly as served; replacing the file later with
// SetFile leaves this entry describing the old bytes.
JsonValue FileMeta(int64_t version, const std::string& bytes) {
  JsonValue hashes = JsonValue::Object();
  hashes.Add("sha256", Str(Sha256Hex(bytes)));
  JsonValue o = JsonValue::Object();
  o.Add("version", JsonValue::Int(version));
  o.Add("length", JsonValue::Int(static_cast<int64_t>(bytes.size())));
  o.Add("hashes", std::move(hashes));
  return o;
}

}  // namespace

TufTestKey::TufTestKey() {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (raw == nullptr) std::abort();
  // Copies of a TufTestKey share this private key, which is freed with the last of them.
  pkey_ = std::shared_ptr<void>(raw, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
  unsigned char pub[32];
  size_t n = sizeof pub;
  EVP_PKEY_get_raw_public_key(raw, pub, &n);
  JsonValue keyval = JsonValue::Object();
  keyval.Add("public", Str(HexEncode(std::string_view(reinterpret_cast<char*>(pub), n))));
  object_ = JsonValue::Object();
  object_.Add("keytype", Str("ed25519"));
  object_.Add("scheme", Str("ed25519"));
  object_.Add("keyval", std::move(keyval));
  // The id hashes the canonical key object, so it has to follow the object's last field.
  id_ = Sha256Hex(Canonical(object_));
}

// Ed25519 takes no separate digest, hence the null arguments and the single call over the whole
// message. The 64 signature bytes become 128 hex digits.
std::string TufTestKey::Sign(const std::string& message) const {
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char sig[64];
  size_t n = sizeof sig;
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr,
                         static_cast<EVP_PKEY*>(pkey_.get())) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    std::abort();
  }
  return HexEncode(std::string_view(reinterpret_cast<char*>(sig), n));
}

// The keys must exist before PublishRoot lists them and signs with them. No root came before, so
// the version is 0 + 1 and the file is "1.root.json"; later rotations leave this copy unchanged.
TufTestRepo::TufTestRepo() : server_(std::make_unique<TestServer>()) {
  for (const auto& r : kTopRoles) roles_[r].keys.push_back(TufTestKey());
  PublishRoot();
  initial_root_ = *File("1.root.json");
}

int64_t TufTestRepo::version(const std::string& role) const {
  auto it = version_.find(role);
  return it == version_.end() ? 0 : it->second;
}

// Moves the role's version on, so it is called once per document, and version(role) gives the new
// number afterwards. A pinned version is used once and then counted from: after version 3, pinning
// 2 gives 2, then 3. A set expiry stays in force for the role's later documents.
JsonValue TufTestRepo::Common(const std::string& type, const std::string& role) {
  int64_t v = version(role) + 1;
  if (auto it = next_version_.find(role); it != next_version_.end()) {
    v = it->second;
    next_version_.erase(it);
  }
  version_[role] = v;
  auto expires = Clock::now() + std::chrono::days(365);
  if (auto it = expires_.find(role); it != expires_.end()) expires = it->second;
  JsonValue o = JsonValue::Object();
  o.Add("_type", Str(type));
  o.Add("spec_version", Str("1.0.31"));
  o.Add("version", JsonValue::Int(v));
  // Cut to whole seconds, since %S would otherwise print the clock's fraction: 12:00:05.7 is
  // written as 12:00:05Z.
  o.Add("expires", Str(fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                                   std::chrono::floor<std::chrono::seconds>(expires))));
  return o;
}

// The name must be a known top-level role or an added delegation; a delegation of the same name
// takes precedence. Signers, when set, replace both the role's keys and `extra`. The signatures
// cover the canonical form of the body, not the text that WriteJson returns.
std::string TufTestRepo::Sign(const std::string& role_name, const JsonValue& signed_body,
                              const std::vector<TufTestKey>& extra) {
  const TufTestRole* role = nullptr;
  if (auto it = roles_.find(role_name); it != roles_.end()) role = &it->second;
  for (const auto& d : delegations_) {
    if (d.name == role_name) role = &d.role;
  }
  std::vector<TufTestKey> signers = role->signers ? *role->signers : role->keys;
  if (!role->signers) signers.insert(signers.end(), extra.begin(), extra.end());
  std::string canonical = Canonical(signed_body);
  JsonValue sigs = JsonValue::Array();
  std::vector<std::string> seen;
  for (const auto& k : signers) {
    // Keys kept across a root rotation arrive twice: with A and B now and A before, the list A, B,
    // A yields two signatures.
    if (std::find(seen.begin(), seen.end(), k.id()) != seen.end()) continue;
    seen.push_back(k.id());
    JsonValue s = JsonValue::Object();
    s.Add("keyid", Str(k.id()));
    s.Add("sig", Str(k.Sign(canonical)));
    sigs.Push(std::move(s));
  }
  JsonValue env = JsonValue::Object();
  env.Add("signatures", std::move(sigs));
  env.Add("signed", signed_body);
  return WriteJson(env);
}

// Snapshot version 2 is "2.snapshot.json" with consistent snapshots and "snapshot.json" without.
// Root names always carry the version and the timestamp's never does, so neither is formed here.
std::string TufTestRepo::MetaName(const std::string& role, int64_t version) const {
  return consistent_ ? fmt::format("{}.{}.json", version, role) : role + ".json";
}

void TufTestRepo::PublishRoot() {
  JsonValue body = Common("root", "root");
  body.Add("consistent_snapshot", JsonValue::Bool(consistent_));
  JsonValue keys = JsonValue::Object();
  JsonValue roles = JsonValue::Object();
  for (const auto& r : kTopRoles) {
    for (const auto& k : roles_[r].keys) {
      if (!keys.FindExact(k.id())) keys.Add(k.id(), k.object());
    }
    roles.Add(r, RoleObject(roles_[r]));
  }
  body.Add("keys", std::move(keys));
  body.Add("roles", std::move(roles));
  // last_root_keys_ still holds the previous root's keys here, so a rotation from A to B is signed
  // by B and A. Updating it before signing would lose A.
  std::string bytes = Sign("root", body, last_root_keys_);
  last_root_keys_ = roles_["root"].keys;
  SetFile(fmt::format("{}.root.json", version("root")), bytes);
}

void TufTestRepo::AddTarget(const std::string& path, const std::string& content,
                            std::optional<JsonValue> custom) {
  targets_[path] = {content, std::move(custom)};
}

void TufTestRepo::RemoveTarget(const std::string& path) { targets_.erase(path); }

// The returned reference points into a vector, so use it only until the next AddDelegation.
TufTestDelegation& TufTestRepo::AddDelegation(TufTestDelegation d) {
  delegations_.push_back(std::move(d));
  return delegations_.back();
}

// The order matters: the snapshot records version, length and hash of the delegated and targets
// documents, and the timestamp those of the snapshot, so each must be signed before it is
// described. Every call gives all of them new versions, even if nothing changed. Files of removed
// targets stay served until RemoveFile or set_files drops them.
void TufTestRepo::Publish() {
  auto target_entries =
      [&](const std::map<std::string, std::pair<std::string, std::optional<JsonValue>>>& in) {
        JsonValue out = JsonValue::Object();
        for (const auto& [path, v] : in) {
          const auto& [content, custom] = v;
          std::string hash = Sha256Hex(content);
          JsonValue hashes = JsonValue::Object();
          hashes.Add("sha256", Str(hash));
          JsonValue t = JsonValue::Object();
          t.Add("length", JsonValue::Int(static_cast<int64_t>(content.size())));
          t.Add("hashes", std::move(hashes));
          if (custom) t.Add("custom", *custom);
          out.Add(path, std::move(t));
          // Stored under the plain path and the hashed name, so either form of request finds it.
          // Top-level targets are written last, so their content wins the plain name if a
          // delegation lists the same path.
          SetFile("targets/" + path, content);
          SetFile("targets/" + tuf::TargetFileName(path, hash), content);
        }
        return out;
      };

  JsonValue snapshot_meta = JsonValue::Object();
  for (const auto& d : delegations_) {
    std::map<std::string, std::pair<std::string, std::optional<JsonValue>>> in;
    for (const auto& [p, c] : d.targets) in[p] = {c, std::nullopt};
    JsonValue body = Common("targets", d.name);
    body.Add("targets", target_entries(in));
    std::string bytes = Sign(d.name, body);
    SetFile(MetaName(d.name, version(d.name)), bytes);
    snapshot_meta.Add(d.name + ".json", FileMeta(version(d.name), bytes));
  }

  JsonValue body = Common("targets", "targets");
  body.Add("targets", target_entries(targets_));
  if (!delegations_.empty()) {
    JsonValue keys = JsonValue::Object();
    JsonValue roles = JsonValue::Array();
    for (const auto& d : delegations_) {
      for (const auto& k : d.role.keys) {
        if (!keys.FindExact(k.id())) keys.Add(k.id(), k.object());
      }
      JsonValue r = RoleObject(d.role);
      r.Add("name", Str(d.name));
      r.Add("terminating", JsonValue::Bool(d.terminating));
      JsonValue paths = JsonValue::Array();
      for (const auto& p : d.paths) paths.Push(Str(p));
      r.Add("paths", std::move(paths));
      roles.Push(std::move(r));
    }
    JsonValue delegations = JsonValue::Object();
    delegations.Add("keys", std::move(keys));
    delegations.Add("roles", std::move(roles));
    body.Add("delegations", std::move(delegations));
  }
  std::string targets = Sign("targets", body);
  SetFile(MetaName("targets", version("targets")), targets);
  snapshot_meta.Add("targets.json", FileMeta(version("targets"), targets));

  JsonValue snap = Common("snapshot", "snapshot");
  snap.Add("meta", std::move(snapshot_meta));
  std::string snapshot = Sign("snapshot", snap);
  SetFile(MetaName("snapshot", version("snapshot")), snapshot);

  JsonValue ts = Common("timestamp", "timestamp");
  JsonValue ts_meta = JsonValue::Object();
  ts_meta.Add("snapshot.json", FileMeta(version("snapshot"), snapshot));
  ts.Add("meta", std::move(ts_meta));
  SetFile("timestamp.json", Sign("timestamp", ts));
}

std::map<std::string, std::string> TufTestRepo::files() const {
  std::lock_guard lock(mu_);
  return files_;
}

void TufTestRepo::set_files(std::map<std::string, std::string> files) {
  std::lock_guard lock(mu_);
  files_ = std::move(files);
}

void TufTestRepo::SetFile(const std::string& name, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[name] = std::move(bytes);
}

void TufTestRepo::RemoveFile(const std::string& name) {
  std::lock_guard lock(mu_);
  files_.erase(name);
}

std::optional<std::string> TufTestRepo::File(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

int TufTestRepo::Requests(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(name);
  return it == requests_.end() ? 0 : it->second;
}

Status TufTestRepo::Start() {
  // The handler keeps `this` and shares the file map with the test, so files changed after Start()
  // are served from the next request on.
  server_->routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = httplib::detail::decode_url(req.path.substr(1), false);
    std::lock_guard lock(mu_);
    // Counted before the lookup, so requests that end in 404 count too.
    requests_[name]++;
    auto it = files_.find(name);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  return server_->Start();
}

}  // namespace varnel
