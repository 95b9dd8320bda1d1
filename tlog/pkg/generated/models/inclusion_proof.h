// A Merkle inclusion proof of one entry in the log's tree, as the log sends
// it inside an entry's verification block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct InclusionProof : Model<InclusionProof> {
  std::optional<std::string> Checkpoint;           // "checkpoint", required
  std::optional<std::vector<std::string>> Hashes;  // "hashes", required (empty passes)
  std::optional<int64_t> LogIndex;                 // "logIndex", required, >= 0
  std::optional<std::string> RootHash;             // "rootHash", required, 64 hex digits
  std::optional<int64_t> TreeSize;                 // "treeSize", required, >= 1

  static const Schema<InclusionProof>& Describe();
};

}  // namespace varnel::models
