// RFC 6962 / RFC 9162 Merkle trees of a transparency log: leaf and node
// hashes, the check of an inclusion proof and of a consistency proof, and a
// tree held in memory that answers roots and both kinds of proof (the
// loopback logs of the tests and the benchmarks build on it).
//
// Hashes are raw 32-byte SHA-256 values. The checks never trust a size,
// index or path length they are given: every mismatch is an error value,
// and a proof that does not lead to the expected root wraps
// ErrRootMismatch().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::merkle {

inline constexpr size_t kHashSize = 32;

// SHA-256(0x00 || leaf).
std::string LeafHash(std::string_view leaf);
// SHA-256(0x01 || left || right).
std::string NodeHash(std::string_view left, std::string_view right);
// The root of the empty tree: SHA-256 of nothing.
std::string EmptyRoot();

// The calculated root differs from the expected one.
const Error& ErrRootMismatch();

// The root an inclusion proof leads to for the leaf hash at `index` in a
// tree of `size` leaves (RFC 9162, 2.1.3.2). Fails when the index is not
// below the size, when a hash is not 32 bytes, or when the path is longer or
// shorter than a tree of that size needs.
Result<std::string> RootFromInclusionProof(uint64_t index, uint64_t size,
                                           std::string_view leaf_hash,
                                           const std::vector<std::string>& proof);

// Succeeds when `proof` proves `leaf_hash` at `index` in the tree of `size`
// leaves whose root is `root`.
Status VerifyInclusion(uint64_t index, uint64_t size, std::string_view leaf_hash,
                       const std::vector<std::string>& proof, std::string_view root);

// Succeeds when `proof` shows that the tree of `size1` leaves with root
// `root1` is a prefix of the tree of `size2` leaves with root `root2`
// (RFC 9162, 2.1.4.2). Equal sizes need an empty proof and equal roots; an
// empty first tree is a prefix of every tree and needs an empty proof.
Status VerifyConsistency(uint64_t size1, uint64_t size2, const std::vector<std::string>& proof,
                         std::string_view root1, std::string_view root2);

// A tree of leaf hashes kept in memory. Roots and proofs may be asked for
// any earlier size of the tree. Not safe for concurrent mutation.
class Tree {
 public:
  void Append(std::string_view leaf) { AppendLeafHash(LeafHash(leaf)); }
  void AppendLeafHash(std::string leaf_hash) { leaves_.push_back(std::move(leaf_hash)); }

  uint64_t size() const { return leaves_.size(); }
  const std::string& leaf_hash(uint64_t index) const { return leaves_[index]; }

  // Root of the first `size` leaves (size() when not given).
  Result<std::string> Root(uint64_t size) const;
  std::string Root() const { return *Root(size()); }
  // Audit path of leaf `index` in the tree of the first `size` leaves.
  Result<std::vector<std::string>> InclusionProof(uint64_t index, uint64_t size) const;
  // Proof that the first `size1` leaves are a prefix of the first `size2`.
  Result<std::vector<std::string>> ConsistencyProof(uint64_t size1, uint64_t size2) const;

 private:
  std::string SubtreeHash(uint64_t begin, uint64_t end) const;
  void Path(uint64_t index, uint64_t begin, uint64_t end, std::vector<std::string>& out) const;
  void SubProof(uint64_t m, uint64_t begin, uint64_t end, bool whole,
                std::vector<std::string>& out) const;

  std::vector<std::string> leaves_;
};

}  // namespace varnel::merkle
