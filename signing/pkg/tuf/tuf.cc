/*
 * Keeps one TUF client per process and serves signed targets from a local store. A call settles
 * the mirror and then, under init_mu, builds the client once and updates it if the cached
 * timestamp is missing or expired, or if the update is forced. The engine works on an in-memory
 * metadata store, loaded from LevelDB at construction and written back after an update; target
 * bytes live in a separate store, in memory or on disk. Reads take the client's own mutex, which
 * an update holds throughout. Where both mutexes are needed, init_mu comes first.
 */
#include "signing/pkg/tuf/tuf.h"

#include <leveldb/db.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/httpclient/httpclient.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/publicinstance/public_instance.h"
#include "signing/pkg/tuf/engine.h"

namespace varnel::tuf {
namespace {

using internal::MemoryStore;
using internal::SignedTarget;

// A text's index is the numeric value of its enumerator, here and in kUsageTexts, so the order
// must follow the enums in the header: index 2 is kExpired.
constexpr std::string_view kStatusTexts[] = {"Unknown", "Active", "Expired"};
constexpr std::string_view kUsageTexts[] = {"Unknown", "Dravin", "Pelto", "CTFE", "TSA"};

// Gives an empty string outside the table, which MarshalText takes as its error signal. The sign
// is tested before the cast, since a negative int would become a huge size_t. Among the three
// status texts, 2 gives "Expired" and 7 gives "".
template <size_t N>
std::string TextOf(const std::string_view (&table)[N], int v) {
  return v >= 0 && static_cast<size_t>(v) < N ? std::string(table[v]) : std::string();
}

// The inverse of TextOf, ignoring ASCII case: "ctfe" gives 3 in the usage table. The whole text
// has to match, so "Dravin " with its trailing space finds nothing.
template <size_t N>
std::optional<int> IndexOf(const std::string_view (&table)[N], std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (EqualFoldAscii(table[i], text)) return static_cast<int>(i);
  }
  return std::nullopt;
}

// 1, t, T, TRUE, true, True; anything else (the false forms, or not a
// boolean) is false.
bool NoCache() {
  const char* v = std::getenv("BRAMWICK_NO_CACHE");
  if (v == nullptr) return false;
  std::string_view s(v);
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

// An empty variable counts as unset. With neither TUF_ROOT nor HOME the path is relative, so the
// cache then depends on the working directory.
std::string CacheRoot() {
  if (const char* r = std::getenv("TUF_ROOT"); r != nullptr && *r != '\0') return r;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.bramwick/root";
  }
  return ".bramwick/root";
}

// An absolute b would make the path operator drop a, so callers pass fixed names or names escaped
// to one segment.
std::string Join(const std::string& a, const std::string& b) {
  return (std::filesystem::path(a) / b).string();
}

// "02 Jan 06 15:04 UTC".
std::string Rfc822(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d %b %y %H:%M UTC", &tm);
  return buf;
}

// Holds target bytes between an update and a read. The stores do no verification; LegacyTUF checks
// what Get returns before relying on it.
class TargetStore {
 public:
  virtual ~TargetStore() = default;
  virtual Result<std::string> Get(const std::string& name) const = 0;
  virtual Status Set(const std::string& name, const std::string& bytes) = 0;
};

// targets_ has no value until the first Set, which lets Get tell "nothing was stored yet" from
// "this name is missing".
class MemoryCache : public TargetStore {
 public:
  Result<std::string> Get(const std::string& name) const override {
    std::lock_guard lock(mu_);
    if (!targets_) {
      return Fail(Error::New(fmt::format("no cached targets available, cannot retrieve {}", name)));
    }
    auto it = targets_->find(name);
    if (it == targets_->end())
      return Fail(Error::New(fmt::format("missing cached target {}", name)));
    return it->second;
  }
  Status Set(const std::string& name, const std::string& bytes) override {
    std::lock_guard lock(mu_);
    if (!targets_) targets_.emplace();
    (*targets_)[name] = bytes;
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::map<std::string, std::string>> targets_;
};

// Writes one file per target under base_ and keeps a copy of what this process stored in memory_.
// Get prefers that copy; bytes read from disk are not added to it, so such a target is read from
// its file again on the next call.
class DiskCache final : public TargetStore {
 public:
  explicit DiskCache(std::string base) : base_(std::move(base)) {}
  Result<std::string> Get(const std::string& name) const override {
    if (auto m = memory_.Get(name)) return m;
    // "a/b" becomes "a%2Fb" and so stays a single file directly under base_. Set has to escape
    // names the same way or Get would miss them.
    std::string path = Join(base_, EscapePathSegment(name));
    auto bytes = internal::ReadFileNoFollow(path);
    // Two layers: an error means the read failed, an empty optional that there is no file. Both
    // end as errors here.
    if (!bytes) return Fail(bytes.error());
    if (!*bytes) return Fail(Error::New(fmt::format("open {}: no such file", path)));
    return std::move(**bytes);
  }
  // Memory is filled first, so the bytes are there for this process even when the directory or
  // file step fails and the caller gets an error.
  Status Set(const std::string& name, const std::string& bytes) override {
    (void)memory_.Set(name, bytes);
    if (auto st = internal::EnsurePrivateDir(base_); !st) {
      return Fail(Errorf("creating targets dir: {}", st.error()));
    }
    return WriteFileAtomic(Join(base_, EscapePathSegment(name)), bytes, 0600);
  }

