// The trusted metadata of one update: starts from a trusted root and takes
// new metadata in the order of the TUF client workflow (root rotations,
// timestamp, snapshot, targets, delegated targets), accepting each document
// only when it is signed by a threshold of the keys its delegating role
// names, is of the expected type and version, matches the length and hashes
// the referring role lists, and has not expired at the reference time fixed
// when the update began. A refused document leaves the set unchanged, with
// one exception that keeps rollback protection across runs: a correctly
// signed timestamp or snapshot refused only because it expired (or, for a
// snapshot, is not the version the timestamp names) is kept as the
// reference that newer documents are compared with, and nothing is built on
// it until a document passing every check replaces it.
//
// Not safe for concurrent use; the accepted documents it hands out stay
// valid while the set lives and is not updated.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "trust/pkg/tuf/metadata/metadata.h"
#include "trust/pkg/tuf/metadata/rules.h"

namespace varnel::tuf {

class TrustedMetadata {
 public:
  // Trusts `root_bytes` (shipped with the program or cached): it must be
  // signed by a threshold of its own root keys. Its expiry is not checked
  // here: a newer root may still come by rotation (CheckRootExpiry).
  static Result<TrustedMetadata> New(std::string_view root_bytes, Time reference_time);

  // Rotates to root version N+1, which must be signed by a threshold of the
  // current root keys and of its own root keys. Only before a timestamp has
  // been taken.
  Status UpdateRoot(std::string_view bytes);
  // After the rotations: fails (ErrExpired) when the trusted root expired.
  Status CheckRootExpiry() const;

  // ErrSameVersion when the version equals the trusted timestamp's (nothing
  // new; the trusted one stays); ErrRollback when lower.
  Status UpdateTimestamp(std::string_view bytes);
  // `cached`: the bytes come from the client's own cache, taken as the
  // reference for the next snapshot; the timestamp's length and hashes are
  // not asked of them (they name the newest snapshot).
  Status UpdateSnapshot(std::string_view bytes, bool cached = false);
  Status UpdateTargets(std::string_view bytes);
  // Metadata of delegated role `role`, delegated by the already trusted
  // targets metadata of `delegator` ("targets" or a delegated role).
  Status UpdateDelegatedTargets(std::string_view bytes, std::string_view role,
                                std::string_view delegator);

  Time reference_time() const { return now_; }
  const Root& root() const { return root_; }
  const std::string& root_bytes() const { return root_bytes_; }
  const Timestamp* timestamp() const { return timestamp_ ? &*timestamp_ : nullptr; }
  const Snapshot* snapshot() const { return snapshot_ ? &*snapshot_ : nullptr; }
  // Top-level targets ("targets") or a delegated role by name.
  const Targets* targets(std::string_view role = kTargets) const;

 private:
  TrustedMetadata() = default;
  Status CheckFinalSnapshot() const;
  Result<Targets> CheckTargets(std::string_view bytes, std::string_view role, const KeyMap& keys,
                               const Role& keys_role) const;

  Time now_;
  Root root_;
  std::string root_bytes_;
  std::optional<Timestamp> timestamp_;
  std::optional<Snapshot> snapshot_;
  std::map<std::string, Targets, std::less<>> targets_;
};

// The next root version to fetch: returns its bytes, or nothing when the
// repository has no such version (the end of rotation).
using RootFetcher = std::function<Result<std::optional<std::string>>(int64_t version)>;

// Rotates `trusted` through versions N+1, N+2, ... as long as `fetch` finds
// them, asking for at most `max_rotations` new roots (a repository offering
// more is not followed further in this update), then checks the trusted
// root's expiry. A refused root ends the update with its error.
Status RotateRoot(TrustedMetadata& trusted, const RootFetcher& fetch,
                  int max_rotations = kMaxRootRotations);

// The metadata of a delegated role, by role name (the caller picks the file
// name, consistent-snapshot prefix included, from the trusted snapshot).
using DelegatedFetcher = std::function<Result<std::string>(std::string_view role)>;

// Finds `target_path` by a pre-order depth-first search of the delegation
// tree from the trusted top-level targets: delegations in order of
// appearance, only those whose paths cover the target, none after a
// terminating one that covers it, each role at most once and at most
// `max_roles` roles. Delegated metadata not yet trusted is fetched and
// taken with UpdateDelegatedTargets; a failure there ends the search with
// its error. Nothing when no visited role lists the target.
Result<std::optional<TargetInfo>> FindTarget(TrustedMetadata& trusted, std::string_view target_path,
                                             const DelegatedFetcher& fetch,
                                             int max_roles = kMaxDelegatedRoles);

}  // namespace varnel::tuf
