/*
 * Builds the tables by which the current tree and its retired shards are read, written and
 * checked. Both put the same rules on root hash, tree head, tree ID and size.
 */
#include "tlog/pkg/generated/models/log_info.h"

#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

const Schema<InactiveShardLogInfo>& InactiveShardLogInfo::Describe() {
  using R = InactiveShardLogInfo;
  // A treeSize of 1 passes and 0 fails.
  static const Schema<R> schema{
      Field("rootHash", &R::RootHash).Required().Matches(Hex64Pattern()),
      Field("signedTreeHead", &R::SignedTreeHead).Required(),
      Field("treeID", &R::TreeID).Required().Matches(TreeIDPattern()),
      Field("treeSize", &R::TreeSize).Required().Minimum(1),
  };
  return schema;
}

const Schema<LogInfo>& LogInfo::Describe() {
  using R = LogInfo;
  // inactiveShards is not Required, so a log without retired shards passes.
  static const Schema<R> schema{
      Field("inactiveShards", &R::InactiveShards),
      Field("rootHash", &R::RootHash).Required().Matches(Hex64Pattern()),
      Field("signedTreeHead", &R::SignedTreeHead).Required(),
      Field("treeID", &R::TreeID).Required().Matches(TreeIDPattern()),
      Field("treeSize", &R::TreeSize).Required().Minimum(1),
  };
  return schema;
}

}  // namespace varnel::models
