/*
 * Tests log verification from the key hash up to whole entries, with freshly generated keys and a
 * seven-leaf tree built in memory. Key hashes are compared with a separate Python computation. For
 * entries, Fixture supplies bodies, tree and verifier, SignedCheckpoint signs the tree's root as a
 * note, and Entry joins a leaf, its path and that checkpoint. The failing cases spoil one part of
 * this, and the expected error prefix shows which stage of VerifyLogEntry refused it.
 */
#include "tlog2/pkg/verify/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/merkle/merkle.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "testing/tool.h"

namespace varnel::tlog2::verify {
namespace {

namespace v1 = dev::bramwick::pelto::v1;

using Key = TestSigner;

// Each call generates a new key, which LogEntries relies on for a second ECDSA key that differs
// from the log's.
Key Ec() { return *GenerateTestSigner(TestKeyType::kEcP256); }
Key Ed() { return *GenerateTestSigner(TestKeyType::kEd25519); }
Key Rsa() { return *GenerateTestSigner(TestKeyType::kRsa2048); }

// The key hash as python's hashlib and cryptography compute it from the
// rules, apart from our code.
uint32_t PythonKeyHash(const Key& key, const std::string& origin) {
  // The raw string leaves backslashes alone, so Python rather than C++ reads the newline and byte
  // escapes. With -c, argv[1] is the key file and argv[2] the origin.
  static const char kScript[] = R"(
import hashlib, sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
key = serialization.load_pem_public_key(open(sys.argv[1], "rb").read())
origin = sys.argv[2].encode()
der = key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
if isinstance(key, ed25519.Ed25519PublicKey):
    data = origin + b"\n\x01" + key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
elif isinstance(key, rsa.RSAPublicKey):
    data = origin + b"\n\xffPKIX-RSA-PKCS#1v1.5" + der
else:
    data = der
print(int.from_bytes(hashlib.sha256(data).digest()[:4], "big"))
)";
  TempDir dir;
  testfiles::WriteFile(dir.File("pub.pem"), *MarshalPublicKeyToPEM(key.key.Public()));
  ToolResult run = RunTool("/usr/bin/python3", {"-c", kScript, dir.File("pub.pem"), origin});
  EXPECT_TRUE(run.ok) << run.err;
  return static_cast<uint32_t>(std::stoul(run.out));
}

TEST(TileVerifyTest, KeyHashes) {
  for (const auto& [name, key] : {std::pair{"ecdsa", Ec()}, {"ed25519", Ed()}, {"rsa", Rsa()}}) {
    SCOPED_TRACE(name);
    for (const std::string origin : {"log.example", "other.example/log"}) {
      EXPECT_EQ(*KeyHash(origin, key.key.Public()), PythonKeyHash(key, origin));
    }
    // The ECDSA hash covers only the key, so origins a and b must give equal hashes there and
    // different ones for the other two types.
    const bool uses_origin = std::string(name) != "ecdsa";
    EXPECT_EQ(*KeyHash("a", key.key.Public()) != *KeyHash("b", key.key.Public()), uses_origin);
  }
  EXPECT_EQ(KeyHash("a", signature::PublicKey()).error().message(), "unsupported key type: <nil>");
}

TEST(TileVerifyTest, OriginNames) {
  const Key key = Ec();
  // The last name is not valid UTF-8, while the accepted name below shows that properly encoded
  // non-ASCII letters are allowed.
  for (const char* bad : {"", "a b", "a\tb", "a+b", "\xff\xfe"}) {
    auto v = NewNoteVerifier(bad, key.signer);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), fmt::format("invalid name {}", bad));
  }
  auto v = NewNoteVerifier("journal-Ωmega", key.signer);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)->Name(), "journal-Ωmega");
  EXPECT_EQ((*v)->KeyHash(), *KeyHash("journal-Ωmega", key.key.Public()));
}

// The line is an em dash written as its three UTF-8 bytes, a space, the name, and base64 of the
// four hash bytes followed by the signature. The hash goes high byte first, as KeyHash reads it:
// 0x11223344 becomes 11 22 33 44.
std::string SignatureLine(const std::string& name, uint32_t hash, const std::string& sig) {
  std::string raw = {char(hash >> 24), char(hash >> 16), char(hash >> 8), char(hash)};
  return "\xE2\x80\x94 " + name + " " + Base64Encode(raw + sig) + "\n";
}

// The signature covers the text with its final newline, but not the blank line added to separate
// it from the signatures.
std::string SignedCheckpoint(const std::string& text, const std::string& name, const Key& key) {
  StringReader message(text);
  const std::string sig = *key.signer->SignMessage(&message);
  return text + "\n" + SignatureLine(name, *KeyHash(name, key.key.Public()), sig);
}

// Index i means the same leaf in bodies and in tree, because the constructor appends to both
// together. The leaf count of seven is repeated in CheckpointText and Entry, so a change to the
// loop must be made there too.
struct Fixture {
  Key log = Ec();
  merkle::Tree tree;
  std::vector<std::string> bodies;
  std::shared_ptr<const note::Verifier> verifier;

