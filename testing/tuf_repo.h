// A TUF repository for tests, built in memory and served on loopback: keys
// (ed25519, made in process), the four top-level roles with their keys and
// thresholds, targets with custom metadata, delegated targets roles, root
// rotation, expiry and consistent-snapshot file names. Every document is
// signed for real over its canonical form, so a client reads it exactly as
// it would read a deployed repository.
//
// Tests play the attacker through the same object: sign a role with other
// keys than it names, pin the next version of a role, replace or drop any
// served file, or keep an older set of files and serve it again.
//
// Test-only code: never link it into the tool.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "testing/test_server.h"

namespace varnel {

class TufTestKey {
 public:
  // A new ed25519 key.
  TufTestKey();
  const std::string& id() const { return id_; }
  // The key object as roots and delegations list it.
  const JsonValue& object() const { return object_; }
  // Hex signature over `message`.
  std::string Sign(const std::string& message) const;

 private:
  std::shared_ptr<void> pkey_;
  JsonValue object_;
  std::string id_;
};

struct TufTestRole {
  std::vector<TufTestKey> keys;
  int threshold = 1;
  // Sign with these instead of `keys` when set (attacks, rotations).
  std::optional<std::vector<TufTestKey>> signers;
};

struct TufTestDelegation {
  std::string name;
  std::vector<std::string> paths;
  TufTestRole role;
  bool terminating = false;
  std::map<std::string, std::string> targets;  // path -> content
};

class TufTestRepo {
 public:
  using Clock = std::chrono::system_clock;

  // Root version 1 with one fresh key per top-level role, threshold 1,
  // consistent snapshots, everything expiring in a year. Nothing is served
  // until PublishRoot() and Publish().
  TufTestRepo();

  TufTestRole& role(const std::string& name) { return roles_[name]; }
  void set_consistent_snapshot(bool on) { consistent_ = on; }
  bool consistent_snapshot() const { return consistent_; }
  // Expiry of the next document of `role` ("root", "timestamp", ...).
  void set_expires(const std::string& role, Clock::time_point t) { expires_[role] = t; }
  // The version the next document of `role` gets (normally one more than
  // the last).
  void set_next_version(const std::string& role, int64_t v) { next_version_[role] = v; }
  int64_t version(const std::string& role) const;

  // Adds or replaces a target of the top-level targets role.
  void AddTarget(const std::string& path, const std::string& content,
                 std::optional<JsonValue> custom = std::nullopt);
  void RemoveTarget(const std::string& path);
  TufTestDelegation& AddDelegation(TufTestDelegation d);

  // Signs and serves the next root version ("N.root.json"), by the root's
  // signers when set, else by its keys plus the keys of the root served
  // before (so a rotation carries both thresholds).
  void PublishRoot();
  // Signs and serves a new targets (and delegated roles), snapshot and
  // timestamp, each with the next version, with lengths and hashes.
  void Publish();
  // Root version 1, to hand to a client as its initial trusted root.
  const std::string& initial_root() const { return initial_root_; }

  // The served files by name ("timestamp.json", "2.snapshot.json",
  // "targets/<hash>.<name>", ...).
  std::map<std::string, std::string> files() const;
  void set_files(std::map<std::string, std::string> files);
  void SetFile(const std::string& name, std::string bytes);
  void RemoveFile(const std::string& name);
  std::optional<std::string> File(const std::string& name) const;
  // Number of requests for a file name so far.
  int Requests(const std::string& name) const;

  // Serves the files on 127.0.0.1; url() is the repository base URL.
  Status Start();
  std::string url() const { return server_->url(); }

 private:
  std::string Sign(const std::string& role_name, const JsonValue& signed_body,
                   const std::vector<TufTestKey>& extra = {});
  JsonValue Common(const std::string& type, const std::string& role);
  std::string MetaName(const std::string& role, int64_t version) const;

  std::map<std::string, TufTestRole> roles_;
  std::map<std::string, Clock::time_point> expires_;
  std::map<std::string, int64_t> next_version_, version_;
  std::map<std::string, std::pair<std::string, std::optional<JsonValue>>> targets_;
  std::vector<TufTestDelegation> delegations_;
  std::vector<TufTestKey> last_root_keys_;
  bool consistent_ = true;
  std::string initial_root_;

  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> requests_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace varnel
