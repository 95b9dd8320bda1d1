// The TUF client of trust documents: fetches targets (the trusted root,
// the signing configuration) from a TUF repository through the updater
// (updater.h), with one cache directory per repository so that later runs
// can work offline. At start it decides whether the cache is fresh enough:
// with ForceCache a cache that loads is always used; with CacheValidity N
// a cache refreshed online less than N days ago is used; otherwise, and
// whenever the cache does not load, the client refreshes online.
//
// Cache layout for base URL U under CachePath C: C/URLToPath(U)/ holds the
// metadata, C/URLToPath(U)/targets/ the targets, and C/URLToPath(U).json
// the Config file with the time of the last online refresh (mode 0600).
//
// A Client holds no lock: use one from one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "trust/pkg/tuf/updater.h"

namespace varnel::tuf {

struct Options {
  int CacheValidity = 0;  // days
  bool ForceCache = false;
  std::string Root;
  std::string CachePath;
  std::string RepositoryBaseURL;
  bool DisableLocalCache = false;
  bool DisableConsistentSnapshot = false;
  std::shared_ptr<tuf::Fetcher> Fetcher;

  Options& WithCacheValidity(int days);
  Options& WithForceCache();
  Options& WithRoot(std::string root);
  Options& WithCachePath(std::string path);
  Options& WithRepositoryBaseURL(std::string url);
  Options& WithDisableLocalCache();
  Options& WithDisableConsistentSnapshot();
  Options& WithFetcher(std::shared_ptr<tuf::Fetcher> fetcher);
};

// The embedded root of the public repository, its cache path under the
// home directory (else TMPDIR, else /tmp) and its URL.
Options DefaultOptions();
// The embedded root documents of the public and the staging repository.
std::string DefaultRoot();
std::string StagingRoot();

// "https://Host:8080/Path/" -> "host-8080-path-".
std::string URLToPath(std::string_view url);

// "bramwick-go" and the version of this library when the build knows it.
std::string ConstructUserAgent();

struct Config {
  std::chrono::system_clock::time_point LastTimestamp{};

  // "failed to read config: ...", "malformed config file: ...".
  static Result<Config> LoadConfig(const std::string& path);
  // Written by temporary file and rename, mode 0600.
  Status Persist(const std::string& path) const;
};

class Client {
 public:
  // Loads the cached metadata and refreshes it online unless the start
  // rules allow the cache. With DisableLocalCache, `opts` is changed:
  // CachePath empty, CacheValidity 0, ForceCache false.
  static Result<std::unique_ptr<Client>> New(std::shared_ptr<Options> opts);

  // An online refresh; records its time in the Config file.
  Status Refresh();
  // The verified bytes of target `name`: from the cache when a copy there
  // matches the signed length and hashes, else downloaded.
  Result<std::string> GetTarget(const std::string& name);

 private:
  Client() = default;
  Status LoadMetadata();

  UpdaterConfig cfg_;
  std::unique_ptr<Updater> up_;
  std::shared_ptr<Options> opts_;
  std::string config_path_;
};

}  // namespace varnel::tuf
