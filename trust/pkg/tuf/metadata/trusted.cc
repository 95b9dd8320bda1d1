/*
 * Takes root, timestamp, snapshot and targets documents one after another into a single trusted
 * set, then rotates the root and searches for a target on top of it. An update parses into a local
 * value, runs its checks on that, and moves it into the member near the end, so an earlier failure
 * leaves the set as it was. Which members are already filled decides what may come next: a
 * timestamp closes root rotation, a snapshot closes the timestamp, and the first targets entry
 * closes the snapshot. RotateRoot and FindTarget keep no state between calls and get their bytes
 * through callbacks.
 */
#include "trust/pkg/tuf/metadata/trusted.h"

#include <set>
#include <vector>

#include "internal/base/format.h"

namespace varnel::tuf {

namespace {

// `now` is the reference time fixed in New, so a long update judges its documents at one instant
// rather than by a moving clock.
Status CheckNotExpired(const Common& c, Time now) {
  if (!c.IsExpired(now)) return {};
  return Fail(Error::Wrap(fmt::format("{} metadata version {} expired", c.type, c.version),
                          {ErrExpired()}));
}

// The role's keys and threshold of a root (present for the four roles).
const Role& RootRole(const Root& root, std::string_view name) {
  // The lookup result is dereferenced directly, so `name` must be one of the four role constants.
  return root.roles.find(name)->second;
}

// `relation` completes the message: got 4, want 5 and "at least" read "timestamp version 4 where
// at least 5 was expected". With "exactly" a version that is too high is reported as ErrRollback
// as well.
Error Rollback(std::string_view what, int64_t got, int64_t want, std::string_view relation) {
  return Error::Wrap(
      fmt::format("{} version {} where {} {} was expected", what, got, relation, want),
      {ErrRollback()});
}

}  // namespace

Result<TrustedMetadata> TrustedMetadata::New(std::string_view root_bytes, Time reference_time) {
  auto env = ParseEnvelope(root_bytes);
  if (!env) return Fail(Errorf("trusted root: {}", env.error()));
  auto root = ParseRoot(env->signed_body);
  if (!root) return Fail(Errorf("trusted root: {}", root.error()));
  // The root is checked against keys and a threshold it carries itself. That shows the document is
  // consistent, not where it came from; the trust rests on the caller's choice of bytes.
  if (auto st = VerifyRole(*env, root->keys, RootRole(*root, kRoot), kRoot); !st) {
    return Fail(Errorf("trusted root: {}", st.error()));
  }
  TrustedMetadata t;
  t.now_ = reference_time;
  t.root_ = std::move(*root);
  // The bytes are kept as received, because the signatures have to be verified again when the root
  // is stored and later loaded through New.
  t.root_bytes_ = std::string(root_bytes);
  return t;
}

Status TrustedMetadata::UpdateRoot(std::string_view bytes) {
  if (timestamp_)
    return Fail(Error::New("root cannot be rotated after timestamp metadata was taken"));
  auto env = ParseEnvelope(bytes);
  if (!env) return Fail(Errorf("new root: {}", env.error()));
  auto root = ParseRoot(env->signed_body);
  if (!root) return Fail(Errorf("new root: {}", root.error()));
  // Both the keys trusted now and the new root's own keys must vouch for
  // it: the old ones so that an attacker cannot hand us a root of their
  // own, the new ones so that the new root works once trusted.
  if (auto st = VerifyRole(*env, root_.keys, RootRole(root_, kRoot), kRoot); !st) {
    return Fail(Errorf("new root version {} is not signed by the trusted root keys: {}",
                       root->version, st.error()));
  }
  if (auto st = VerifyRole(*env, root->keys, RootRole(*root, kRoot), kRoot); !st) {
    return Fail(Errorf("new root version {} is not signed by its own root keys: {}", root->version,
                       st.error()));
  }
  // With version 5 trusted, 6 is taken while 5 and 7 are refused, so no link in the chain of
  // signatures is skipped. Expiry is left out on purpose of this step: an expired intermediate
  // root may still lead to a current one.
  if (root->version != root_.version + 1) {
    return Fail(Rollback("new root", root->version, root_.version + 1, "exactly"));
  }
  root_ = std::move(*root);
  root_bytes_ = std::string(bytes);
  return {};
}

Status TrustedMetadata::CheckRootExpiry() const { return CheckNotExpired(root_, now_); }

Status TrustedMetadata::UpdateTimestamp(std::string_view bytes) {
  if (snapshot_)
    return Fail(Error::New("timestamp cannot be updated after snapshot metadata was taken"));
  if (auto st = CheckRootExpiry(); !st) return st;
  auto env = ParseEnvelope(bytes);
  if (!env) return Fail(Errorf("timestamp: {}", env.error()));
  auto ts = ParseTimestamp(env->signed_body);
  if (!ts) return Fail(Errorf("timestamp: {}", ts.error()));
  if (auto st = VerifyRole(*env, root_.keys, RootRole(root_, kTimestamp), kTimestamp); !st)
    return st;
  // The first timestamp of a set has no version floor, which is why a caller feeds in its cached
  // one before a fetched one.
  if (timestamp_) {
    if (ts->version < timestamp_->version) {
      return Fail(Rollback("timestamp", ts->version, timestamp_->version, "at least"));
    }
    // Equality is tested before expiry, so a trusted timestamp that has expired is still answered
    // with ErrSameVersion here; UpdateSnapshot is where its expiry then stops the update.
    if (ts->version == timestamp_->version) {
      return Fail(Error::Wrap(fmt::format("timestamp version {} is the trusted one", ts->version),
                              {ErrSameVersion()}));
    }
    // A higher timestamp version does not excuse an older snapshot: if timestamp 8 listed snapshot
    // 12, timestamp 9 listing snapshot 11 is refused.
    if (ts->snapshot.version < timestamp_->snapshot.version) {
      return Fail(Rollback("snapshot listed by timestamp", ts->snapshot.version,
                           timestamp_->snapshot.version, "at least"));
    }
  }
  // Kept even when expired: it still bars older timestamps, and every later
  // step refuses to build on it while it is expired.
  timestamp_ = std::move(*ts);
  return CheckNotExpired(*timestamp_, now_);
}

// Reading timestamp_ unchecked relies on UpdateSnapshot, the one place that sets snapshot_,
// demanding a timestamp first, and on nothing clearing either member afterwards.
Status TrustedMetadata::CheckFinalSnapshot() const {
  if (!snapshot_) return Fail(Error::New("targets need trusted snapshot metadata first"));
  if (auto st = CheckNotExpired(*snapshot_, now_); !st) return st;
  if (snapshot_->version != timestamp_->snapshot.version) {
    return Fail(Rollback("snapshot", snapshot_->version, timestamp_->snapshot.version, "exactly"));
  }
  return {};
}

Status TrustedMetadata::UpdateSnapshot(std::string_view bytes, bool cached) {
  if (!timestamp_) return Fail(Error::New("snapshot needs trusted timestamp metadata first"));
  if (!targets_.empty())
    return Fail(Error::New("snapshot cannot be updated after targets metadata was taken"));
  if (auto st = CheckNotExpired(*timestamp_, now_); !st) return st;
  // A cached snapshot skips just the length and hash comparison; its signatures and the version
  // floor below still apply.
  if (!cached) {
    if (auto st = VerifyMetaFile(timestamp_->snapshot, bytes, "snapshot"); !st) return st;
  }
  auto env = ParseEnvelope(bytes);
  if (!env) return Fail(Errorf("snapshot: {}", env.error()));
  auto snap = ParseSnapshot(env->signed_body);
  if (!snap) return Fail(Errorf("snapshot: {}", snap.error()));
  if (auto st = VerifyRole(*env, root_.keys, RootRole(root_, kSnapshot), kSnapshot); !st) return st;
  if (snapshot_) {
    // Files may be added by a new snapshot but not dropped, since dropping one would lose its
    // version floor. If targets.json was at 4, a snapshot listing it at 3 or not at all is
    // refused.
    for (const auto& [name, old] : snapshot_->meta) {
      auto now = snap->meta.find(name);
      if (now == snap->meta.end()) {
        return Fail(
            Error::Wrap(fmt::format("snapshot no longer lists {}", Quote(name)), {ErrRollback()}));
      }
      if (now->second.version < old.version) {
        return Fail(Rollback(name, now->second.version, old.version, "at least"));
      }
    }
  }
  // Kept even when expired or not the version the timestamp names: it still
  // bars rollbacks of the next snapshot; targets are refused until a
  // snapshot passes both checks.
  snapshot_ = std::move(*snap);
  // When the timestamp names 12 and the cached snapshot is 11, this returns ErrRollback although
  // 11 has been stored. A later call with 12 compares against it and replaces it.
  return CheckFinalSnapshot();
}

// Shared by top-level and delegated targets, which differ in where `keys` and `keys_role` come
// from: the root or the delegating role. It stores nothing; the caller does that after success.
Result<Targets> TrustedMetadata::CheckTargets(std::string_view bytes, std::string_view role,
                                              const KeyMap& keys, const Role& keys_role) const {
  if (auto st = CheckFinalSnapshot(); !st) return Fail(st.error());
  std::string file = fmt::format("{}.json", role);
  auto meta = snapshot_->meta.find(file);
  if (meta == snapshot_->meta.end()) {
    return Fail(
        Error::Wrap(fmt::format("snapshot does not list {}", Quote(file)), {ErrMalformed()}));
  }
  // Runs on the raw bytes ahead of parsing, so a document that does not match the snapshot's entry
  // is refused before its content is interpreted.
  if (auto st = VerifyMetaFile(meta->second, bytes, role); !st) return Fail(st.error());
  auto env = ParseEnvelope(bytes);
  if (!env) return Fail(Errorf("{}: {}", role, env.error()));
  auto targets = ParseTargets(env->signed_body);
  if (!targets) return Fail(Errorf("{}: {}", role, targets.error()));
  if (auto st = VerifyRole(*env, keys, keys_role, role); !st) return Fail(st.error());
  if (targets->version != meta->second.version) {
    return Fail(Rollback(role, targets->version, meta->second.version, "exactly"));
  }
  if (auto st = CheckNotExpired(*targets, now_); !st) {
    return Fail(Errorf("{}: {}", role, st.error()));
  }
  return targets;
}

Status TrustedMetadata::UpdateTargets(std::string_view bytes) {
  auto t = CheckTargets(bytes, kTargets, root_.keys, RootRole(root_, kTargets));
  if (!t) return Fail(t.error());
  targets_.insert_or_assign(std::string(kTargets), std::move(*t));
  return {};
}

Status TrustedMetadata::UpdateDelegatedTargets(std::string_view bytes, std::string_view role,
                                               std::string_view delegator) {
  const Targets* parent = targets(delegator);
  if (parent == nullptr) {
    return Fail(Errorf("delegating role {} is not trusted yet", Quote(delegator)));
  }
  // `d` and the keys used below belong to `parent`, so the role is judged by what this delegator
  // says about it, not by the root.
  const DelegatedRole* d = parent->delegations ? parent->delegations->Find(role) : nullptr;
  if (d == nullptr) {
    return Fail(Errorf("role {} does not delegate to {}", Quote(delegator), Quote(role)));
  }
  auto t = CheckTargets(bytes, role, parent->delegations->keys, d->role);
  if (!t) return Fail(t.error());
  targets_.insert_or_assign(std::string(role), std::move(*t));
  return {};
}

const Targets* TrustedMetadata::targets(std::string_view role) const {
  auto it = targets_.find(role);
  return it == targets_.end() ? nullptr : &it->second;
}

// With root 5 trusted and 6 and 7 on offer, the loop asks for 6, 7 and 8, stops at the missing 8,
// and checks the expiry of 7 alone. Roots taken before a later one is refused stay in `trusted`.
Status RotateRoot(TrustedMetadata& trusted, const RootFetcher& fetch, int max_rotations) {
  for (int i = 0; i < max_rotations; ++i) {
    int64_t next = trusted.root().version + 1;
    auto bytes = fetch(next);
    if (!bytes) return Fail(Errorf("fetching root version {}: {}", next, bytes.error()));
    if (!*bytes) break;
    if (auto st = trusted.UpdateRoot(**bytes); !st) return st;
  }
  return trusted.CheckRootExpiry();
}

Result<std::optional<TargetInfo>> FindTarget(TrustedMetadata& trusted, std::string_view target_path,
                                             const DelegatedFetcher& fetch, int max_roles) {
  if (trusted.targets() == nullptr) {
    return Fail(Error::New("target search needs trusted targets metadata first"));
  }
  struct Visit {
    std::string role, delegator;
  };
  // "root" merely fills the delegator field: top-level targets were found trusted above, so that
  // name is not passed to UpdateDelegatedTargets.
  std::vector<Visit> stack{{std::string(kTargets), std::string(kRoot)}};
  std::set<std::string, std::less<>> visited;
  while (!stack.empty() && static_cast<int>(visited.size()) < max_roles) {
    Visit v = std::move(stack.back());
    stack.pop_back();
    // A role can be pushed several times, by two delegators or by a cycle; skipping repeats keeps
    // the search finite and does not use up `max_roles`.
    if (visited.contains(v.role)) continue;
    const Targets* t = trusted.targets(v.role);
    if (t == nullptr) {
      auto bytes = fetch(v.role);
      if (!bytes) return Fail(Errorf("fetching {} metadata: {}", v.role, bytes.error()));
      if (auto st = trusted.UpdateDelegatedTargets(*bytes, v.role, v.delegator); !st) {
        return Fail(st.error());
      }
      // Not null after a successful update, which stores the metadata under this same name.
      t = trusted.targets(v.role);
    }
    // A role's own listing wins over whatever its delegations would say, as they are not looked at
    // once it matches.
    if (auto it = t->targets.find(target_path); it != t->targets.end()) return it->second;
    visited.insert(v.role);
    if (!t->delegations) continue;
    std::vector<Visit> children;
    for (const auto& d : t->delegations->roles) {
      if (!d.IsDelegatedPath(target_path)) continue;
      children.push_back({d.name, v.role});
      if (d.terminating) {
        // Nothing outside this delegation may speak for the target.
        stack.clear();
        break;
      }
    }
    // Pushed in reverse so that the first delegation is on top. With X waiting and children A and
    // B, the stack becomes X, B, A: A and everything below it is searched before B, and X comes
    // last.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  // Also reached when `max_roles` ends the loop with roles still waiting.
  return std::optional<TargetInfo>();
}

}  // namespace varnel::tuf
