/*
 * Brings trusted TUF metadata up to date from a repository or from a local cache, finds targets in
 * it, and downloads and caches the target files. Updater::New picks the starting root; Refresh
 * rebuilds the trusted set from it and has to succeed before GetTargetInfo, whose result is then
 * handed to FindCachedTarget or DownloadTarget. Metadata from network and cache alike goes through
 * TrustedMetadata, and target bytes through VerifyTargetFile, before use. Fetched metadata is
 * written to the cache after it has been accepted, so the cache can serve as the rollback
 * reference of the next run.
 */
#include "trust/pkg/tuf/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"

namespace varnel::tuf {
namespace {

// Whole seconds, the same resolution in which "expires" is written.
Time Now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// Joining an absolute `name` would discard `dir`, so callers pass fixed file names or names put
// through EscapePathSegment.
std::string Join(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

// "a/b c" -> "a/b%20c": each part escaped, the separators kept.
std::string EscapePath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // For the last part `slash` is npos, and the resulting oversized count makes substr stop at
    // the end of the path. Empty parts survive: "a//b" keeps both slashes.
    out += EscapePathSegment(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// The signed length when it is below the role's cap, else the cap.
uint64_t Cap(std::optional<int64_t> length, uint64_t cap) {
  // With a cap of 5000, a length of 1200 gives 1200 and one of 9000 gives 5000; a missing or
  // negative length gives the cap. The listed length can thus tighten the limit but not raise it.
  if (!length || *length < 0) return cap;
  return std::min(static_cast<uint64_t>(*length), cap);
}

// The fetch code puts its own "/" after the base URL, so one left here would be doubled.
std::string TrimSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

class HttpFetcher final : public Fetcher {
 public:
  explicit HttpFetcher(std::string user_agent)
      : client_([&] {
          // The options are built in a lambda called on the spot because the client has to be
          // complete in the initializer list.
          HttpClientOptions o;
          o.user_agent = std::move(user_agent);
          return o;
        }()) {}

  Result<std::string> Fetch(const std::string& url, uint64_t max_bytes) override {
    HttpRequest req;
    req.url = url;
    // Zero would mean no limit: an empty file is read with room for one
    // byte, and a longer answer then fails its length check.
    req.max_body_bytes = max_bytes == 0 ? 1 : max_bytes;
    auto res = client_.Do(Context::Background(), req);
    if (!res) {
      // An oversized body is turned into ErrTooLarge, the same error FileFetcher gives, so callers
      // need not know the transport.
      const auto* transport = res.error().As<HttpTransportError>();
      if (transport && transport->kind == HttpTransportError::Kind::kBodyTooLarge) {
        return Fail(Errorf("fetching {}: more than {} bytes: {}", url, req.max_body_bytes.value(),
                           ErrTooLarge()));
      }
      return Fail(Errorf("fetching {}: {}", url, res.error()));
    }
    // 403 counts as missing because object stores commonly answer it for an absent object when
    // listing is not permitted. For RefreshOnline this answer means that the last root has been
    // reached.
    if (res->status == 404 || res->status == 403) {
      return Fail(Errorf("fetching {}: {}: {}", url, res->StatusLine(), ErrNotFound()));
    }
    // Kept apart from ErrNotFound so that a server failure during root rotation is an error and
    // does not pass for the end of the chain.
    if (res->status != 200) {
      return Fail(Error::New(fmt::format("fetching {}: {}", url, res->StatusLine())));
    }
    return std::move(res->body);
  }

 private:
  HttpClient client_;
};

class FileFetcher final : public Fetcher {
 public:
  Result<std::string> Fetch(const std::string& url, uint64_t max_bytes) override {
    std::string_view path(url);
    if (!path.starts_with("file://")) {
      return Fail(Error::New(fmt::format("fetching {}: not a file URL", url)));
    }
    path.remove_prefix(7);
    auto decoded_path = PercentDecode(path);
    if (!decoded_path) return Fail(Errorf("fetching {}: {}", url, decoded_path.error()));
    const std::string& decoded = *decoded_path;
    auto bytes = ReadFile(decoded);
    if (!bytes) {
      // Existence is asked after the read failed, so a file that is there but cannot be read keeps
      // its own error instead of looking absent.
      if (std::error_code ec; !std::filesystem::exists(decoded, ec)) {
        return Fail(Errorf("fetching {}: {}", url, ErrNotFound()));
      }
      return Fail(Errorf("fetching {}: {}", url, bytes.error()));
    }
    // Uses the same one-byte floor for a limit of zero as HttpFetcher, leaving the refusal of a
    // one-byte file to the later length check.
    if (bytes->size() > (max_bytes == 0 ? 1 : max_bytes)) {
      return Fail(Errorf("fetching {}: more than {} bytes: {}", url, max_bytes == 0 ? 1 : max_bytes,
                         ErrTooLarge()));
    }
    return bytes;
  }
};

}  // namespace

std::shared_ptr<Fetcher> NewFileFetcher() { return std::make_shared<FileFetcher>(); }

const Error& ErrNotFound() {
  // A function-local static is built on first use, so other static objects may use the error
  // during start-up, and the returned reference stays valid.
  static const Error e = Error::Sentinel("not found");
  return e;
}

const Error& ErrTooLarge() {
  static const Error e = Error::Sentinel("file too large");
  return e;
}

std::shared_ptr<Fetcher> NewHttpFetcher(std::string user_agent) {
  return std::make_shared<HttpFetcher>(std::move(user_agent));
}

Status EnsurePrivateDir(const std::string& dir) {
  // Missing parents are made private too.
  std::filesystem::path partial;
  // For "/a/b" this tries "/", "/a" and "/a/b" in turn. Existing folders pass as EEXIST and keep
  // their mode; the owner and mode checks below look at the last one alone.
  for (const auto& part : std::filesystem::path(dir)) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(
          Error::New(fmt::format("creating {}: {}", partial.string(), std::strerror(errno))));
    }
  }
  struct stat st;
  // lstat reports a symbolic link as a link, which then fails the directory test instead of being
  // judged by its destination.
  if (::lstat(dir.c_str(), &st) != 0) {
    return Fail(Error::New(fmt::format("checking {}: {}", dir, std::strerror(errno))));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Fail(Error::New(fmt::format("cache directory {} is not a directory", dir)));
  }
  if (st.st_uid != ::geteuid()) {
    return Fail(Error::New(fmt::format("cache directory {} is owned by another user", dir)));
  }
  // The mask 022 covers the write bits of group and others: 0755 passes, 0775 does not. Being
  // readable by others is accepted.
  if ((st.st_mode & 022) != 0) {
    return Fail(Error::New(fmt::format("cache directory {} is writable by group or others", dir)));
  }
  return {};
}

Result<std::optional<std::string>> ReadFileNoFollow(const std::string& path) {
  // O_NOFOLLOW concerns the last path part only; the cache folders themselves are checked by
  // EnsurePrivateDir when the updater is created.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A symbolic link counts as no file: it is replaced on the next write.
    if (errno == ENOENT || errno == ELOOP) return std::optional<std::string>();
    return Fail(Error::New(fmt::format("open {}: {}", path, std::strerror(errno))));
  }
  UniqueFd owned(fd);
  struct stat st;
  // Asked of the open descriptor rather than the path, so the file examined is the one read below
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(Error::New(fmt::format("open {}: not a regular file", path)));
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::New(fmt::format("read {}: {}", path, std::strerror(errno))));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // An empty file comes back as an empty string, distinct from the empty optional that stands for
  // no file.
  return std::optional<std::string>(std::move(out));
}

