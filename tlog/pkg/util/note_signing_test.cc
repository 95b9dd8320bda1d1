/*
 * Tests note signing and verification against a separate Python script as well as against itself,
 * for ECDSA, Ed25519 and RSA keys. Notes signed here are written to files for the script to
 * verify, and notes the script prints are parsed and verified here. Further tests check that one
 * foreign or false signature line makes the whole note fail. Keys, notes and texts pass between
 * the two sides as files in a temporary directory that belongs to the fixture.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"
#include "internal/process/process.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "tlog/pkg/util/checkpoint.h"

namespace varnel::util {
namespace {

namespace fs = std::filesystem;

// One generated key in the forms the tests need: the signer for calls in this process and the two
// PEM texts for the script.
struct TestKey {
  std::string name;
  signature::PrivateKey priv;
  std::shared_ptr<signature::SignerVerifier> signer;
  std::string private_pem;
  std::string public_pem;
};

TestKey MakeKey(const std::string& name, EVP_PKEY* pkey) {
  TestKey key{name, signature::PrivateKey::Adopt(pkey), nullptr, "", ""};
  key.signer = *signature::LoadSignerVerifierWithOpts(key.priv);
  openssl::BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase arguments write the private key unencrypted, so the script can
  // load it without a password.
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key.priv.evp(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // The returned pointer refers to the BIO's own buffer, so the bytes are copied into private_pem
  // while bio is still alive.
  long len = BIO_get_mem_data(bio.get(), &data);
  key.private_pem.assign(data, static_cast<size_t>(len));
  key.public_pem = *MarshalPublicKeyToPEM(key.priv.Public());
  return key;
}

// Makes new keys on each call. The order counts, since EveryLineMustBeTheVerifiersKey picks keys
// by position: 0 is ECDSA and 1 is Ed25519.
std::vector<TestKey> Keys() {
  return {MakeKey("ecdsa", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")),
          MakeKey("ed25519", EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")),
          MakeKey("rsa", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}))};
}

class NoteSigningTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.File(name); }

  Result<ProcessResult> Python(std::vector<std::string> args) {
    // The script path has to come before its arguments. It is resolved against the working
    // directory, so the tests must run where testdata is reachable.
    args.insert(args.begin(), fs::absolute("testdata/note_interop.py").string());
    return RunProcess(Context::Background(), {"/usr/bin/python3", args});
  }

  TempDir dir_;
};

SignedCheckpoint MakeCheckpoint() {
  SignedCheckpoint c;
  c.Origin = "log.example.org - 1234";
  c.Size = 42;
  // 32 bytes, the length of a SHA-256 root hash.
  c.Hash = std::string(32, '\x5a');
  c.OtherContent = {"Timestamp: 1700000000"};
  // Note comes last because it is built from the fields above. Sign and Verify read Note and not
  // the fields, so a later change to Size, for example, would not be covered by the signature.
  c.Note = *c.MarshalCheckpoint();
  return c;
}

TEST_F(NoteSigningTest, OurNotesVerifyInPython) {
  for (const auto& key : Keys()) {
    SCOPED_TRACE(key.name);
    SignedCheckpoint c = MakeCheckpoint();
    auto sig = c.Sign("log.example.org", *key.signer);
    ASSERT_TRUE(sig) << sig.error().message();
    // The signature line must carry the hash of the public half of the very key that signed.
    EXPECT_EQ(sig->Hash, *NoteKeyHash(key.priv.Public()));
    ASSERT_EQ(c.Signatures.size(), 1u);
    EXPECT_TRUE(c.Verify(*key.signer));

    testfiles::WriteFile(Path("key.pem"), key.public_pem);
    testfiles::WriteFile(Path("note"), *c.MarshalText());
    auto run = Python({"verify", Path("key.pem"), Path("note")});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(run->Succeeded()) << run->stderr_data;

    // A changed text fails on both sides.
    std::string text = *c.MarshalText();
    // The origin contains no "42", so the first match is the size line, which changes from 42 to
    // 43. The signature lines stay as they were.
    text.replace(text.find("42"), 2, "43");
    testfiles::WriteFile(Path("note"), text);
    run = Python({"verify", Path("key.pem"), Path("note")});
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->Succeeded());
    SignedCheckpoint tampered;
    // The altered text is still well formed and must parse, so the failure that follows comes from
    // verification and not from parsing.
    ASSERT_TRUE(tampered.UnmarshalText(text));
    EXPECT_FALSE(tampered.Verify(*key.signer));
  }
}

TEST_F(NoteSigningTest, PythonNotesVerifyInOurs) {
  for (const auto& key : Keys()) {
    SCOPED_TRACE(key.name);
    testfiles::WriteFile(Path("key.pem"), key.private_pem);
    // Just the unsigned text is handed over; the script adds the signature line under the name
    // py.example.
    testfiles::WriteFile(Path("text"), MakeCheckpoint().Note);
    auto run = Python({"sign", "py.example", Path("key.pem"), Path("text")});
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_TRUE(run->Succeeded()) << run->stderr_data;
    SignedCheckpoint parsed;
    ASSERT_TRUE(parsed.UnmarshalText(run->stdout_data));
    EXPECT_EQ(parsed.Size, 42u);
    EXPECT_EQ(parsed.Signatures[0].Name, "py.example");
    EXPECT_TRUE(parsed.Verify(*key.signer));
    // Canonical spacing: our text is the script's, byte for byte.
    EXPECT_EQ(parsed.SignedNote::String(), run->stdout_data);
  }
}

TEST_F(NoteSigningTest, EveryLineMustBeTheVerifiersKey) {
  auto keys = Keys();
  SignedCheckpoint c = MakeCheckpoint();
  EXPECT_FALSE(c.Verify(*keys[0].signer));  // no signatures
  ASSERT_TRUE(c.Sign("log.example.org", *keys[0].signer));
  ASSERT_TRUE(c.Verify(*keys[0].signer));
  // A second line by the same key is fine; one by another key is not, nor
  // is a foreign line whose key hash claims to be ours.
  ASSERT_TRUE(c.Sign("mirror", *keys[0].signer));
  EXPECT_TRUE(c.Verify(*keys[0].signer));
  // A copy, so that c keeps its two good lines for the forged case below. With the third line,
  // extra holds two signatures by key 0 and one by key 1, so neither key accounts for every line
  // and both verifiers refuse it.
  SignedCheckpoint extra = c;
  ASSERT_TRUE(extra.Sign("witness", *keys[1].signer));
  EXPECT_FALSE(extra.Verify(*keys[0].signer));
  EXPECT_FALSE(extra.Verify(*keys[1].signer));
  SignedCheckpoint forged = c;
  // The hash is copied from a real line, so this one passes the key hash comparison and has to be
  // caught by the signature check itself.
  forged.Signatures.push_back({"forger", c.Signatures[0].Hash, Base64Encode("not a signature")});
  EXPECT_FALSE(forged.Verify(*keys[0].signer));
  // Round trip through the text keeps every line.
  SignedCheckpoint reparsed;
  ASSERT_TRUE(reparsed.UnmarshalText(*extra.MarshalText()));
  // Three lines: log.example.org, mirror and witness. Parsing keeps them all even though no single
  // key verifies them.
  EXPECT_EQ(reparsed.Signatures.size(), 3u);
  EXPECT_EQ(*reparsed.MarshalText(), *extra.MarshalText());
}

// A verifier whose key is of a type notes are never signed with.
class X25519Verifier final : public signature::Verifier {
 public:
  Result<signature::PublicKey> PublicKey(const signature::PublicKeyOptions&) const override {
    return signature::PublicKey::Adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  }
  // Accepts everything, so a false result from Verify has to come from Verify's own checks.
  Status VerifySignature(Reader*, Reader*, const signature::VerifyOptions&) const override {
    return {};
  }
};

TEST_F(NoteSigningTest, OtherKeyTypesNeverVerify) {
  X25519Verifier verifier;
  SignedCheckpoint c = MakeCheckpoint();
  c.Signatures.push_back({"x", 0x01020304, Base64Encode("sig")});
  EXPECT_FALSE(c.Verify(verifier));
}

}  // namespace
}  // namespace varnel::util
