/*
 * Tests the offline checks on answers built here and on answers fetched from a loopback log.
 * Canonical entry bodies are read from test data and become the leaves of a Merkle tree, from
 * which AnswerFor makes a valid answer; tests then copy that answer, damage one thing and look at
 * the error. WithCheckpoint adds a signed checkpoint to such an answer. The tree itself is first
 * compared with a separate Python script, so that a mistake shared by the tree and the verifier
 * would not go unnoticed.
 */
#include "tlog/pkg/verify/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/merkle/merkle.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "testing/fake_pelto_log.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"
#include "testing/tool.h"
#include "tlog/pkg/generated/models/log_entry.h"
#include "tlog/pkg/util/checkpoint.h"

namespace varnel::verify {
namespace {

// Canonical bodies of every entry kind, as the kinds' own tests keep them.
const char* const kBodies[] = {
    "../../pkg/types/hashedpeltod/v0.0.1/testdata/canonical_ec_sha256.json",
    "../../pkg/types/hashedpeltod/v0.0.1/testdata/canonical_ed25519ph.json",
    "../../pkg/types/dsse/v0.0.1/testdata/canonical_plain_one_key.json",
    "../../pkg/types/dsse/v0.0.1/testdata/canonical_intoto_two_keys.json",
    "../../pkg/types/intoto/v0.0.1/testdata/canonical_intoto_two_keys.json",
    "../../pkg/types/intoto/v0.0.2/testdata/canonical_intoto_two_keys.json",
    "../../pkg/types/peltod/v0.0.1/testdata/canonical_x509.json",
    "../../pkg/types/peltod/v0.0.1/testdata/canonical_pgp.json",
    "../../pkg/types/peltod/v0.0.1/testdata/canonical_ssh.json",
    "../../pkg/types/peltod/v0.0.1/testdata/canonical_minisign.json",
};

// Keeps the order of kBodies, so a body's position in the list is its leaf index in every tree
// built below.
std::vector<std::string> Bodies() {
  std::vector<std::string> out;
  for (const char* path : kBodies) out.push_back(testfiles::ReadFile(path));
  return out;
}

merkle::Tree TreeOf(const std::vector<std::string>& bodies) {
  merkle::Tree tree;
  for (const auto& body : bodies) tree.Append(body);
  return tree;
}

// Turns raw hashes into the hex form used both in the answers and in the script's output.
std::vector<std::string> HexAll(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& h : raw) out.push_back(HexEncode(h));
  return out;
}

// A log answer for leaf `index` of the first `size` bodies.
models::LogEntryAnon AnswerFor(const std::vector<std::string>& bodies, uint64_t index,
                               uint64_t size) {
  // The tree holds all the bodies, while the path and root are asked for at the given size, as if
  // only the first `size` leaves had been added. This needs index < size and size no larger than
  // the number of bodies.
  merkle::Tree tree = TreeOf(bodies);
  models::LogEntryAnon entry;
  entry.Body = JsonValue::String(Base64Encode(bodies[index]));
  entry.IntegratedTime = 1700000000;
  entry.LogID = std::string(64, 'a');
  entry.LogIndex = static_cast<int64_t>(index);
  models::InclusionProof proof;
  // Has to be present, or CompleteInclusionProof would refuse the answer, but VerifyInclusion does
  // not parse it. WithCheckpoint replaces it where the text matters.
  proof.Checkpoint = "unused\n";
  proof.Hashes = HexAll(*tree.InclusionProof(index, size));
  proof.LogIndex = static_cast<int64_t>(index);
  proof.RootHash = HexEncode(*tree.Root(size));
  proof.TreeSize = static_cast<int64_t>(size);
  entry.Verification.emplace();
  entry.Verification->InclusionProof = std::move(proof);
  return entry;
}

// Our tree gives the same roots, audit paths and consistency proofs as an
// independent script written from the RFC with python's hashlib.
TEST(VerifyTest, TreeOfCanonicalBodiesMatchesIndependentScript) {
  std::vector<std::string> args = {"testdata/merkle_reference.py"};
  // The script gets the files in the same order as Bodies reads them, so leaf numbers mean the
  // same on both sides.
  for (const char* path : kBodies) args.push_back(path);
  ToolResult run = RunTool("/usr/bin/python3", args);
  ASSERT_TRUE(run.ok) << run.err;
  auto doc = ParseJson(run.out);
  ASSERT_TRUE(doc);
  auto hex_list = [](const JsonValue& v) {
    std::vector<std::string> out;
    for (const auto& item : v.items()) out.push_back(item.text());
    return out;
  };
  const merkle::Tree tree = TreeOf(Bodies());
  const JsonValue& roots = *doc->FindExact("roots");
  const JsonValue& paths = *doc->FindExact("paths");
  const JsonValue& consistency = *doc->FindExact("consistency");
  // One root is expected for each tree size from 1 up to the full tree; the empty tree is not
  // compared.
  ASSERT_EQ(roots.members().size(), tree.size());
  // Counts the proofs checked, for the comparison with the script's totals at the end.
  size_t compared = 0;
  for (uint64_t n = 1; n <= tree.size(); ++n) {
    EXPECT_EQ(roots.FindExact(std::to_string(n))->text(), HexEncode(*tree.Root(n))) << n;
    for (uint64_t i = 0; i < n; ++i) {
      // Audit paths are keyed "index/size", so "2/5" is the path of leaf 2 in the tree of the
      // first five leaves.
      const JsonValue* want = paths.FindExact(fmt::format("{}/{}", i, n));
      ASSERT_NE(want, nullptr);
      EXPECT_EQ(hex_list(*want), HexAll(*tree.InclusionProof(i, n))) << i << "/" << n;
      ++compared;
    }
    // Consistency proofs are keyed "old/new" and start below n, so a tree is not compared with
    // itself.
    for (uint64_t m = 1; m < n; ++m) {
      const JsonValue* want = consistency.FindExact(fmt::format("{}/{}", m, n));
      ASSERT_NE(want, nullptr);
      EXPECT_EQ(hex_list(*want), HexAll(*tree.ConsistencyProof(m, n))) << m << "/" << n;
      ++compared;
    }
  }
  // The lookups above prove that nothing is missing from the script's output; this proves that it
  // holds nothing extra. With ten bodies there are 55 paths and 45 consistency proofs, 100 in all.
  EXPECT_EQ(compared, paths.members().size() + consistency.members().size());
}

// Every shape of proof (first, last and middle leaf, a single leaf, odd
// sizes, powers of two) against every kind of tampering.
TEST(VerifyTest, InclusionProofTable) {
  const std::vector<std::string> bodies = Bodies();
  const struct Shape {
    const char* name;
    uint64_t index, size;
  } shapes[] = {
      {"single leaf", 0, 1},   {"first of two", 0, 2},   {"last of two", 1, 2},
      {"last of three", 2, 3}, {"first of four", 0, 4},  {"middle of five", 2, 5},
      {"last of seven", 6, 7}, {"last of eight", 7, 8},  {"first of nine", 0, 9},
      {"last of nine", 8, 9},  {"middle of ten", 5, 10}, {"last of ten", 9, 10},
  };
  using Tamper = void (*)(models::LogEntryAnon&);
  // One way to spoil a valid answer. The lambdas capture nothing, so they convert to the plain
  // function pointer Tamper.
  const struct Damage {
    const char* name;
    Tamper tamper;
    bool needs_path;  // only applies when the path is not empty
    // Whether the failure must be ErrRootMismatch, meaning that a root was computed and differed,
    // or must be some other error, as when the path has the wrong length or the index is out of
    // range.
    bool root_mismatch;
  } damages[] = {
      {"flipped path hash",
       [](models::LogEntryAnon& e) {
         auto& h = e.Verification->InclusionProof->Hashes->front();
         // Swaps the first digit for another valid one, so the hash still decodes and the damage
         // shows up only in the computed root.
         h[0] = h[0] == '0' ? '1' : '0';
       },
       true, true},
      {"wrong root",
       [](models::LogEntryAnon& e) {
         // A real hash of the right length, so the proof remains well formed and only the
         // comparison can fail.
         e.Verification->InclusionProof->RootHash = HexEncode(merkle::LeafHash("other"));
       },
       false, true},
      {"other body",
       [](models::LogEntryAnon& e) { e.Body = JsonValue::String(Base64Encode("{}")); }, false,
       true},
      {"extra hash",
       [](models::LogEntryAnon& e) {
         // 64 hex digits are a full 32-byte hash, so the path is well formed but one step too long
         // for the tree.
         e.Verification->InclusionProof->Hashes->push_back(std::string(64, 'b'));
       },
       false, false},
      {"missing hash",
       [](models::LogEntryAnon& e) { e.Verification->InclusionProof->Hashes->pop_back(); }, true,
       false},
      {"index past size",
       [](models::LogEntryAnon& e) {
         // Leaves run from 0 to size - 1, so an index equal to the size is the first one outside
         // the tree.
         e.Verification->InclusionProof->LogIndex = *e.Verification->InclusionProof->TreeSize;
       },
       false, false},
      {"negative index",
       [](models::LogEntryAnon& e) { e.Verification->InclusionProof->LogIndex = -1; }, false,
       false},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const models::LogEntryAnon good = AnswerFor(bodies, shape.index, shape.size);
    // The undamaged answer must pass first; otherwise the failures below would prove nothing.
    ASSERT_TRUE(VerifyInclusion(Context::Background(), good));
    for (const auto& damage : damages) {
      SCOPED_TRACE(damage.name);
      // A single leaf has an empty path, and calling front or pop_back on an empty vector is
      // undefined.
      if (damage.needs_path && good.Verification->InclusionProof->Hashes->empty()) continue;
      // Each damage works on its own copy, so one does not build on another.
      models::LogEntryAnon bad = good;
      damage.tamper(bad);
      auto st = VerifyInclusion(Context::Background(), bad);
      ASSERT_FALSE(st);
      // Checked in both directions: damage marked false must not be reported as a root mismatch
      // either.
      EXPECT_EQ(st.error().Is(merkle::ErrRootMismatch()), damage.root_mismatch)
          << st.error().message();
    }
  }
}

TEST(VerifyTest, MalformedAnswersAreErrors) {
  // Leaf 1 of three has a two-hash path, leaf 0 and then leaf 2, so the "hash not hex" case has a
  // first hash to overwrite.
  const models::LogEntryAnon good = AnswerFor(Bodies(), 1, 3);
  using Edit = void (*)(models::LogEntryAnon&);
  // A null error means that any failure will do; those rows fail in the hex or base64 decoder,
  // whose wording is not fixed by this test.
  const struct {
    const char* name;
    Edit edit;
    const char* error;
  } cases[] = {
      {"no verification", [](models::LogEntryAnon& e) { e.Verification.reset(); },
       "inclusion proof not provided"},
      {"no proof", [](models::LogEntryAnon& e) { e.Verification->InclusionProof.reset(); },
       "inclusion proof not provided"},
      {"no root", [](models::LogEntryAnon& e) { e.Verification->InclusionProof->RootHash.reset(); },
       "inclusion proof missing rootHash"},
      {"no hashes", [](models::LogEntryAnon& e) { e.Verification->InclusionProof->Hashes.reset(); },
       "inclusion proof missing hashes"},
      {"no size", [](models::LogEntryAnon& e) { e.Verification->InclusionProof->TreeSize.reset(); },
       "inclusion proof missing treeSize"},
      {"body is a number", [](models::LogEntryAnon& e) { e.Body = JsonValue::Int(5); },
       "entry body must be a string, was json.Number"},
      {"no body", [](models::LogEntryAnon& e) { e.Body.reset(); },
       "entry body must be a string, was <nil>"},
      {"body not base64", [](models::LogEntryAnon& e) { e.Body = JsonValue::String("@@"); },
       nullptr},
      {"hash not hex",
       [](models::LogEntryAnon& e) { e.Verification->InclusionProof->Hashes->at(0) = "zz"; },
       nullptr},
      {"root not hex",
       [](models::LogEntryAnon& e) { e.Verification->InclusionProof->RootHash = "0g"; }, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    models::LogEntryAnon e = good;
    tc.edit(e);
    auto st = VerifyInclusion(Context::Background(), e);
    ASSERT_FALSE(st);
    if (tc.error != nullptr) {
      EXPECT_EQ(st.error().message(), tc.error);
    }
  }
}

using Key = TestSigner;

// Generates a new key on each call, so two calls give two different signers.
Key EcKey() { return *GenerateTestSigner(TestKeyType::kEcP256); }

// An answer whose checkpoint states `root` and carries a signature line per
// signer.
models::LogEntryAnon WithCheckpoint(std::string_view root, const std::vector<const Key*>& signers) {
  // Leaf 0 of four, the same answer that CheckpointSignature uses as its base, so the root there
  // and the root in this proof are equal.
  models::LogEntryAnon e = AnswerFor(Bodies(), 0, 4);
  util::SignedCheckpoint c;
  c.Origin = "pelto.test - 42";
  c.Size = 4;
  c.Hash = std::string(root);
  // Set before the loop because Sign covers Note. The qualified call picks the checkpoint's text
  // form, without any signature lines.
  c.Note = c.Checkpoint::String();
  // EXPECT rather than ASSERT, since a fatal gtest assertion returns without a value and cannot be
  // used in a function that returns one.
  for (const Key* k : signers) EXPECT_TRUE(c.Sign("pelto.test", *k->signer));
  // The note's text form is the full one: the signed text followed by one line for each signer.
  e.Verification->InclusionProof->Checkpoint = c.SignedNote::String();
  return e;
}

TEST(VerifyTest, CheckpointSignature) {
  const Key log = EcKey();
  const Key other = EcKey();
  const models::LogEntryAnon base = AnswerFor(Bodies(), 0, 4);
  // Decoded to raw bytes, because the checkpoint's Hash holds bytes while the proof holds hex.
  const std::string root = *HexDecode(*base.Verification->InclusionProof->RootHash);

  EXPECT_TRUE(VerifyCheckpointSignature(WithCheckpoint(root, {&log}), *log.signer));

  // Upper-case hex names the same bytes.
  models::LogEntryAnon upper = WithCheckpoint(root, {&log});
  // Digits are unchanged by toupper, so this only raises the letters a to f.
  for (auto& c : *upper.Verification->InclusionProof->RootHash) c = static_cast<char>(toupper(c));
  EXPECT_TRUE(VerifyCheckpointSignature(upper, *log.signer));

  // Reduces a status to one string, so that an unexpected success shows up as "ok" in the failure
  // message.
  auto message = [](const Status& st) { return st ? std::string("ok") : st.error().message(); };
  EXPECT_EQ(message(VerifyCheckpointSignature(WithCheckpoint(root, {&other}), *log.signer)),
            "signature on checkpoint did not verify");
  // The log's own valid line does not help: a second line by another key makes the whole
  // checkpoint fail.
  EXPECT_EQ(message(VerifyCheckpointSignature(WithCheckpoint(root, {&log, &other}), *log.signer)),
            "signature on checkpoint did not verify");
  // The log really signs this wrong root, so the signature check passes and the comparison with
  // the proof's root is what fails. The message gives the proof's root as expected and the
  // checkpoint's as got.
  const std::string wrong = merkle::LeafHash("x");
  EXPECT_EQ(message(VerifyCheckpointSignature(WithCheckpoint(wrong, {&log}), *log.signer)),
            fmt::format("proof root hash does not match signed tree head, expected {} got {}",
                        *base.Verification->InclusionProof->RootHash, HexEncode(wrong)));

  models::LogEntryAnon garbled = WithCheckpoint(root, {&log});
  garbled.Verification->InclusionProof->Checkpoint = "not a note";
  EXPECT_EQ(message(VerifyCheckpointSignature(garbled, *log.signer)),
            "unmarshalling log entry checkpoint to SignedCheckpoint: unmarshalling signed note: "
            "malformed note");
  models::LogEntryAnon bad_root = WithCheckpoint(root, {&log});
  // The checkpoint is still valid, so verification gets past the signature and stops at decoding
  // the proof's root.
  bad_root.Verification->InclusionProof->RootHash = "xyz";
  EXPECT_EQ(message(VerifyCheckpointSignature(bad_root, *log.signer)),
            "decoding inclusion proof root has");
  models::LogEntryAnon none = WithCheckpoint(root, {&log});
  none.Verification->InclusionProof->Checkpoint.reset();
  EXPECT_EQ(message(VerifyCheckpointSignature(none, *log.signer)),
            "inclusion proof missing checkpoint");
  // Reuses the answer that already lacks its checkpoint; with the whole verification gone, the
  // more general error takes over.
  none.Verification.reset();
  EXPECT_EQ(message(VerifyCheckpointSignature(none, *log.signer)), "inclusion proof not provided");
}

TEST(VerifyTest, SignedEntryTimestamp) {
  const Key log = EcKey();
  const SETPayload payload{"eyJhIjoxfQ==", 1700000000, 7, std::string(64, 'c')};
  // Fixes the exact bytes that are signed: no spaces, names in sorted order with logID ahead of
  // logIndex, and integers without quotes.
  EXPECT_EQ(*CanonicalSETPayload(payload),
            R"({"body":"eyJhIjoxfQ==","integratedTime":1700000000,"logID":")" +
                std::string(64, 'c') + R"(","logIndex":7})");
  // The canonical text is a temporary that ends with this statement, so the reader must own its
  // string and not just refer to it.
  StringReader message = StringReader::Owning(*CanonicalSETPayload(payload));
  const std::string set = *log.signer->SignMessage(&message);
  const signature::PublicKey& key = log.key.Public();
  EXPECT_TRUE(VerifySET(payload, set, key));