Result<std::unique_ptr<Updater>> Updater::New(UpdaterConfig config) {
  config.metadata_base_url = TrimSlash(config.metadata_base_url);
  config.targets_base_url = TrimSlash(config.targets_base_url);
  std::unique_ptr<Updater> u(new Updater(std::move(config)));
  // `config` has been moved from; from here on the updater's own copy is read.
  const UpdaterConfig& c = u->config_;
  if (!c.disable_local_cache && !c.store) {
    // The folder holding the metadata folder too: whoever can write there
    // can swap the cache (a shared temporary folder).
    auto parent = std::filesystem::path(c.local_metadata_dir).parent_path();
    if (!parent.empty()) {
      if (auto st = EnsurePrivateDir(parent.string()); !st) return Fail(st.error());
    }
    if (auto st = EnsurePrivateDir(c.local_metadata_dir); !st) return Fail(st.error());
    if (auto st = EnsurePrivateDir(c.local_targets_dir); !st) return Fail(st.error());
  }
  auto given = TrustedMetadata::New(c.root, Now());
  std::optional<TrustedMetadata> cached;
  // A cached root that is missing, unreadable or refused is passed over without an error, since
  // the configured root can still serve.
  if (auto bytes = u->ReadCache("root.json"); bytes && *bytes) {
    if (auto t = TrustedMetadata::New(**bytes, Now())) cached = std::move(*t);
  }
  // The higher version wins, and a tie goes to the cache: given 5 and cached 7 start from 7, while
  // given 8 and cached 7 start from 8. Expiry is not considered, as Refresh may still rotate to a
  // newer root.
  if (cached && (!given || cached->root().version >= given->root().version)) {
    u->trusted_ = std::move(*cached);
  } else if (given) {
    u->trusted_ = std::move(*given);
  } else {
    return Fail(Errorf("loading the trusted root: {}", given.error()));
  }
  return u;
}

