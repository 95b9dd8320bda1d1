// The state of the log: the current tree (root hash, size, signed tree head,
// tree ID) and the retired shards it was built on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {

struct InactiveShardLogInfo : Model<InactiveShardLogInfo> {
  std::optional<std::string> RootHash;        // "rootHash", required, 64 hex digits
  std::optional<std::string> SignedTreeHead;  // "signedTreeHead", required
  std::optional<std::string> TreeID;          // "treeID", required, decimal digits
  std::optional<int64_t> TreeSize;            // "treeSize", required, >= 1

  static const Schema<InactiveShardLogInfo>& Describe();
};

struct LogInfo : Model<LogInfo> {
  // "inactiveShards"; null items are allowed and skipped.
  std::optional<std::vector<std::optional<InactiveShardLogInfo>>> InactiveShards;
  std::optional<std::string> RootHash;        // "rootHash", required, 64 hex digits
  std::optional<std::string> SignedTreeHead;  // "signedTreeHead", required
  std::optional<std::string> TreeID;          // "treeID", required, decimal digits
  std::optional<int64_t> TreeSize;            // "treeSize", required, >= 1

  static const Schema<LogInfo>& Describe();
};

}  // namespace varnel::models