  SETPayload moved = payload;
  // Changing the index from 7 to 8 changes the canonical text, so the signature made for the first
  // payload no longer fits.
  moved.LogIndex = 8;
  auto message_of = [](const Status& st) { return st ? std::string("ok") : st.error().message(); };
  EXPECT_EQ(message_of(VerifySET(moved, set, key)), "unable to verify SET");
  EXPECT_EQ(message_of(VerifySET(payload, "junk", key)), "unable to verify SET");
  // Another P-256 key passes the key type check, so this failure comes from the signature itself;
  // the Ed25519 key below is turned away before any signature is checked.
  EXPECT_EQ(message_of(VerifySET(payload, set, EcKey().key.Public())), "unable to verify SET");
  const Key ed = *GenerateTestSigner(TestKeyType::kEd25519);
  EXPECT_EQ(message_of(VerifySET(payload, set, ed.key.Public())),
            "unsupported public key type: ED25519");

  models::LogEntryAnon no_time = AnswerFor(Bodies(), 0, 1);
  // Body is present and comes first in the order of checks, so integratedTime is the first member
  // found missing.
  no_time.IntegratedTime.reset();
  EXPECT_EQ(SETPayloadOf(no_time).error().message(), "log entry missing integratedTime");
}

// Answers of the loopback log, fetched over HTTP, pass all three checks
// with the log's published key.
TEST(VerifyTest, LoopbackLogAnswersVerify) {
  FakePeltoLogOptions options;
  // Keep the kinds' canonical bodies as they are.
  options.canonicalize = [](std::string_view body) -> Result<std::string> {
    return std::string(body);
  };
  auto log = FakePeltoLog::Start(options);
  ASSERT_TRUE(log);
  const std::vector<std::string> bodies = Bodies();
  // The key is taken from the PEM text the log publishes, as a client would do, and serves both
  // the checkpoint verifier and VerifySET.
  auto key = UnmarshalPEMToPublicKey((*log)->public_key_pem());
  ASSERT_TRUE(key);
  auto verifier = signature::LoadVerifierWithOpts(*key);
  ASSERT_TRUE(verifier);
  HttpClient client;
  // Each answer is fully checked before the next body is posted.
  for (size_t i = 0; i < bodies.size(); ++i) {
    auto answer = client.Do(Context::Background(), {.method = "POST",
                                                    .url = (*log)->url() + "/api/v1/log/entries",
                                                    .headers = {},
                                                    .body = bodies[i]});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 201) << answer->body;
    models::LogEntry entries;
    ASSERT_TRUE(entries.UnmarshalJSON(answer->body));
    // The answer is a map with a single entry; its key is not needed, so just the value is taken.
    ASSERT_EQ(entries.size(), 1u);
    const models::LogEntryAnon& entry = entries.begin()->second;
    // The log must hand back the posted bytes unchanged, which relies on the canonicalize option
    // set above.
    EXPECT_EQ(*Base64Decode(entry.Body->text()), bodies[i]);
    EXPECT_TRUE(VerifyInclusion(Context::Background(), entry));
    EXPECT_TRUE(VerifyCheckpointSignature(entry, **verifier));
    auto payload = SETPayloadOf(entry);
    ASSERT_TRUE(payload);
    // VerifySET does no base64 decoding, so SignedEntryTimestamp has to hold the raw signature
    // bytes once UnmarshalJSON is done.
    EXPECT_TRUE(VerifySET(*payload, entry.Verification->SignedEntryTimestamp, *key));
  }
}

}  // namespace
}  // namespace varnel::verify
