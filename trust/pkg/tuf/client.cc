/*
 * Serves verified TUF targets and decides at construction whether cached metadata will do or the
 * network is needed. Client::New fills one UpdaterConfig and starts with a local-only updater made
 * from a copy of it; LoadMetadata then keeps that updater or calls Refresh, which replaces it with
 * an online one. GetTarget works on whichever updater is held at that moment. Runs are linked
 * through the small Config file: Refresh writes the time of its success there, and LoadMetadata
 * reads it at the next start.
 */
#include "trust/pkg/tuf/client.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/base/rfc3339.h"
#include "internal/base/strings.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/publicinstance/public_instance.h"

namespace varnel::tuf {
namespace {

using SysClock = std::chrono::system_clock;

std::string DefaultCachePath() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise the cache would land in "/.bramwick/root" at the top
  // of the file system.
  if (home != nullptr && *home != '\0') return std::string(home) + "/.bramwick/root";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  return base + "/.bramwick/root";
}

// Reads fixed positions up to the seconds, then an optional fraction and a required zone. For
// "2024-01-02T03:04:05.5+02:00" the fraction becomes 500000000 ns and the offset 7200 s, which
// gives 01:04:05.5 UTC.
Result<SysClock::time_point> ParseTime(std::string_view s) {
  auto bad = [&] { return Fail(Error::New(fmt::format("parsing time {} as RFC 3339", Quote(s)))); };
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  // The size test must stay ahead of the direct indexing of s; digits checks its own bounds.
  // Twenty characters is the shortest form, with a bare Z as zone.
  if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' ||
      !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se)) {
    return bad();
  }
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, which keeps frac_ns below one second and free
      // of overflow.
      if (n < 9) frac_ns = frac_ns * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    // Scales a short fraction to nanoseconds: ".1234" gives 1234 with n = 4, and five more factors
    // of ten make 123400000.
    for (; n < 9; ++n) frac_ns *= 10;
  }
  int64_t offset = 0;
  // Z leaves the offset at 0. Both zone forms must end exactly at the end of the text, so trailing
  // characters are an error.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || !digits(pos + 4, 2, om)) return bad();
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
  auto day = std::chrono::sys_days(std::chrono::year(y) / mo / d);
  auto t = day + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se) -
           std::chrono::seconds(offset) + std::chrono::nanoseconds(frac_ns);
  // The clock's tick may be coarser than a nanosecond on some platforms; the cast then drops the
  // finer digits.
  return std::chrono::time_point_cast<SysClock::duration>(t);
}

}  // namespace

Options& Options::WithCacheValidity(int days) {
  CacheValidity = days;
  return *this;
}
Options& Options::WithForceCache() {
  ForceCache = true;
  return *this;
}
Options& Options::WithRoot(std::string root) {
  Root = std::move(root);
  return *this;
}
Options& Options::WithCachePath(std::string path) {
  CachePath = std::move(path);
  return *this;
}
Options& Options::WithRepositoryBaseURL(std::string url) {
  RepositoryBaseURL = std::move(url);
  return *this;
}
Options& Options::WithDisableLocalCache() {
  DisableLocalCache = true;
  return *this;
}
Options& Options::WithDisableConsistentSnapshot() {
  DisableConsistentSnapshot = true;
  return *this;
}
// May stay null: Client::New then creates an HTTP fetcher.
Options& Options::WithFetcher(std::shared_ptr<tuf::Fetcher> fetcher) {
  Fetcher = std::move(fetcher);
  return *this;
}

// A plain Options has an empty Root, which Client::New refuses; this is the ready-to-use form.
Options DefaultOptions() {
  Options o;
  o.Root = DefaultRoot();
  o.CachePath = DefaultCachePath();
  o.RepositoryBaseURL = std::string(publicinstance::kDefaultTufRepositoryURL);
  return o;
}

std::string DefaultRoot() { return std::string(publicinstance::EmbeddedTufRoot()); }
std::string StagingRoot() { return std::string(publicinstance::EmbeddedTufStagingRoot()); }

std::string URLToPath(std::string_view url) {
  std::string s(url);
  if (s.starts_with("https://")) s.erase(0, 8);
  if (s.starts_with("http://")) s.erase(0, 7);
  for (char& c : s) {
    if (c == '/' || c == ':') c = '-';
  }
  return AsciiLower(s);
}

std::string ConstructUserAgent() { return "bramwick-go"; }

Result<Config> Config::LoadConfig(const std::string& path) {
  auto bytes = ReadFileNoFollow(path);
  if (!bytes) return Fail(Errorf("failed to read config: {}", bytes.error()));
  // An absent file arrives as an empty optional, not as an error, and is turned into one here.
  if (!*bytes) {
    return Fail(Errorf("failed to read config: {}",
                       Error::New(fmt::format("open {}: No such file or directory", path))));
  }
  auto doc = ParseJson(**bytes);
  if (!doc) return Fail(Errorf("malformed config file: {}", doc.error()));
  if (!doc->is_object()) {
    return Fail(Errorf("malformed config file: {}", Error::New("not a JSON object")));
  }
  Config c;
  // A missing or null time leaves the epoch, which LoadMetadata treats as a stale cache.
  if (const JsonValue* t = doc->Find("lastTimestamp"); t && !t->is_null()) {
    if (!t->is_string()) {
      return Fail(Errorf("malformed config file: {}", Error::New("lastTimestamp is not a string")));
    }
    auto parsed = ParseTime(t->text());
    if (!parsed) return Fail(Errorf("malformed config file: {}", parsed.error()));
    c.LastTimestamp = *parsed;
  }
  return c;
}