  Fixture() {
    for (int i = 0; i < 7; ++i) {
      bodies.push_back(R"({"kind":"hashedpeltod","apiVersion":"0.0.2","n":)" + std::to_string(i) +
                       "}");
      tree.Append(bodies.back());
    }
    verifier = *NewNoteVerifier("log.example", log.signer);
  }
  std::string CheckpointText(const std::string& origin = "log.example") const {
    return origin + "\n7\n" + Base64Encode(tree.Root()) + "\n";
  }
  // index must be below seven, as bodies is indexed without a range check.
  v1::TransparencyLogEntry Entry(uint64_t index, const std::string& checkpoint) const {
    v1::TransparencyLogEntry e;
    e.set_log_index(static_cast<int64_t>(index));
    e.set_canonicalized_body(bodies[index]);
    const std::vector<std::string> path = *tree.InclusionProof(index, 7);
    for (const auto& h : path) e.mutable_inclusion_proof()->add_hashes(h);
    e.mutable_inclusion_proof()->set_log_index(static_cast<int64_t>(index));
    e.mutable_inclusion_proof()->set_tree_size(7);
    e.mutable_inclusion_proof()->set_root_hash(tree.Root());
    e.mutable_inclusion_proof()->mutable_checkpoint()->set_envelope(checkpoint);
    return e;
  }
};

TEST(TileVerifyTest, LogEntries) {
  const Fixture f;
  const std::string good = SignedCheckpoint(f.CheckpointText(), "log.example", f.log);
  const Key other = Ec();
  using Edit = void (*)(v1::TransparencyLogEntry&);
  // edit is a plain function pointer, so the lambdas cannot capture; null leaves the entry as
  // built. The case with another origin carries a genuine signature by the log's key and fails
  // only on the origin comparison.
  const struct {
    const char* name;
    std::string checkpoint;
    Edit edit;
    const char* error_prefix;  // nullptr: verifies
  } cases[] = {
      {"signed by the log", good, nullptr, nullptr},
      {"a witness line beside the log's",
       good + SignatureLine("witness.example", 0x11223344, "cosignature"), nullptr, nullptr},
      {"proof's own root and size are not used", good,
       [](v1::TransparencyLogEntry& e) {
         // These values contradict the signed tree of seven leaves and the entry's log_index of 2,
         // yet the entry must still verify.
         e.mutable_inclusion_proof()->set_root_hash("wrong");
         e.mutable_inclusion_proof()->set_tree_size(99);
         e.mutable_inclusion_proof()->set_log_index(5);
       },
       nullptr},
      {"no inclusion proof", good, [](v1::TransparencyLogEntry& e) { e.clear_inclusion_proof(); },
       "unverified checkpoint signature: "},
      {"signed by another key", SignedCheckpoint(f.CheckpointText(), "log.example", other), nullptr,
       "unverified checkpoint signature: "},
      {"another origin", SignedCheckpoint(f.CheckpointText("x.example"), "log.example", f.log),
       nullptr, "unverified checkpoint signature: "},
      {"only a foreign line", f.CheckpointText() + "\n" + SignatureLine("w", 1, "sig"), nullptr,
       "unverified checkpoint signature: "},
      {"negative index", good, [](v1::TransparencyLogEntry& e) { e.set_log_index(-1); },
       "invalid index: negative integer: -1"},
      {"tampered hash", good,
       [](v1::TransparencyLogEntry& e) {
         (*e.mutable_inclusion_proof()->mutable_hashes(0))[3] ^= 1;
       },
       "verifying inclusion: "},
      {"other body", good, [](v1::TransparencyLogEntry& e) { e.set_canonicalized_body("{}"); },
       "verifying inclusion: "},
      {"index of another leaf", good, [](v1::TransparencyLogEntry& e) { e.set_log_index(1); },
       "verifying inclusion: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Leaf 2 has a non-empty path, which the tampered-hash case needs because it flips a bit in
    // hash 0.
    v1::TransparencyLogEntry e = f.Entry(2, tc.checkpoint);
    if (tc.edit != nullptr) tc.edit(e);
    auto st = VerifyLogEntry(e, *f.verifier);
    if (tc.error_prefix == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().message().starts_with(tc.error_prefix)) << st.error().message();
    }
  }
}

// Every leaf of the tree, first to last, verifies against the one signed
// checkpoint; Ed25519 and RSA log keys work as ECDSA does.
TEST(TileVerifyTest, EveryLeafAndKeyType) {
  Fixture f;
  for (const Key& key : {f.log, Ed(), Rsa()}) {
    // The name stays the same while the key changes, so each key needs its own verifier;
    // f.verifier only fits f.log.
    auto verifier = NewNoteVerifier("log.example", key.signer);
    ASSERT_TRUE(verifier);
    const std::string cp = SignedCheckpoint(f.CheckpointText(), "log.example", key);
    // Seven is not a power of two, so paths differ in length: leaf 0 has three hashes and leaf 6
    // has two.
    for (uint64_t i = 0; i < 7; ++i) {
      EXPECT_TRUE(VerifyLogEntry(f.Entry(i, cp), **verifier)) << i;
    }
  }
}

}  // namespace
}  // namespace varnel::tlog2::verify
