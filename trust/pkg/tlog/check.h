// The three checks of a bundle's log entry: the first-generation inclusion
// proof with its signed checkpoint, the second-generation checkpoint and
// inclusion proof, and the first-generation signed entry timestamp (SET).
// Each returns the first failure and changes nothing.
#pragma once

#include <memory>
#include <string_view>

#include "internal/base/error.h"
#include "signing/pkg/signature/signer.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/tlog/entry.h"

namespace varnel::tlog {

// Only for entries with an inclusion proof: the body is the leaf the proof
// names, and the proof's checkpoint is signed by `verifier` over the same
// root.
Status VerifyInclusion(const Entry& entry, const signature::Verifier& verifier);

// The tile-based log's checkpoint (signed by `verifier` under `origin`) and
// the entry's inclusion proof in its tree.
Status VerifyCheckpointAndInclusion(const Entry& entry,
                                    std::shared_ptr<const signature::Verifier> verifier,
                                    std::string_view origin);

// The SET of a first-generation entry under the log key of `logs` (keyed by
// lower-case hex key id) valid at the entry's integrated time.
Status VerifySET(const Entry& entry, const root::TransparencyLogMap& logs);

}  // namespace varnel::tlog