Result<std::optional<std::string>> Updater::ReadCache(const std::string& file) const {
  // A disabled cache looks like an empty one, so RefreshOnline needs no special case, while
  // LoadLocal fails for want of a cached timestamp.
  if (config_.disable_local_cache) return std::optional<std::string>();
  if (config_.store) return config_.store->Get(file);
  return ReadFileNoFollow(Join(config_.local_metadata_dir, file));
}

Status Updater::Persist(const std::string& file, std::string_view bytes) {
  // Success without writing, so callers can persist unconditionally. The store branch below has no
  // failure to report either.
  if (config_.disable_local_cache) return {};
  if (config_.store) {
    config_.store->Set(file, std::string(bytes));
    return {};
  }
  if (auto st = WriteFileAtomic(Join(config_.local_metadata_dir, file), bytes, 0600); !st) {
    return Fail(Errorf("storing {}: {}", file, st.error()));
  }
  return {};
}

Result<std::string> Updater::FetchMeta(const std::string& name, uint64_t max_bytes) {
  return config_.fetcher->Fetch(config_.metadata_base_url + "/" + EscapePathSegment(name),
                                max_bytes);
}

Status Updater::Refresh() {
  auto st = config_.local_only ? LoadLocal() : RefreshOnline();
  // Follows the latest attempt: a failed refresh withdraws an earlier success, because trusted_
  // may by then hold a rebuilt set filled only part of the way.
  refreshed_ = static_cast<bool>(st);
  return st;
}

Status Updater::LoadLocal() {
  // A used set refuses a timestamp once it holds a snapshot, so a repeated refresh starts over
  // from the root bytes, with the current clock as its new reference time.
  auto fresh = TrustedMetadata::New(trusted_->root_bytes(), Now());
  if (!fresh) return Fail(fresh.error());
  trusted_ = std::move(*fresh);
  if (auto st = trusted_->CheckRootExpiry(); !st) return st;
  struct Step {
    const char* file;
    std::function<Status(const std::string&)> take;
  };
  // The order is the one TrustedMetadata enforces. The snapshot is taken without the `cached`
  // flag, so it must match the length, hashes and version in the cached timestamp: offline, the
  // three files have to fit together and be unexpired.
  const Step steps[] = {
      {"timestamp.json", [&](const std::string& b) { return trusted_->UpdateTimestamp(b); }},
      {"snapshot.json", [&](const std::string& b) { return trusted_->UpdateSnapshot(b); }},
      {"targets.json", [&](const std::string& b) { return trusted_->UpdateTargets(b); }},
  };
  for (const auto& step : steps) {
    auto bytes = ReadCache(step.file);
    if (!bytes) return Fail(bytes.error());
    if (!*bytes) return Fail(Error::New(fmt::format("no cached {}", step.file)));
    if (auto st = step.take(**bytes); !st) return st;
  }
  return {};
}

