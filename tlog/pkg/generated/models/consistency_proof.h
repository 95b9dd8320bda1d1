// The proof that one tree of the log extends an older one: the hashes of the
// proof and the root hash of the newer tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct ConsistencyProof : Model<ConsistencyProof> {
  std::optional<std::vector<std::string>> Hashes;  // "hashes", required, 64 hex digits each
  std::optional<std::string> RootHash;             // "rootHash", required, 64 hex digits

  static const Schema<ConsistencyProof>& Describe();
};

}  // namespace varnel::models
