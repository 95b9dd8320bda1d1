/*
 * Hashes Merkle trees and both produces and checks their proofs. The checking functions hold no
 * tree: they walk from a leaf or subtree towards the root, using the bits of two positions to
 * decide on which side each proof hash goes. Tree works the other way, splitting ranges of leaf
 * hashes recursively and appending siblings on the way back, so its proofs list the lowest hash
 * first, as the checks expect. Malformed proofs give plain errors, while a wrong root wraps
 * ErrRootMismatch().
 */
#include "internal/merkle/merkle.h"

#include <openssl/evp.h>

#include <bit>

#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"

namespace varnel::merkle {
namespace {

// Fetched once: an implicit fetch on every hash costs more than the hash.
const EVP_MD* Sha256Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// Hashes the concatenation of the parts; empty ones add nothing, so Sha256({}) is the digest of
// empty input. No lengths are mixed in, so callers separate leaves from nodes by a prefix byte.
std::string Sha256(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  // One context per thread, reset by each init.
  thread_local const openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char out[kHashSize];
  EVP_DigestInit_ex(ctx.get(), Sha256Md(), nullptr);
  for (std::string_view part : {a, b, c}) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
  EVP_DigestFinal_ex(ctx.get(), out, nullptr);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// Largest power of two smaller than n (n > 1).
uint64_t SplitPoint(uint64_t n) { return std::bit_floor(n - 1); }

Status CheckHashes(const std::vector<std::string>& proof) {
  for (size_t i = 0; i < proof.size(); ++i) {
    if (proof[i].size() != kHashSize) {
      return Fail(Errorf("proof hash {} has {} bytes, want {}", i, proof[i].size(), kHashSize));
    }
  }
  return {};
}

Status CompareRoots(std::string_view calculated, std::string_view expected) {
  if (calculated == expected) return {};
  return Fail(Error::Wrap(fmt::format("calculated root {} does not match expected root {}",
                                      HexEncode(calculated), HexEncode(expected)),
                          {ErrRootMismatch()}));
}

}  // namespace

// The length must be given: built from the literal alone, the view would stop at the zero byte and
// the prefix would be lost.
std::string LeafHash(std::string_view leaf) { return Sha256(std::string_view("\x00", 1), leaf); }

std::string NodeHash(std::string_view left, std::string_view right) {
  return Sha256("\x01", left, right);
}

std::string EmptyRoot() { return Sha256({}); }

const Error& ErrRootMismatch() {
  static const Error err = Error::Sentinel("calculated root does not match expected root");
  return err;
}

Result<std::string> RootFromInclusionProof(uint64_t index, uint64_t size,
                                           std::string_view leaf_hash,
                                           const std::vector<std::string>& proof) {
  // Also rejects size 0, so size - 1 below cannot wrap around.
  if (index >= size) return Fail(Errorf("index {} out of range for tree size {}", index, size));
  if (leaf_hash.size() != kHashSize) {
    return Fail(Errorf("leaf hash has {} bytes, want {}", leaf_hash.size(), kHashSize));
  }
  if (auto st = CheckHashes(proof); !st) return Fail(st.error());
  // At each level fn is the position of the node held in r and sn that of the last node; sn
  // reaches 0 at the root.
  uint64_t fn = index;
  uint64_t sn = size - 1;
  std::string r(leaf_hash);
  for (const auto& p : proof) {
    if (sn == 0) {
      return Fail(Errorf("proof has {} hashes, more than tree size {} needs", proof.size(), size));
    }
    // An odd fn is a right child, so its sibling goes on the left. An even fn equal to sn has no
    // right sibling, so p belongs to a higher level. For index 4 of 5 leaves, fn and sn go from 4
    // to 1 in the inner loop and to 0 after it, so one hash is enough.
    if ((fn & 1) != 0 || fn == sn) {
      r = NodeHash(p, r);
      if ((fn & 1) == 0) {
        // The rest of the path above a right edge: skip levels with no
        // sibling.
        while ((fn & 1) == 0 && fn != 0) {
          fn >>= 1;
          sn >>= 1;
        }
      }
    } else {
      r = NodeHash(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  if (sn != 0) {
    return Fail(Errorf("proof has {} hashes, fewer than index {} in tree size {} needs",
                       proof.size(), index, size));
  }
  return r;
}

Status VerifyInclusion(uint64_t index, uint64_t size, std::string_view leaf_hash,
                       const std::vector<std::string>& proof, std::string_view root) {
  auto calculated = RootFromInclusionProof(index, size, leaf_hash, proof);
  if (!calculated) return Fail(calculated.error());
  return CompareRoots(*calculated, root);
}

Status VerifyConsistency(uint64_t size1, uint64_t size2, const std::vector<std::string>& proof,
                         std::string_view root1, std::string_view root2) {
  if (size1 > size2) {
    return Fail(Errorf("tree size {} is larger than tree size {}", size1, size2));
  }
  if (size1 == size2 || size1 == 0) {
    if (!proof.empty()) {
      return Fail(Errorf("consistency proof from size {} to {} must be empty, has {} hashes", size1,
                         size2, proof.size()));
    }
    if (size1 == size2) return CompareRoots(root1, root2);
    return {};
  }
  if (proof.empty()) return Fail(Error::New("empty consistency proof"));
  if (auto st = CheckHashes(proof); !st) return Fail(st.error());

  std::vector<std::string> path;
  path.reserve(proof.size() + 1);
  // A first tree that is a whole subtree of the second is its own first
  // node.
  if (std::has_single_bit(size1)) path.emplace_back(root1);
  // From 4 to 7 leaves, the proof holds just the hash of leaves 4 to 6, and root1 put in front
  // serves as the starting node. From 3 to 7, the proof itself starts with leaf 2.
  path.insert(path.end(), proof.begin(), proof.end());

  uint64_t fn = size1 - 1;
  uint64_t sn = size2 - 1;
  while ((fn & 1) != 0) {
    fn >>= 1;
    sn >>= 1;
  }
  std::string fr = path[0];
  std::string sr = path[0];
  for (size_t i = 1; i < path.size(); ++i) {
    const std::string& c = path[i];
    if (sn == 0) {
      return Fail(Errorf("consistency proof has {} hashes, more than sizes {} to {} need",
                         proof.size(), size1, size2));
    }
    if ((fn & 1) != 0 || fn == sn) {
      // Left siblings lie in both trees and enter both roots; right siblings exist only in the
      // larger tree and enter sr alone.
      fr = NodeHash(c, fr);
      sr = NodeHash(c, sr);
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      sr = NodeHash(sr, c);
    }
    fn >>= 1;
    sn >>= 1;
  }
  if (sn != 0) {
    return Fail(Errorf("consistency proof has {} hashes, fewer than sizes {} to {} need",
                       proof.size(), size1, size2));
  }
  if (auto st = CompareRoots(fr, root1); !st) return st;
  return CompareRoots(sr, root2);
}

// Covers leaves begin up to but not including end. The ranges of 0 and 1 must be handled before
// SplitPoint, which needs n > 1. Inner hashes are not stored, so a root over n leaves costs n - 1
// node hashes on each call.
std::string Tree::SubtreeHash(uint64_t begin, uint64_t end) const {
  const uint64_t n = end - begin;
  if (n == 0) return EmptyRoot();
  if (n == 1) return leaves_[begin];
  const uint64_t k = SplitPoint(n);
  return NodeHash(SubtreeHash(begin, begin + k), SubtreeHash(begin + k, end));
}

Result<std::string> Tree::Root(uint64_t size) const {
  if (size > leaves_.size()) {
    return Fail(Errorf("tree size {} beyond the {} leaves held", size, leaves_.size()));
  }
  return SubtreeHash(0, size);
}

// The index is relative to begin, hence index - k on the right side. For index 2 of 5 leaves, the
// output is leaf 3, then the hash of leaves 0 and 1, then leaf 4.
void Tree::Path(uint64_t index, uint64_t begin, uint64_t end, std::vector<std::string>& out) const {
  const uint64_t n = end - begin;
  if (n <= 1) return;
  const uint64_t k = SplitPoint(n);
  if (index < k) {
    Path(index, begin, begin + k, out);
    out.push_back(SubtreeHash(begin + k, end));
  } else {
    Path(index - k, begin + k, end, out);
    out.push_back(SubtreeHash(begin, begin + k));
  }
}

Result<std::vector<std::string>> Tree::InclusionProof(uint64_t index, uint64_t size) const {
  if (size > leaves_.size()) {
    return Fail(Errorf("tree size {} beyond the {} leaves held", size, leaves_.size()));
  }
  if (index >= size) return Fail(Errorf("index {} out of range for tree size {}", index, size));
  std::vector<std::string> out;
  Path(index, 0, size, out);
  return out;
}

// Keeps 1 <= m <= n, with m counted from begin. The flag whole stays true while only left halves
// are taken; the range reached is then the entire first tree, whose root the checker already has,
// so it is not output. After a step to the right it must be.
void Tree::SubProof(uint64_t m, uint64_t begin, uint64_t end, bool whole,
                    std::vector<std::string>& out) const {
  const uint64_t n = end - begin;
  if (m == n) {
    if (!whole) out.push_back(SubtreeHash(begin, end));
    return;
  }
  const uint64_t k = SplitPoint(n);
  if (m <= k) {
    SubProof(m, begin, begin + k, whole, out);
    out.push_back(SubtreeHash(begin + k, end));
  } else {
    SubProof(m - k, begin + k, end, false, out);
    out.push_back(SubtreeHash(begin, begin + k));
  }
}

Result<std::vector<std::string>> Tree::ConsistencyProof(uint64_t size1, uint64_t size2) const {
  if (size2 > leaves_.size()) {
    return Fail(Errorf("tree size {} beyond the {} leaves held", size2, leaves_.size()));
  }
  if (size1 > size2) {
    return Fail(Errorf("tree size {} is larger than tree size {}", size1, size2));
  }
  std::vector<std::string> out;
  if (size1 == 0 || size1 == size2) return out;
  SubProof(size1, 0, size2, true, out);
  return out;
}

}  // namespace varnel::merkle
