// The TUF machinery under the legacy client, behind a narrow face: the
// updater of trust/pkg/tuf working on an in-memory metadata store, the
// list of targets with their signed length, hashes and custom metadata,
// and the checks of target bytes. The legacy client's own names
// (TargetFile, ...) and the metadata core's differ in meaning, so the core
// stays inside engine.cc.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::tuf::internal {

// Metadata file name -> bytes, shared by the engine and the client.
class MemoryStore {
 public:
  std::optional<std::string> Get(const std::string& name) const;
  void Set(const std::string& name, std::string bytes);
  std::map<std::string, std::string> All() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
};

struct SignedTarget {
  std::string name;
  int64_t length = 0;
  std::map<std::string, std::string> hashes;
  std::optional<std::string> custom;  // the "custom" member as JSON text
};

class Engine {
 public:
  // `root`: the root to trust when the store holds none. `remote`: the
  // repository URL (http, https or file).
  static Result<std::unique_ptr<Engine>> New(std::string root, const std::string& remote,
                                             std::shared_ptr<MemoryStore> store);
  ~Engine();

  // Online: updates all metadata into the store and returns the targets
  // whose signed metadata is new or changed against the targets metadata
  // held before (all of them when there was none).
  Result<std::vector<SignedTarget>> Update();
  // The targets of the top-level targets metadata (loaded from the store
  // first when needed).
  Result<std::vector<SignedTarget>> Targets();
  // The signed information of one target of the top-level targets
  // metadata; never fetches anything.
  Result<SignedTarget> Target(const std::string& name);
  // Downloads and checks a target.
  Result<std::string> Download(const SignedTarget& target);

 private:
  Engine() = default;
  Status EnsureLoaded();
  struct State;
  std::unique_ptr<State> state_;
};

// Length and SHA-256/SHA-512 of `bytes` against the signed information.
Status VerifyTarget(const SignedTarget& target, std::string_view bytes);
// True when the timestamp's signed expiry has passed, or it does not decode.
bool IsExpiredTimestamp(std::string_view timestamp);
struct MetadataInfo {
  int64_t version = 0;
  int64_t expires_unix = 0;
};
// The signed version and expiry of a metadata document.
Result<MetadataInfo> ReadMetadataInfo(std::string_view bytes);
// The cache checks of trust/pkg/tuf (private directories, no symbolic links).
Status EnsurePrivateDir(const std::string& dir);
Result<std::optional<std::string>> ReadFileNoFollow(const std::string& path);

}  // namespace varnel::tuf::internal