Status Updater::RefreshOnline() {
  auto fresh = TrustedMetadata::New(trusted_->root_bytes(), Now());
  if (!fresh) return Fail(fresh.error());
  trusted_ = std::move(*fresh);

  // Root rotation.
  int64_t start_version = trusted_->root().version;
  auto rotated = RotateRoot(*trusted_, [&](int64_t v) -> Result<std::optional<std::string>> {
    auto bytes = FetchMeta(fmt::format("{}.root.json", v), kMaxRootBytes);
    if (!bytes) {
      // Only a missing file ends the rotation quietly; other fetch errors are passed on and fail
      // the refresh.
      if (bytes.error().Is(ErrNotFound())) return std::optional<std::string>();
      return Fail(bytes.error());
    }
    return std::optional<std::string>(std::move(*bytes));
  });
  // Done before `rotated` is examined, so progress is not lost: if 6 and 7 are taken and 8 is
  // refused, 7 is stored and the next run starts there. The root is also written when the cache
  // has none yet.
  if (trusted_->root().version != start_version || !ReadCache("root.json").value_or(std::nullopt)) {
    if (auto st = Persist("root.json", trusted_->root_bytes()); !st) return st;
  }
  if (!rotated) return rotated;

  // Timestamp: the cached one is the reference that a new one may not roll
  // back; a cached document that no longer verifies (rotated keys) is
  // simply not a reference.
  if (auto cached = ReadCache("timestamp.json"); cached && *cached) {
    (void)trusted_->UpdateTimestamp(**cached);
  }
  // Fetched by a plain name under a fixed cap, as no other document states its version or length.
  auto ts = FetchMeta("timestamp.json", kMaxTimestampBytes);
  if (!ts) return Fail(ts.error());
  // ErrSameVersion means the cached timestamp is still the newest, and the refresh goes on with
  // it. A newer one is stored at once, even if the snapshot step fails later; the next run then
  // takes this same-version path.
  if (auto st = trusted_->UpdateTimestamp(*ts); !st) {
    if (!st.error().Is(ErrSameVersion())) return st;
  } else if (auto p = Persist("timestamp.json", *ts); !p) {
    return p;
  }

  // Snapshot.
  const bool consistent = trusted_->root().consistent_snapshot;
  if (auto cached = ReadCache("snapshot.json"); cached && *cached) {
    (void)trusted_->UpdateSnapshot(**cached, /*cached=*/true);
  }
  // The pointer is not null here: the timestamp was either just accepted or equal to one already
  // trusted.
  const int64_t snapshot_version = trusted_->timestamp()->snapshot.version;
  // The snapshot is fetched even if the cached one is current; the cached copy acts as the version
  // floor. Name and size limit both come from the trusted timestamp.
  auto snap = FetchMeta(MetadataFileName(kSnapshot, snapshot_version, consistent),
                        Cap(trusted_->timestamp()->snapshot.length, kMaxSnapshotBytes));
  if (!snap) return Fail(snap.error());
  if (auto st = trusted_->UpdateSnapshot(*snap); !st) return st;
  if (auto st = Persist("snapshot.json", *snap); !st) return st;

  // Top-level targets.
  auto meta = trusted_->snapshot()->meta.find("targets.json");
  // CheckTargets does this lookup again; it is needed here already because the entry supplies the
  // version for the file name and the length for the limit.
  if (meta == trusted_->snapshot()->meta.end()) {
    return Fail(Error::New("snapshot metadata does not list targets.json"));
  }
  auto targets = FetchMeta(MetadataFileName(kTargets, meta->second.version, consistent),
                           Cap(meta->second.length, kMaxTargetsBytes));
  if (!targets) return Fail(targets.error());
  if (auto st = trusted_->UpdateTargets(*targets); !st) return st;
  return Persist("targets.json", *targets);
}

