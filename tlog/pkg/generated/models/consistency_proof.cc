/*
 * Sets the rules for a consistency proof in a schema built once, on first use; both members must
 * be present.
 */
#include "tlog/pkg/generated/models/consistency_proof.h"

#include "tlog/pkg/generated/models/patterns.h"

namespace varnel::models {

const Schema<ConsistencyProof>& ConsistencyProof::Describe() {
  using R = ConsistencyProof;
  static const Schema<R> schema{
      Field("hashes", &R::Hashes).Required().EachMatches(Hex64Pattern()),
      Field("rootHash", &R::RootHash).Required().Matches(Hex64Pattern()),
  };
  return schema;
}

}  // namespace varnel::models
