// The legacy TUF client: one process-wide client over a trust repository
// (the public one or a mirror) whose targets name their usage (CA
// certificates, log keys, CT-log keys, timestamp authorities) in custom
// metadata. The first NewFromEnv, Initialize or GetRootStatus builds it
// (or fails for good); later calls reuse it, whatever mirror they pass, and
// update its metadata when the cached timestamp has expired (Initialize:
// always). An update fetches every target whose signed metadata is new or
// changed. Targets are then served from the target store, checked against
// their signed length and hashes on every read; nothing is fetched then.
//
// Environment: TUF_ROOT is the cache root (default ~/.bramwick/root);
// BRAMWICK_NO_CACHE=true keeps everything in memory. Under the cache root:
// tuf.db (a LevelDB database: metadata file name -> JSON), targets/ (one
// file per target, its name escaped as a path segment) and remote.json
// ({"mirror": URL}). Directories are created 0700 and refused when not
// private; files are written 0600 by temporary file and rename.
//
// Nothing is logged except two warnings of GetTargetsByMeta on standard
// error. Safe for concurrent use.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::tuf {

// What a target is used for, as its custom metadata says.
enum class UsageKind {
  kUnknown = 0,
  kDravin = 1,  // certificate-authority certificates
  kPelto = 2,
  kCTFE = 3,
  kTSA = 4,
};

enum class StatusKind { kUnknown = 0, kActive = 1, kExpired = 2 };

// "Unknown", "Active", "Expired" / "Unknown", "Dravin", "Pelto", "CTFE",
// "TSA"; empty for a number outside the table.
std::string String(StatusKind s);
std::string String(UsageKind u);
// The text, or an error for a number outside the table.
Result<std::string> MarshalText(StatusKind s);
Result<std::string> MarshalText(UsageKind u);
// Any letter case.
Result<StatusKind> UnmarshalStatusKind(std::string_view text);
Result<UsageKind> UnmarshalUsageKind(std::string_view text);

struct TargetFile {
  std::string Name;    // target name
  std::string Target;  // the target's bytes
  StatusKind Status = StatusKind::kActive;
};

class TUF {
 public:
  virtual ~TUF() = default;

  // Every target whose custom metadata names `usage`, with its content and
  // status; when none does, the fallbacks that exist, in the order given,
  // each active. Fails when nothing is found.
  virtual Result<std::vector<TargetFile>> GetTargetsByMeta(
      UsageKind usage, const std::vector<std::string>& fallbacks) const = 0;
  // The verified bytes of one target, from the target store.
  virtual Result<std::string> GetTarget(const std::string& name) const = 0;
  // The repository, legacy locations of the public one reported as its
  // current URL.
  virtual std::string Mirror() const = 0;
};

struct MetadataStatus {
  int64_t Version = 0;
  int64_t Len = 0;
  std::string Expiration;  // "02 Jan 06 15:04 UTC"
  std::string Error;
};

struct RootStatus {
  std::string Local;   // the cache root, or "in-memory"
  std::string Remote;  // Mirror()
  std::map<std::string, MetadataStatus> Metadata;
  std::vector<std::string> Targets;

  // {"local":...,"remote":...,"metadata":{...},"targets":[...]}, all
  // members always written.
  std::string MarshalJSON() const;
};

// The process-wide legacy client, brought up to date when its cached
// timestamp has expired.
Result<std::shared_ptr<const TUF>> NewFromEnv(const Context& ctx);
// Builds the client (once per process) on `mirror` and `root` (else the
// cached or the embedded root), updates it, and records the mirror in
// remote.json.
Status Initialize(const Context& ctx, const std::string& mirror,
                  const std::optional<std::string>& root);
// NewFromEnv, then the status of the client.
Result<RootStatus> GetRootStatus(const Context& ctx);

namespace internal {
// Forgets the process-wide client. Tests only: each test that builds one
// starts from nothing.
void ResetForTests();
}  // namespace internal

}  // namespace varnel::tuf