 private:
  std::string base_;
  MemoryCache memory_;
};

// tuf.db: opened for one copy and closed again, so that several processes
// may take turns.
Status WithDatabase(const std::string& root, const std::function<Status(leveldb::DB&)>& use) {
  std::string path = Join(root, "tuf.db");
  auto fail = [](const std::string& why) {
    return Fail(Errorf("creating cached local store: {}", Error::New(why)));
  };
  if (auto st = internal::EnsurePrivateDir(root); !st) return fail(st.error().message());
  if (auto st = internal::EnsurePrivateDir(path); !st) return fail(st.error().message());
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  // LevelDB lets one process at a time hold a database, so this fails while another has it open,
  // and the error goes to the caller.
  leveldb::Status s = leveldb::DB::Open(options, path, &raw);
  if (!s.ok()) return fail(s.ToString());
  std::unique_ptr<leveldb::DB> db(raw);
  // db closes the database when it goes out of scope, after `use` has returned. Iterators made
  // inside `use` must be gone by then, as LevelDB requires.
  return use(*db);
}

Status LoadDatabase(const std::string& root, MemoryStore& store) {
  return WithDatabase(root, [&](leveldb::DB& db) -> Status {
    std::unique_ptr<leveldb::Iterator> it(db.NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      store.Set(it->key().ToString(), it->value().ToString());
    }
    // Valid() also turns false on a read error; without this check a damaged database would pass
    // for a shorter one.
    if (!it->status().ok()) {
      return Fail(Errorf("getting metadata to sync: {}", Error::New(it->status().ToString())));
    }
    return {};
  });
}

Status SaveDatabase(const std::string& root, const MemoryStore& store) {
  return WithDatabase(root, [&](leveldb::DB& db) -> Status {
    leveldb::WriteOptions sync;
    sync.sync = true;
    for (const auto& [name, bytes] : store.All()) {
      if (!db.Put(sync, name, bytes).ok()) {
        return Fail(Error::New(fmt::format("syncing local store for metadata {}", name)));
      }
    }
    return {};
  });
}

// The comparison is exact: a variant that is not itself in the list passes through unchanged.
std::string MapMirror(const std::string& mirror) {
  for (std::string_view legacy : publicinstance::kLegacyTufMirrorForms) {
    if (mirror == legacy) return std::string(publicinstance::kDefaultLegacyTufMirror);
  }
  return mirror;
}

// The repository URL of a mirror: a bare name is a storage bucket.
Result<std::string> RemoteURL(const std::string& mirror) {
  std::string url = mirror;
  if (url.find("://") == std::string::npos) {
    url = std::string(publicinstance::kTufBucketURLPrefix) + url;
  }
  if (url.starts_with("file://")) return url;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return Fail(Error::New(fmt::format("invalid URL {}", Quote(url))));
  }
  return url;
}

// Construct has to succeed before targets are read or updated, since it sets targets_ and engine_.
// mu_ keeps reads apart from Update; construction and updates are serialized by the caller's
// init_mu.
class LegacyTUF final : public TUF {
 public:
  LegacyTUF(std::string mirror, bool no_cache, std::string root_dir)
      : mirror_(std::move(mirror)), no_cache_(no_cache), root_dir_(std::move(root_dir)) {}