Status Config::Persist(const std::string& path) const {
  JsonWriter w;
  w.BeginObject();
  w.Key("lastTimestamp");
  // Local time is written with its offset, which ParseTime subtracts again, so the instant
  // survives a change of time zone.
  w.String(FormatRfc3339Nano(LastTimestamp, Rfc3339Zone::kLocal));
  w.EndObject();
  if (auto st = WriteFileAtomic(path, w.str(), 0600); !st) {
    return Fail(Errorf("failed to write config: {}", st.error()));
  }
  return {};
}

Result<std::unique_ptr<Client>> Client::New(std::shared_ptr<Options> opts) {
  std::unique_ptr<Client> c(new Client());
  c->opts_ = opts;
  std::string dir = URLToPath(opts->RepositoryBaseURL);
  std::string metadata_dir = (std::filesystem::path(opts->CachePath) / dir).string();
  c->config_path_ = metadata_dir + ".json";
  UpdaterConfig& cfg = c->cfg_;
  cfg.root = opts->Root;
  if (cfg.root.empty()) {
    return Fail(Errorf("failed to create TUF client: {}", Error::New("no trusted root given")));
  }
  cfg.metadata_base_url = opts->RepositoryBaseURL;
  std::string base = opts->RepositoryBaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  cfg.targets_base_url = base + "/targets";
  cfg.local_metadata_dir = metadata_dir;
  cfg.local_targets_dir = (std::filesystem::path(metadata_dir) / "targets").string();
  cfg.disable_local_cache = opts->DisableLocalCache;
  cfg.prefix_targets_with_hash = !opts->DisableConsistentSnapshot;
  // With validity 0 and no ForceCache, LoadMetadata has no way left to accept local data and goes
  // online.
  if (opts->DisableLocalCache) {
    // Written only when different: the options may be shared with a
    // refresh thread that makes its own clients from them.
    if (!opts->CachePath.empty()) opts->CachePath.clear();
    if (opts->CacheValidity != 0) opts->CacheValidity = 0;
    if (opts->ForceCache) opts->ForceCache = false;
  }
  cfg.fetcher = opts->Fetcher ? opts->Fetcher : NewHttpFetcher(ConstructUserAgent());

  // Only the copy is local-only. cfg_ must stay as it is, because Refresh builds the online
  // updater from it.
  UpdaterConfig local = cfg;
  local.local_only = true;
  auto up = Updater::New(local);
  if (!up) return Fail(Errorf("failed to create initial TUF updater: {}", up.error()));
  c->up_ = std::move(*up);
  if (auto st = c->LoadMetadata(); !st)
    return Fail(Errorf("failed to load metadata: {}", st.error()));
  return c;
}

Status Client::LoadMetadata() {
  // The updater is still the local-only one here, so this tests whether the cache loads. It must
  // come before the ForceCache test, which would otherwise accept an unusable cache.
  if (!up_->Refresh()) return Refresh();
  if (opts_->ForceCache) return {};
  if (opts_->CacheValidity > 0) {
    SysClock::time_point last{};
    if (auto cfg = Config::LoadConfig(config_path_)) last = cfg->LastTimestamp;
    // The comparison is strict: with a validity of 1, an age of 23:59:59 is accepted and exactly
    // 24 hours is not. An unreadable Config leaves last at the epoch and leads to a refresh.
    if (SysClock::now() < last + std::chrono::days(opts_->CacheValidity)) return {};
  }
  return Refresh();
}

Status Client::Refresh() {
  auto up = Updater::New(cfg_);
  if (!up) return Fail(Errorf("failed to create tuf updater: {}", up.error()));
  up_ = std::move(*up);
  if (auto st = up_->Refresh(); !st) return Fail(Errorf("tuf refresh failed: {}", st.error()));
  if (!cfg_.disable_local_cache) {
    // A missing or damaged file yields a default Config, so the first run and a repair take the
    // same path. A failed write does not fail the refresh, since the metadata in memory is already
    // current.
    Config c = Config::LoadConfig(config_path_).value_or(Config{});
    c.LastTimestamp = SysClock::now();
    (void)c.Persist(config_path_);
  }
  return {};
}

Result<std::string> Client::GetTarget(const std::string& name) {
  auto info = up_->GetTargetInfo(name);
  if (!info) return Fail(Errorf("getting info for target {}: {}", Quote(name), info.error()));
  // An error here ends the call, while an empty optional is a plain miss and leads to the
  // download.
  auto cached = up_->FindCachedTarget(*info, name);
  if (!cached) return Fail(Errorf("getting target cache: {}", cached.error()));
  if (*cached) return std::move(**cached);
  auto bytes = up_->DownloadTarget(*info, name);
  if (!bytes) return Fail(Errorf("failed to download target file {} - {}", name, bytes.error()));
  return bytes;
}

}  // namespace varnel::tuf
