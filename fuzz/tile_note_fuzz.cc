// Signed notes and checkpoints of the tile-based log, and the Merkle
// inclusion check over proofs read from the same bytes. The opener must
// keep its pinned limits; a proof the check accepts must lead to the root
// it computed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/merkle/merkle.h"
#include "tlog2/pkg/note/note.h"

namespace {

// A key named "log" with key hash 0x01020304 whose signature over any text
// is "ok": lines for it are reachable from the corpus.
class OkKey final : public varnel::tlog2::note::Verifier {
 public:
  const std::string& Name() const override { return name_; }
  uint32_t KeyHash() const override { return 0x01020304; }
  bool Verify(std::string_view, std::string_view sig) const override { return sig == "ok"; }

 private:
  std::string name_ = "log";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using varnel::fuzz::Require;
  namespace note = varnel::tlog2::note;
  namespace merkle = varnel::merkle;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  static const OkKey key;
  if (auto opened = note::Open(text, {&key})) {
    Require(!opened->Sigs.empty(), "opened note without a verified signature");
    Require(opened->Sigs.size() + opened->UnverifiedSigs.size() <= note::kMaxSignatures,
            "more signatures than the limit");
    Require(opened->Text.ends_with('\n'), "note text without final newline");
  }
  if (auto c = note::ParseCheckpoint(text)) {
    Require(c->Hash.size() == 32 && !c->Origin.empty(), "checkpoint without origin or hash");
  }

  // Index and size from the first 16 bytes, then 32-byte hashes.
  if (size >= 16 + 32) {
    uint64_t index = 0, tree_size = 0;
    for (int i = 0; i < 8; ++i) index = (index << 8) | data[i];
    for (int i = 8; i < 16; ++i) tree_size = (tree_size << 8) | data[i];
    const std::string leaf(text.substr(16, 32));
    std::vector<std::string> proof;
    for (size_t at = 48; at + 32 <= size && proof.size() < 70; at += 32) {
      proof.emplace_back(text.substr(at, 32));
    }
    if (auto root = merkle::RootFromInclusionProof(index, tree_size, leaf, proof)) {
      Require(merkle::VerifyInclusion(index, tree_size, leaf, proof, *root).has_value(),
              "computed root does not verify");
    }
  }
  return 0;
}