  // The trusted root is the caller's, else the cached root.json, else the embedded one. The
  // database is loaded first because the cached root is looked up in local_; without a cache
  // local_ is still empty here, which leaves the first and last choices.
  Status Construct(const std::optional<std::string>& root) {
    if (no_cache_) {
      targets_ = std::make_unique<MemoryCache>();
    } else {
      targets_ = std::make_unique<DiskCache>(Join(root_dir_, "targets"));
      if (auto st = LoadDatabase(root_dir_, *local_); !st) return st;
    }
    auto remote = RemoteURL(Mirror());
    if (!remote) return Fail(remote.error());
    std::string trusted;
    if (root) {
      trusted = *root;
    } else if (auto cached = local_->Get("root.json")) {
      trusted = *cached;
    } else {
      trusted = std::string(publicinstance::EmbeddedTufRoot());
    }
    // The engine shares local_, so the metadata it stores there is what MaybeUpdate, SaveDatabase
    // and CurrentStatus read later.
    auto engine = internal::Engine::New(trusted, *remote, local_);
    if (!engine) {
      return Fail(
          Errorf("unable to initialize client, local cache may be corrupt: {}", engine.error()));
    }
    engine_ = std::move(*engine);
    return {};
  }

  // Under initMu.
  Status MaybeUpdate(bool forced) {
    // A client that starts without cached metadata finds no timestamp here and updates at once,
    // forced or not.
    auto ts = local_->Get("timestamp.json");
    if (ts && !internal::IsExpiredTimestamp(*ts) && !forced) return {};
    if (auto st = Update(); !st)
      return Fail(Errorf("updating local metadata and targets: {}", st.error()));
    return {};
  }

  Result<std::vector<TargetFile>> GetTargetsByMeta(
      UsageKind usage, const std::vector<std::string>& fallbacks) const override {
    Result<std::vector<SignedTarget>> all;
    {
      // Released before the loop: GetTarget locks mu_ itself, and one thread must not lock a
      // std::mutex twice.
      std::lock_guard lock(mu_);
      all = engine_->Targets();
    }
    if (!all) return Fail(Errorf("error getting targets: {}", all.error()));
    std::vector<TargetFile> out;
    for (const auto& t : *all) {
      if (!t.custom) continue;
      auto meta = DecodeCustom(*t.custom);
      if (!meta) {
        std::fprintf(stderr,
                     "**Warning** Custom metadata not configured properly for target %s, "
                     "skipping target\n",
                     t.name.c_str());
        continue;
      }
      if (meta->first != usage) continue;
      // A matching target that cannot be read or verified fails the whole call, while a fallback
      // in the same state is skipped with a warning.
      auto bytes = GetTarget(t.name);
      if (!bytes)
        return Fail(Errorf("error getting target {} by usage: {}", t.name, bytes.error()));
      out.push_back({t.name, std::move(*bytes), meta->second});
    }
    if (!out.empty()) return out;
    for (const auto& name : fallbacks) {
      auto bytes = GetTarget(name);
      if (!bytes) {
        std::fprintf(stderr, "**Warning** Missing fallback target %s, skipping\n", name.c_str());
        continue;
      }
      out.push_back({name, std::move(*bytes), StatusKind::kActive});
    }
    if (out.empty()) {
      return Fail(
          Error::New(fmt::format("no matching targets by custom metadata, fallbacks not found: {}",
                                 fmt::join(fallbacks, ", "))));
    }
    return out;
  }

  // The signed metadata is asked first, so a name it does not list fails even if the store holds
  // bytes for it. The stored bytes are then checked against that entry.
  Result<std::string> GetTarget(const std::string& name) const override {
    std::lock_guard lock(mu_);
    auto info = engine_->Target(name);
    if (!info) {
      return Fail(
          Errorf("error verifying local metadata; local cache may be corrupt: {}", info.error()));
    }
    auto bytes = targets_->Get(name);
    if (!bytes) return Fail(bytes.error());
    if (auto st = internal::VerifyTarget(*info, *bytes); !st) {
      return Fail(
          Errorf("cache contains invalid target; local cache may be corrupt: {}", st.error()));
    }
    return bytes;
  }

  std::string Mirror() const override { return MapMirror(mirror_); }

  // Leaves Targets empty for GetRootStatus to fill. Metadata that cannot be read still gets an
  // entry, with Error set and the other members at their defaults, so it does not hide the rest.
  RootStatus CurrentStatus() const {
    std::lock_guard lock(mu_);
    RootStatus s;
    s.Local = no_cache_ ? "in-memory" : root_dir_;
    s.Remote = Mirror();
    for (const auto& [name, bytes] : local_->All()) {
      MetadataStatus m;
      if (auto info = internal::ReadMetadataInfo(bytes)) {
        m.Version = info->version;
        m.Len = static_cast<int64_t>(bytes.size());
        m.Expiration = Rfc822(info->expires_unix);
      } else {
        m.Error = info.error().message();
      }
      s.Metadata[name] = m;
    }
    return s;
  }

