/*
 * Checks the Merkle tree of RFC 6962 against fixed vectors, then against itself. Known roots and
 * the seven-leaf example pin the hashing and the order of proof hashes, so the sweep over sizes 1
 * to 33 can take the tree's own proofs as its starting point. Each proof there goes to the
 * verifiers unchanged and then in damaged copies. The last test covers malformed arguments and
 * edge sizes.
 */
#include "internal/merkle/merkle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/encoding/encoding.h"

namespace varnel::merkle {
namespace {

std::string Hex(std::string_view raw) { return HexEncode(raw); }

// The eight leaves of the well-known RFC 6962 test tree and the roots of its
// first 1..8 leaves.
std::vector<std::string> VectorLeaves() {
  // The first leaf is empty and the second is one zero byte, so their hashes must differ. The
  // explicit count is needed because a plain literal holding only a zero byte would be read as a C
  // string and come out empty.
  return {std::string(),
          std::string(1, '\x00'),
          std::string(1, '\x10'),
          std::string("\x20\x21"),
          std::string("\x30\x31"),
          std::string("\x40\x41\x42\x43"),
          std::string("\x50\x51\x52\x53\x54\x55\x56\x57"),
          std::string("\x60\x61\x62\x63\x64\x65\x66\x67\x68\x69\x6a\x6b\x6c\x6d\x6e\x6f")};
}

const char* const kVectorRoots[] = {
    "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d",
    "fac54203e7cc696cf0dfcb42c92a1d9dbaf70ad9e621f4bd8d98662f00e3c125",
    "aeb6bcfe274b70a14fb067a5e5578264db0fa9b51af5e0ba159158f329e06e77",
    "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7",
    "4e3bbb1f7b478dcfe71fb631631519a3bca12c9aefca1612bfce4c13a86264d4",
    "76e67dadbcdf1e10e1b74ddc608abd2f98dfb16fbce75277b5232a127f2087ef",
    "ddb89be403809e325750d3d263cd78929c2942b7942a34b77e122c9594a74c8c",
    "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328",
};

// n must not exceed 8, as leaves[i] is not bounds-checked.
Tree VectorTree(size_t n) {
  Tree tree;
  auto leaves = VectorLeaves();
  for (size_t i = 0; i < n; ++i) tree.Append(leaves[i]);
  return tree;
}

TEST(MerkleTest, RootsOfTheTestVectorTree) {
  EXPECT_EQ(Hex(EmptyRoot()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Tree tree = VectorTree(8);
  for (uint64_t n = 1; n <= 8; ++n) {
    EXPECT_EQ(Hex(*tree.Root(n)), kVectorRoots[n - 1]) << "size " << n;
  }
  // Asking for a root over more leaves than were appended is an error, not a clamp to size 8.
  EXPECT_FALSE(tree.Root(9));
}

// The seven-leaf example tree drawn in RFC 6962, section 2.1.3, with its
// named nodes, audit paths and consistency proofs.
struct ExampleTree {
  // Members are initialised in the order declared, so the tree must stay above the leaf hashes,
  // and these above the nodes made from them.
  Tree tree = VectorTree(7);
  std::string a = tree.leaf_hash(0), b = tree.leaf_hash(1), c = tree.leaf_hash(2),
              d = tree.leaf_hash(3), e = tree.leaf_hash(4), f = tree.leaf_hash(5),
              j = tree.leaf_hash(6);
  std::string g = NodeHash(a, b), h = NodeHash(c, d), i = NodeHash(e, f);
  // Seven leaves split at 4: k covers leaves 0 to 3 and l covers 4 to 6. Leaf 6 has no sibling, so
  // j goes into l as it is, without another hash.
  std::string k = NodeHash(g, h), l = NodeHash(i, j);
};

TEST(MerkleTest, AuditPathsOfTheRfcExample) {
  ExampleTree t;
  EXPECT_EQ(t.tree.Root(), NodeHash(t.k, t.l));
  // Paths run from the leaf up. For index 3 the sibling c gives h, then g gives k, then l gives
  // the root. Index 6 needs two hashes, since j joins i directly to form l.
  const struct {
    uint64_t index;
    std::vector<std::string> path;
  } cases[] = {
      {0, {t.b, t.h, t.l}},
      {3, {t.c, t.g, t.l}},
      {4, {t.f, t.j, t.k}},
      {6, {t.i, t.k}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.index);
    EXPECT_EQ(*t.tree.InclusionProof(tc.index, 7), tc.path);
    EXPECT_TRUE(VerifyInclusion(tc.index, 7, t.tree.leaf_hash(tc.index), tc.path, t.tree.Root()));
  }
}

TEST(MerkleTest, ConsistencyProofsOfTheRfcExample) {
  ExampleTree t;
  // For size 3, c with d gives h, g then gives k and l the new root, while g and c alone give the
  // old one. For size 4 the old root is k itself, which the verifier already holds, so the proof
  // is just l.
  const struct {
    uint64_t size1;
    std::string root1;
    std::vector<std::string> proof;
  } cases[] = {
      {3, NodeHash(t.g, t.c), {t.c, t.d, t.g, t.l}},
      {4, t.k, {t.l}},
      {6, NodeHash(t.k, t.i), {t.i, t.j, t.k}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size1);
    EXPECT_EQ(*t.tree.Root(tc.size1), tc.root1);
    EXPECT_EQ(*t.tree.ConsistencyProof(tc.size1, 7), tc.proof);
    EXPECT_TRUE(VerifyConsistency(tc.size1, 7, tc.proof, tc.root1, t.tree.Root()));
  }
}

// Every proof the tree gives for sizes up to 33 verifies, and each kind of
// damage to it fails: this covers first, last and middle leaves, single
// leaves, odd sizes and powers of two.
TEST(MerkleTest, EveryGeneratedProofVerifiesAndDamageFails) {
  Tree tree;
  for (int i = 0; i < 33; ++i) tree.Append("leaf " + std::to_string(i));
  for (uint64_t n = 1; n <= tree.size(); ++n) {
    const std::string root = *tree.Root(n);
    for (uint64_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "inclusion " << i << "/" << n);
      auto proof = *tree.InclusionProof(i, n);
      const std::string& leaf = tree.leaf_hash(i);
      ASSERT_TRUE(VerifyInclusion(i, n, leaf, proof, root));
      EXPECT_FALSE(VerifyInclusion(i, n, LeafHash("other"), proof, root));
      // In a one-leaf tree (i + 1) % n is i again, so there is no wrong index to try.
      if (n > 1) {
        EXPECT_FALSE(VerifyInclusion((i + 1) % n, n, leaf, proof, root));
      }
      auto longer = proof;
      longer.push_back(root);
      EXPECT_FALSE(VerifyInclusion(i, n, leaf, longer, root));
      if (!proof.empty()) {
        // Flipping one bit keeps the proof's length valid, so the failure has to be reported as a
        // root mismatch.
        auto flipped = proof;
        flipped.back()[0] ^= 1;
        auto err = VerifyInclusion(i, n, leaf, flipped, root);
        ASSERT_FALSE(err);
        EXPECT_TRUE(err.error().Is(ErrRootMismatch()));
        auto shorter = proof;
        shorter.pop_back();
        EXPECT_FALSE(VerifyInclusion(i, n, leaf, shorter, root));
      }
    }
    // m stays below n, so a proof here has at least one hash, which front() and pop_back() depend
    // on.
    for (uint64_t m = 1; m < n; ++m) {
      SCOPED_TRACE(testing::Message() << "consistency " << m << "/" << n);
      auto proof = *tree.ConsistencyProof(m, n);
      const std::string root1 = *tree.Root(m);
      ASSERT_TRUE(VerifyConsistency(m, n, proof, root1, root));
      EXPECT_FALSE(VerifyConsistency(m, n, proof, root, root1));
      EXPECT_FALSE(VerifyConsistency(m, n, proof, LeafHash("x"), root));
      auto flipped = proof;
      flipped.front()[5] ^= 1;
      EXPECT_FALSE(VerifyConsistency(m, n, flipped, root1, root));
      auto longer = proof;
      longer.push_back(root);
      EXPECT_FALSE(VerifyConsistency(m, n, longer, root1, root));
      auto shorter = proof;
      shorter.pop_back();
      EXPECT_FALSE(VerifyConsistency(m, n, shorter, root1, root));
    }
  }
}

TEST(MerkleTest, MalformedArgumentsAreErrors) {
  Tree tree = VectorTree(8);
  const std::string root = tree.Root();
  auto proof = *tree.InclusionProof(2, 8);
  struct Case {
    const char* name;
    uint64_t index, size;
    std::string leaf;
    std::vector<std::string> proof;
  };
  const Case cases[] = {
      {"index equals size", 8, 8, tree.leaf_hash(2), proof},
      {"empty tree", 0, 0, tree.leaf_hash(2), {}},
      {"short leaf hash", 2, 8, "abc", proof},
      {"short proof hash", 2, 8, tree.leaf_hash(2), {proof[0], "x", proof[2]}},
      {"size at the 64-bit limit", 2, UINT64_MAX, tree.leaf_hash(2), proof},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto st = VerifyInclusion(tc.index, tc.size, tc.leaf, tc.proof, root);
    ASSERT_FALSE(st);
    // Malformed input must be told apart from a well-formed proof that leads to another root.
    EXPECT_FALSE(st.error().Is(ErrRootMismatch()));
  }
  // A single leaf is its own root and needs no path.
  EXPECT_TRUE(VerifyInclusion(0, 1, tree.leaf_hash(0), {}, tree.leaf_hash(0)));
  EXPECT_FALSE(VerifyInclusion(0, 1, tree.leaf_hash(0), {tree.leaf_hash(1)}, tree.leaf_hash(0)));

  EXPECT_FALSE(VerifyConsistency(5, 4, {}, root, root));
  EXPECT_TRUE(VerifyConsistency(8, 8, {}, root, root));
  EXPECT_FALSE(VerifyConsistency(8, 8, {root}, root, root));
  EXPECT_FALSE(VerifyConsistency(8, 8, {}, root, tree.leaf_hash(0)));
  // Size 0 is consistent with a larger tree without a proof, given the empty root.
  EXPECT_TRUE(VerifyConsistency(0, 8, {}, EmptyRoot(), root));
  EXPECT_FALSE(VerifyConsistency(3, 8, {}, *tree.Root(3), root));
  // Indexes for size 8 end at 7, and size 9 is more than the tree holds.
  EXPECT_FALSE(tree.InclusionProof(8, 8));
  EXPECT_FALSE(tree.ConsistencyProof(4, 9));
}

}  // namespace
}  // namespace varnel::merkle