Result<std::string> Updater::LoadRole(std::string_view role, bool online) {
  std::string file = EscapePathSegment(role) + ".json";
  if (!online) {
    auto cached = ReadCache(file);
    if (!cached) return Fail(cached.error());
    if (!*cached) {
      return Fail(Errorf("no cached metadata of delegated role {}: {}", role, ErrNotFound()));
    }
    return std::move(**cached);
  }
  // The snapshot is searched by the role name as written, whereas the cache file uses the escaped
  // name.
  auto meta = trusted_->snapshot()->meta.find(std::string(role) + ".json");
  if (meta == trusted_->snapshot()->meta.end()) {
    return Fail(Error::New(fmt::format("snapshot metadata does not list {}.json", role)));
  }
  auto bytes =
      FetchMeta(MetadataFileName(role, meta->second.version, trusted_->root().consistent_snapshot),
                Cap(meta->second.length, kMaxTargetsBytes));
  if (!bytes) return Fail(bytes.error());
  // These bytes are not verified yet, so they are set aside for GetTargetInfo instead of being
  // persisted here. The copy has to precede the move in the return.
  fetched_roles_[file] = *bytes;
  return std::move(*bytes);
}

Result<TargetInfo> Updater::GetTargetInfo(std::string_view path) {
  if (!refreshed_) return Fail(Error::New("refresh must be called before getting target info"));
  auto found = FindTarget(
      *trusted_, path, [&](std::string_view role) { return LoadRole(role, !config_.local_only); });
  // Delegated metadata is stored only once the search took it as trusted.
  auto fetched = std::move(fetched_roles_);
  // A moved-from map has unspecified content, hence the clear. Both steps come before the error
  // check so that a failed search leaves nothing behind for the next one.
  fetched_roles_.clear();
  if (!found) return Fail(found.error());
  // Runs before the not-found answer below, so delegated metadata gathered while looking for an
  // absent target is cached too.
  for (const auto& [file, bytes] : fetched) {
    if (auto st = Persist(file, bytes); !st) return Fail(st.error());
  }
  if (!*found) {
    return Fail(Errorf("target {} not found: {}", path, ErrNotFound()));
  }
  return std::move(**found);
}

Result<std::optional<std::string>> Updater::FindCachedTarget(const TargetInfo& info,
                                                             std::string_view path) {
  // A configured store is used for metadata alone; target files are cached only in the local
  // folder.
  if (config_.disable_local_cache || config_.store) return std::optional<std::string>();
  auto bytes = ReadFileNoFollow(Join(config_.local_targets_dir, EscapePathSegment(path)));
  if (!bytes) return Fail(bytes.error());
  // A cached file that no longer matches `info` is reported as absent, which lets the caller
  // download it afresh, whereas a failed read is returned as an error.
  if (!*bytes || !VerifyTargetFile(info, **bytes, path)) return std::optional<std::string>();
  return bytes;
}

Result<std::string> Updater::DownloadTarget(const TargetInfo& info, std::string_view path) {
  std::string name(path);
  // The hash goes into the remote name only, with sha256 preferred over sha512. Verification and
  // the cache file keep using `path`, which is how FindCachedTarget finds the file again.
  if (config_.prefix_targets_with_hash && trusted_->root().consistent_snapshot) {
    auto h = info.hashes.find("sha256");
    if (h == info.hashes.end()) h = info.hashes.find("sha512");
    if (h != info.hashes.end()) name = TargetFileName(path, h->second);
  }
  // The signed length doubles as the download limit, so a longer answer is cut off by the fetcher
  // before VerifyTargetFile sees it.
  auto bytes = config_.fetcher->Fetch(config_.targets_base_url + "/" + EscapePath(name),
                                      static_cast<uint64_t>(info.length));
  if (!bytes) return Fail(bytes.error());
  // Has to come before the write below, so that a refused download does not replace a good cached
  // file.
  if (auto st = VerifyTargetFile(info, *bytes, path); !st) return Fail(st.error());
  if (!config_.disable_local_cache && !config_.store) {
    auto st =
        WriteFileAtomic(Join(config_.local_targets_dir, EscapePathSegment(path)), *bytes, 0600);
    if (!st) return Fail(Errorf("storing target {}: {}", path, st.error()));
  }
  return std::move(*bytes);
}

}  // namespace varnel::tuf