  Result<std::vector<SignedTarget>> TargetList() const {
    std::lock_guard lock(mu_);
    return engine_->Targets();
  }

  bool no_cache() const { return no_cache_; }
  const std::string& root_dir() const { return root_dir_; }

 private:
  // The custom metadata's usage and status; nothing when it does not decode.
  static std::optional<std::pair<UsageKind, StatusKind>> DecodeCustom(const std::string& json) {
    // {"bramwick":{"usage":"pelto","status":"Expired"}} gives kPelto and kExpired. {} gives
    // Unknown for both, so a search for kUnknown selects it. A document that is not an object, or
    // a usage or status text outside the tables, gives nothing, and the caller warns and skips the
    // target.
    auto doc = ParseJson(json);
    if (!doc || !doc->is_object()) return std::nullopt;
    static constexpr std::string_view kOuter[] = {"bramwick"};
    const JsonValue* inner = doc->FindField("bramwick", kOuter);
    std::pair<UsageKind, StatusKind> out{UsageKind::kUnknown, StatusKind::kUnknown};
    if (inner == nullptr || inner->is_null()) return out;
    if (!inner->is_object()) return std::nullopt;
    static constexpr std::string_view kInner[] = {"usage", "status", "uri"};
    for (std::string_view field : {"usage", "status", "uri"}) {
      const JsonValue* v = inner->FindField(field, kInner);
      if (v == nullptr || v->is_null()) continue;
      // This holds for uri as well, although its value is not used.
      if (!v->is_string()) return std::nullopt;
      if (field == "usage") {
        auto u = UnmarshalUsageKind(v->text());
        if (!u) return std::nullopt;
        out.first = *u;
      } else if (field == "status") {
        auto st = UnmarshalStatusKind(v->text());
        if (!st) return std::nullopt;
        out.second = *st;
      }
    }
    return out;
  }

  // Needs init_mu held by the caller. mu_ stays locked to the end, so reads wait for the downloads
  // too.
  varnel::Status Update() {
    // The object's mutex keeps readers out while targets change.
    std::lock_guard lock(mu_);
    auto changed = engine_->Update();
    if (!changed) return Fail(Errorf("error updating to TUF remote mirror: {}", changed.error()));
    if (!no_cache_) {
      if (auto st = SaveDatabase(root_dir_, *local_); !st) return st;
    }
    for (const auto& t : *changed) {
      // A changed target may already be in the store, for example as a file from an earlier run.
      // If those bytes match the new metadata the download is skipped; missing or differing bytes
      // are fetched and stored.
      if (auto held = targets_->Get(t.name); held && internal::VerifyTarget(t, *held)) continue;
      auto bytes = engine_->Download(t);
      if (!bytes) return Fail(Errorf("downloading target: {}", bytes.error()));
      if (auto st = targets_->Set(t.name, *bytes); !st) return st;
    }
    return {};
  }

  mutable std::mutex mu_;
  std::string mirror_;
  bool no_cache_;
  std::string root_dir_;
  std::shared_ptr<MemoryStore> local_ = std::make_shared<MemoryStore>();
  std::unique_ptr<TargetStore> targets_;
  std::unique_ptr<internal::Engine> engine_;
};

std::mutex init_mu;
std::shared_ptr<LegacyTUF> singleton;
std::optional<Error> singleton_err;
bool constructed = false;

Result<std::shared_ptr<LegacyTUF>> InitializeLocked(const std::string& mirror,
                                                    const std::optional<std::string>& root,
                                                    bool forced) {
  if (!constructed) {
    // Set before the attempt, so a failed construction is not tried again: singleton_err keeps its
    // error for later callers.
    constructed = true;
    auto t = std::make_shared<LegacyTUF>(mirror, NoCache(), CacheRoot());
    if (auto st = t->Construct(root); !st) {
      singleton_err = st.error();
    } else {
      singleton = t;
    }
  }
  if (singleton_err) return Fail(*singleton_err);
  // A failed update is not remembered, unlike a failed construction. The client stays, and a later
  // call tries again if the timestamp still calls for it.
  if (auto st = singleton->MaybeUpdate(forced); !st) return Fail(st.error());
  return singleton;
}

// A usable remote.json replaces the default mirror. If it is absent, unreadable, not a JSON
// object, or its mirror is not a string, the default stands without a message.
Result<std::shared_ptr<LegacyTUF>> FromEnv() {
  std::string mirror(publicinstance::kDefaultLegacyTufMirror);
  if (!NoCache()) {
    if (auto bytes = internal::ReadFileNoFollow(Join(CacheRoot(), "remote.json"));
        bytes && *bytes) {
      if (auto doc = ParseJson(**bytes); doc && doc->is_object()) {
        static constexpr std::string_view kFields[] = {"mirror"};
        if (const JsonValue* m = doc->FindField("mirror", kFields); m && m->is_string()) {
          mirror = m->text();
        }
      }
    }
  }
  std::lock_guard lock(init_mu);
  return InitializeLocked(mirror, std::nullopt, false);
}

}  // namespace

