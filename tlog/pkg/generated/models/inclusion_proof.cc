/*
 * Sets the rules for an inclusion proof in a schema built once. The bounds are inclusive: index 0
 * is the first valid position, and the smallest tree has size 1.
 */
#include "tlog/pkg/generated/models/inclusion_proof.h"

#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

const Schema<InclusionProof>& InclusionProof::Describe() {
  using R = InclusionProof;
  static const Schema<R> schema{
      Field("checkpoint", &R::Checkpoint).Required(),
      Field("hashes", &R::Hashes).Required().EachMatches(Hex64Pattern()),
      Field("logIndex", &R::LogIndex).Required().Minimum(0),
      Field("rootHash", &R::RootHash).Required().Matches(Hex64Pattern()),
      Field("treeSize", &R::TreeSize).Required().Minimum(1),
  };
  return schema;
}

}  // namespace varnel::models
