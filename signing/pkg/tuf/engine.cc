/*
 * Adapts the updater of the metadata core to the legacy client. New sets up a local-only updater
 * over the shared store, and the first lookup loads it through EnsureLoaded. Update builds a
 * second, online updater over the same store and puts it in place of the first once its refresh
 * succeeds. The store has its own lock, but the updater and the loaded flag have none, so calls on
 * one Engine must not overlap.
 */
#include "signing/pkg/tuf/engine.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/json/json.h"
#include "trust/pkg/tuf/client.h"
#include "trust/pkg/tuf/metadata/metadata.h"
#include "trust/pkg/tuf/updater.h"

namespace varnel::tuf::internal {
namespace {

// Shares ownership of the store, so what the updater writes is visible to the other holders of the
// same MemoryStore.
class StoreAdapter final : public MetadataStore {
 public:
  explicit StoreAdapter(std::shared_ptr<MemoryStore> store) : store_(std::move(store)) {}
  std::optional<std::string> Get(const std::string& name) const override {
    return store_->Get(name);
  }
  void Set(const std::string& name, std::string bytes) override {
    store_->Set(name, std::move(bytes));
  }

 private:
  std::shared_ptr<MemoryStore> store_;
};

// Custom metadata becomes JSON text, which lets Update compare it as a plain string.
SignedTarget FromCore(const std::string& name, const TargetInfo& t) {
  SignedTarget s;
  s.name = name;
  s.length = t.length;
  s.hashes.insert(t.hashes.begin(), t.hashes.end());
  if (t.custom) s.custom = WriteJson(*t.custom);
  return s;
}

// Leaves out name and custom; the callers pass the name separately.
TargetInfo ToCore(const SignedTarget& s) {
  TargetInfo t;
  t.length = s.length;
  t.hashes.insert(s.hashes.begin(), s.hashes.end());
  return t;
}

// The targets of a stored targets document, unchecked (it was checked when
// it was stored).
std::map<std::string, SignedTarget> StoredTargets(const std::optional<std::string>& bytes) {
  // Missing or unparsable bytes give an empty map, which makes Update report all current targets
  // as new.
  std::map<std::string, SignedTarget> out;
  if (!bytes) return out;
  auto env = ParseEnvelope(*bytes);
  if (!env) return out;
  auto targets = ParseTargets(env->signed_body);
  if (!targets) return out;
  for (const auto& [name, t] : targets->targets) out[name] = FromCore(name, t);
  return out;
}

}  // namespace

// Returns a copy made under the lock, so no reference into the map outlives it.
std::optional<std::string> MemoryStore::Get(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void MemoryStore::Set(const std::string& name, std::string bytes) {
  std::lock_guard lock(mu_);
  files_[name] = std::move(bytes);
}

std::map<std::string, std::string> MemoryStore::All() const {
  std::lock_guard lock(mu_);
  return files_;
}

struct Engine::State {
  UpdaterConfig config;
  std::shared_ptr<MemoryStore> store;
  std::unique_ptr<Updater> updater;
  bool loaded = false;
};

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Engine::~Engine() = default;

Result<std::unique_ptr<Engine>> Engine::New(std::string root, const std::string& remote,
                                            std::shared_ptr<MemoryStore> store) {
  std::unique_ptr<Engine> e(new Engine());
  e->state_ = std::make_unique<State>();
  State& s = *e->state_;
  s.store = store;
  s.config.root = std::move(root);
  // Trailing slashes are dropped so that joining yields one separator: a remote ending in "repo//"
  // gives a targets URL ending in "repo/targets".
  std::string base = remote;
  while (!base.empty() && base.back() == '/') base.pop_back();
  s.config.metadata_base_url = base;
  s.config.targets_base_url = base + "/targets";
  s.config.store = std::make_shared<StoreAdapter>(store);
  s.config.fetcher =
      base.starts_with("file://") ? NewFileFetcher() : NewHttpFetcher(ConstructUserAgent());
  // Works on a copy, so s.config stays online for Update. The copy still points to the same store
  // adapter.
  UpdaterConfig local = s.config;
  local.local_only = true;
  auto up = Updater::New(local);
  if (!up) return Fail(up.error());
  s.updater = std::move(*up);
  return e;
}

Status Engine::EnsureLoaded() {
  // The flag is set after a successful refresh, so a failed load is tried again on the next call.
  if (state_->loaded) return {};
  if (auto st = state_->updater->Refresh(); !st) return st;
  state_->loaded = true;
  return {};
}

Result<std::vector<SignedTarget>> Engine::Update() {
  // Must be read before Refresh, which writes the new targets document into this same store; read
  // later, nothing would appear changed.
  auto before = StoredTargets(state_->store->Get("targets.json"));
  auto up = Updater::New(state_->config);
  if (!up) return Fail(up.error());
  if (auto st = (*up)->Refresh(); !st) return Fail(st.error());
  // Swapped in after the refresh has succeeded, so a failed update leaves the previous updater and
  // loaded flag as they were.
  state_->updater = std::move(*up);
  state_->loaded = true;
  std::vector<SignedTarget> changed;
  for (const auto& [name, t] : state_->updater->trusted().targets()->targets) {
    SignedTarget now = FromCore(name, t);
    auto old = before.find(name);
    // A target with equal length but a different hash counts as changed, and so does one whose
    // custom text alone differs. Targets that have disappeared are not reported.
    if (old == before.end() || old->second.length != now.length ||
        old->second.hashes != now.hashes || old->second.custom != now.custom) {
      changed.push_back(std::move(now));
    }
  }
  return changed;
}

Result<std::vector<SignedTarget>> Engine::Targets() {
  if (auto st = EnsureLoaded(); !st) return Fail(st.error());
  std::vector<SignedTarget> out;
  for (const auto& [name, t] : state_->updater->trusted().targets()->targets) {
    out.push_back(FromCore(name, t));
  }
  return out;
}

Result<SignedTarget> Engine::Target(const std::string& name) {
  if (auto st = EnsureLoaded(); !st) return Fail(st.error());
  // The top-level targets only: those are the ones an update fetches, and
  // a lookup never goes to the repository for delegated metadata.
  const auto& targets = state_->updater->trusted().targets()->targets;
  auto it = targets.find(name);
  if (it == targets.end()) return Fail(Error::New(fmt::format("target {} not found", name)));
  return FromCore(name, it->second);
}

Result<std::string> Engine::Download(const SignedTarget& target) {
  // Uses the current updater, which is the local-only one from New until an Update has succeeded.
  // The expected length and hashes come from the argument, not from a fresh lookup.
  return state_->updater->DownloadTarget(ToCore(target), target.name);
}

Status VerifyTarget(const SignedTarget& target, std::string_view bytes) {
  return VerifyTargetFile(ToCore(target), bytes, target.name);
}

Result<MetadataInfo> ReadMetadataInfo(std::string_view bytes) {
  auto env = ParseEnvelope(bytes);
  if (!env) return Fail(env.error());
  auto common = ParseCommon(env->signed_body);
  if (!common) return Fail(common.error());
  // The raw tick count is stored as Unix time and compared with seconds below, so expires must
  // tick in seconds.
  return MetadataInfo{common->version, common->expires.time_since_epoch().count()};
}

bool IsExpiredTimestamp(std::string_view timestamp) {
  auto info = ReadMetadataInfo(timestamp);
  if (!info) return true;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // The moment of expiry already counts as expired: with expiry 1000, a clock at 999 leaves 1 and
  // passes, while 1000 leaves 0 and does not.
  return info->expires_unix - now <= 0;
}

// The tuf:: qualifier is needed here and below; an unqualified call would find this function
// itself and recurse.
Status EnsurePrivateDir(const std::string& dir) { return tuf::EnsurePrivateDir(dir); }

Result<std::optional<std::string>> ReadFileNoFollow(const std::string& path) {
  return tuf::ReadFileNoFollow(path);
}

}  // namespace varnel::tuf::internal
