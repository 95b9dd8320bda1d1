// The TUF updater: the TUF client workflow on the
// metadata core (trust/pkg/tuf/metadata). An online refresh rotates the
// root (at most kMaxRootRotations new roots per refresh), then takes the
// timestamp, snapshot and top-level targets, each with rollback, freeze and
// mix-and-match checks; delegated targets are fetched when a target search
// reaches them. A local-only updater reads the same metadata from its cache
// directory and fetches no metadata; a target missing from the cache is
// still downloaded (and checked against that metadata) when asked for.
//
// Every download goes through a Fetcher with a size cap: per role for
// metadata, the signed length for targets. Accepted metadata is kept in the
// metadata directory ("root.json", "timestamp.json", "snapshot.json",
// "targets.json", and "<role>.json" for delegated roles, role names escaped
// as a path segment); targets in the targets directory under their path
// escaped as one segment ("a/b" is "a%2Fb").
//
// Cache safety: the directories are created 0700 and refused when they are
// symbolic links, are not owned by this user, or are writable by group or
// others; files are written by temporary file and rename and read without
// following symbolic links.
//
// Not safe for concurrent use; two updaters on one directory share it
// without coordination (the last writer of a file wins).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "trust/pkg/tuf/metadata/metadata.h"
#include "trust/pkg/tuf/metadata/trusted.h"

namespace varnel::tuf {

// The answer of a fetch that found no such file (HTTP 404 or 403).
const Error& ErrNotFound();
// A file longer than its cap (the role's cap, or a target's signed length).
const Error& ErrTooLarge();

// Downloads one file of the repository, refusing more than `max_bytes`.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual Result<std::string> Fetch(const std::string& url, uint64_t max_bytes) = 0;
};

// Over the one HTTP client, one attempt per request, with `user_agent`.
std::shared_ptr<Fetcher> NewHttpFetcher(std::string user_agent);

// Reads "file://" URLs from the local file system (a repository copied to
// disk), with the same caps.
std::shared_ptr<Fetcher> NewFileFetcher();

// Largest metadata file read for each role.
inline constexpr uint64_t kMaxRootBytes = 512 << 10;
inline constexpr uint64_t kMaxTimestampBytes = 16 << 10;
inline constexpr uint64_t kMaxSnapshotBytes = 2 << 20;
inline constexpr uint64_t kMaxTargetsBytes = 5 << 20;

// Where an updater keeps metadata instead of its metadata directory (an
// in-memory map, a database): file name -> bytes.
class MetadataStore {
 public:
  virtual ~MetadataStore() = default;
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  virtual void Set(const std::string& name, std::string bytes) = 0;
};

struct UpdaterConfig {
  std::string root;  // initial trusted root (root.json bytes)
  std::string metadata_base_url;
  std::string targets_base_url;
  std::string local_metadata_dir;
  std::string local_targets_dir;
  bool disable_local_cache = false;
  // Ask for targets under "<hash>.<name>" when the root asks for
  // consistent snapshots.
  bool prefix_targets_with_hash = true;
  // Metadata from the cache only.
  bool local_only = false;
  std::shared_ptr<Fetcher> fetcher;
  // When set, metadata lives here (not in local_metadata_dir) and
  // downloaded targets are not stored: the caller keeps them.
  std::shared_ptr<MetadataStore> store;
};

class Updater {
 public:
  // Trusts the cached root.json when it loads, else `config.root`; fails
  // when neither is a root signed by its own threshold or the cache
  // directories are unsafe.
  static Result<std::unique_ptr<Updater>> New(UpdaterConfig config);

  // Online: the whole refresh. Local-only: loads and checks the cached
  // metadata (root not expired, timestamp, snapshot, targets).
  Status Refresh();

  // The signed information of `path`, searching delegations. Fails when no
  // role lists it.
  Result<TargetInfo> GetTargetInfo(std::string_view path);
  // The cached copy of `path` when it matches `info`; nothing otherwise.
  Result<std::optional<std::string>> FindCachedTarget(const TargetInfo& info,
                                                      std::string_view path);
  // Downloads `path`, checks it against `info` and caches it.
  Result<std::string> DownloadTarget(const TargetInfo& info, std::string_view path);

  const TrustedMetadata& trusted() const { return *trusted_; }

 private:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
  Result<std::string> FetchMeta(const std::string& name, uint64_t max_bytes);
  Result<std::optional<std::string>> ReadCache(const std::string& file) const;
  Status Persist(const std::string& file, std::string_view bytes);
  Result<std::string> LoadRole(std::string_view role, bool online);
  Status RefreshOnline();
  Status LoadLocal();

  UpdaterConfig config_;
  std::optional<TrustedMetadata> trusted_;
  bool refreshed_ = false;
  std::map<std::string, std::string> fetched_roles_;  // file -> bytes
};

// Creates `dir` (and missing parents) with mode 0700, and checks that it is
// a directory of this user, not a symbolic link, and not writable by group
// or others.
Status EnsurePrivateDir(const std::string& dir);
// The whole file, without following a symbolic link at `path`; nothing
// when it does not exist or is a symbolic link.
Result<std::optional<std::string>> ReadFileNoFollow(const std::string& path);

}  // namespace varnel::tuf