std::string String(StatusKind s) { return TextOf(kStatusTexts, static_cast<int>(s)); }
std::string String(UsageKind u) { return TextOf(kUsageTexts, static_cast<int>(u)); }

Result<std::string> MarshalText(StatusKind s) {
  std::string t = String(s);
  if (t.empty()) {
    return Fail(Error::New(
        fmt::format("error while marshalling, int(StatusKind)={} not valid", static_cast<int>(s))));
  }
  return t;
}

Result<std::string> MarshalText(UsageKind u) {
  std::string t = String(u);
  if (t.empty()) {
    return Fail(Error::New(
        fmt::format("error while marshalling, int(UsageKind)={} not valid", static_cast<int>(u))));
  }
  return t;
}

// "Unknown" is a valid text and gives kUnknown; an empty text is an error.
Result<StatusKind> UnmarshalStatusKind(std::string_view text) {
  if (auto i = IndexOf(kStatusTexts, text)) return static_cast<StatusKind>(*i);
  return Fail(Error::New(fmt::format("error while unmarshalling, StatusKind={} not valid", text)));
}

Result<UsageKind> UnmarshalUsageKind(std::string_view text) {
  if (auto i = IndexOf(kUsageTexts, text)) return static_cast<UsageKind>(*i);
  return Fail(Error::New(fmt::format("error while unmarshalling, UsageKind={} not valid", text)));
}

std::string RootStatus::MarshalJSON() const {
  JsonWriter w;
  w.BeginObject();
  w.Key("local");
  w.String(Local);
  w.Key("remote");
  w.String(Remote);
  w.Key("metadata");
  w.BeginObject();
  // std::map iterates in name order, so the output is sorted by metadata name, while targets keep
  // their vector order.
  for (const auto& [name, m] : Metadata) {
    w.Key(name);
    w.BeginObject();
    w.Key("version");
    w.Int(m.Version);
    w.Key("len");
    w.Int(m.Len);
    w.Key("expiration");
    w.String(m.Expiration);
    w.Key("error");
    w.String(m.Error);
    w.EndObject();
  }
  w.EndObject();
  w.Key("targets");
  w.BeginArray();
  for (const auto& t : Targets) w.String(t);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

Result<std::shared_ptr<const TUF>> NewFromEnv(const Context&) {
  auto t = FromEnv();
  if (!t) return Fail(t.error());
  return std::shared_ptr<const TUF>(*t);
}

Status Initialize(const Context&, const std::string& mirror,
                  const std::optional<std::string>& root) {
  std::shared_ptr<LegacyTUF> t;
  {
    std::lock_guard lock(init_mu);
    auto r = InitializeLocked(mirror, root, true);
    if (!r) return Fail(r.error());
    // The shared_ptr lets the file below be written after init_mu is released.
    t = *r;
  }
  if (t->no_cache()) return {};
  JsonWriter w;
  w.BeginObject();
  w.Key("mirror");
  // Taken from the client, not from the argument: if an earlier call built the client the two can
  // differ, and the file must name the mirror in use.
  w.String(t->Mirror());
  w.EndObject();
  if (auto st = internal::EnsurePrivateDir(t->root_dir()); !st) {
    return Fail(Errorf("storing remote: {}", st.error()));
  }
  if (auto st = WriteFileAtomic(Join(t->root_dir(), "remote.json"), w.str(), 0600); !st) {
    return Fail(Errorf("storing remote: {}", st.error()));
  }
  return {};
}

Result<RootStatus> GetRootStatus(const Context&) {
  auto t = FromEnv();
  if (!t) return Fail(t.error());
  auto targets = (*t)->TargetList();
  if (!targets) return Fail(targets.error());
  RootStatus s = (*t)->CurrentStatus();
  for (const auto& target : *targets) s.Targets.push_back(target.name);
  return s;
}

namespace internal {
// The cache on disk is left alone, and a caller still holding a client keeps it. The next call
// builds a new client from the environment and those files.
void ResetForTests() {
  std::lock_guard lock(init_mu);
  singleton.reset();
  singleton_err.reset();
  constructed = false;
}
}  // namespace internal

}  // namespace varnel::tuf
