#include "pkg/varnel/keys/key_file.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <vector>

#include "internal/io/reader.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Scrypt runs cost 64 MiB each: every test here decrypts or encrypts only
// what it must, and key files are reused across checks.

class KeyFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Runs an outside tool: the program, then its arguments.
  static void Run(const std::string& program, const std::vector<std::string>& args) {
    auto run = RunTool(program, args);
    ASSERT_TRUE(run.ok) << program << ": " << run.err;
  }

  static std::string Read(const std::string& path) { return testfiles::ReadFile(path); }
  static void Write(const std::string& path, std::string_view data) {
    testfiles::WriteFile(path, data);
  }

  static PassFunc Password(std::string pw) {
    return [pw](bool confirm) -> Result<SecretBytes> {
      EXPECT_TRUE(confirm);  // writing a key always asks twice
      return SecretBytes(pw);
    };
  }

  // Signs and verifies one message through the loaded signer-verifier.
  static void ExpectSignsAndVerifies(const signature::SignerVerifier& sv) {
    StringReader message("payload");
    auto sig = sv.SignMessage(&message);
    ASSERT_TRUE(sig) << sig.error().message();
    StringReader sig_reader(*sig), again("payload");
    auto ok = sv.VerifySignature(&sig_reader, &again);
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
  }

  TempDir dir_;
};

TEST_F(KeyFileTest, GeneratedPairLoadsAndSigns) {
  auto keys = GenerateKeyPair(Password("correct horse"));
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->Password().view(), "correct horse");
  EXPECT_TRUE(keys->PrivateBytes.starts_with("-----BEGIN ENCRYPTED BRAMWICK PRIVATE KEY-----\n"));
  auto pub = UnmarshalPEMToPublicKey(keys->PublicBytes);
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->curve(), signature::Curve::kP256);

  auto sv = LoadPrivateKey(keys->PrivateBytes, SecretBytes("correct horse"));
  ASSERT_TRUE(sv) << sv.error().message();
  ExpectSignsAndVerifies(**sv);
  auto loaded_pub = (*sv)->PublicKey();
  ASSERT_TRUE(loaded_pub);
  EXPECT_TRUE(EqualKeys(*pub, *loaded_pub));

  auto wrong = LoadPrivateKey(keys->PrivateBytes, SecretBytes("correct horsE"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "decrypt: encrypted: decryption failed");
  ASSERT_EQ(wrong.error().causes().size(), 1u);
  EXPECT_EQ(wrong.error().causes()[0].message(), "encrypted: decryption failed");
}

TEST_F(KeyFileTest, ImportsKeysMadeByOpenssl) {
  Run("openssl", {"genrsa", "-traditional", "-out", Path("rsa.key"), "2048"});
  Run("openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", Path("ec.key")});
  Run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", Path("ed.key")});
  ASSERT_TRUE(Read(Path("rsa.key")).starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  ASSERT_TRUE(Read(Path("ec.key")).starts_with("-----BEGIN EC PRIVATE KEY-----"));

  for (const char* name : {"rsa.key", "ec.key", "ed.key"}) {
    // A path that needs cleaning still reads the same file.
    auto keys = ImportKeyPair(dir_.path().string() + "/./sub/../" + name, Password("pw"));
    ASSERT_TRUE(keys) << name << ": " << keys.error().message();
    EXPECT_TRUE(keys->PrivateBytes.starts_with("-----BEGIN ENCRYPTED BRAMWICK PRIVATE KEY-----"));
    // The public key is the one openssl derives from the input.
    Run("openssl",
        {"pkey", "-in", Path(name), "-pubout", "-out", Path(std::string(name) + ".pub")});
    EXPECT_EQ(keys->PublicBytes, Read(Path(std::string(name) + ".pub"))) << name;

    if (std::string(name) == "ed.key") {
      // The newer block type loads too; the default options make Ed25519
      // sign pre-hashed, which a pure Ed25519 verifier must refuse.
      auto block = DecodePem(keys->PrivateBytes);
      ASSERT_TRUE(block);
      std::string renamed = EncodePem("ENCRYPTED VARNEL PRIVATE KEY", block->bytes);
      auto sv = LoadPrivateKey(renamed, SecretBytes("pw"));
      ASSERT_TRUE(sv) << sv.error().message();
      ExpectSignsAndVerifies(**sv);
      StringReader message("payload");
      auto sig = (*sv)->SignMessage(&message);
      ASSERT_TRUE(sig);
      auto pub = (*sv)->PublicKey();
      ASSERT_TRUE(pub);
      openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
      ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pub->evp()), 1);
      EXPECT_NE(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                                 sig->size(), reinterpret_cast<const unsigned char*>("payload"), 7),
                1);
      continue;
    }
    auto sv = LoadPrivateKey(keys->PrivateBytes, SecretBytes("pw"));
    ASSERT_TRUE(sv) << name << ": " << sv.error().message();
    ExpectSignsAndVerifies(**sv);
  }
}

TEST_F(KeyFileTest, ImportRefusals) {
  Run("openssl", {"genrsa", "-traditional", "-out", Path("rsa1024.key"), "1024"});
  Run("openssl", {"ecparam", "-name", "secp256k1", "-genkey", "-noout", "-out", Path("k1.key")});
  Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", Path("ssh.key")});
  Write(Path("text.key"), "no key here\n");
  Write(Path("x25519.key"), "");
  Run("openssl", {"genpkey", "-algorithm", "x25519", "-out", Path("x25519.key")});
  Write(Path("junk8.key"), EncodePem("PRIVATE KEY", "junk"));
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"rsa1024.key", "error validating rsa key: key size not supported: 1024"},
      {"k1.key", "error parsing ecdsa private key"},
      {"ssh.key", "unsupported private key"},
      {"text.key", "invalid pem block"},
      {"x25519.key", "unexpected private key"},
      {"junk8.key", "error parsing pkcs #8 private key"},
  };
  for (const auto& c : cases) {
    auto keys = ImportKeyPair(Path(c.file), Password("pw"));
    ASSERT_FALSE(keys) << c.file;
    EXPECT_EQ(keys.error().message(), c.error) << c.file;
  }
  auto missing = ImportKeyPair(Path("missing.key"), Password("pw"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("No such file"), std::string::npos);
}

TEST_F(KeyFileTest, PassFuncFailureStopsGenerationAndImport) {
  Run("openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", Path("ec.key")});
  PassFunc failing = [](bool) -> Result<SecretBytes> { return Fail(Error::New("no tty")); };
  auto generated = GenerateKeyPair(failing);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message(), "no tty");
  auto imported = ImportKeyPair(Path("ec.key"), failing);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(), "no tty");
}

TEST_F(KeyFileTest, LoadRefusesOtherBlockTypes) {
  auto none = LoadPrivateKey("nothing", SecretBytes());
  EXPECT_EQ(none.error().message(), "invalid pem block");
  auto plain = LoadPrivateKey(EncodePem("PRIVATE KEY", "x"), SecretBytes());
  EXPECT_EQ(plain.error().message(), "unsupported pem type: PRIVATE KEY");
}

TEST_F(KeyFileTest, InteropWithAnIndependentImplementation) {
  // Ours -> theirs: the script decrypts what we wrote and openssl reads the
  // plaintext as a PKCS#8 key. An Ed25519 key also checks that an empty
  // option list loads pure Ed25519.
  Run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", Path("ed.key")});
  auto keys = ImportKeyPair(Path("ed.key"), Password("s3cret pass"));
  ASSERT_TRUE(keys) << keys.error().message();
  Write(Path("ours.key"), keys->PrivateBytes);
  Run("/usr/bin/python3",
      {"testdata/envelope.py", "decrypt", Path("ours.key"), "s3cret pass", Path("plain.der")});
  Run("openssl",
      {"pkey", "-inform", "DER", "-in", Path("plain.der"), "-pubout", "-out", Path("plain.pub")});
  EXPECT_EQ(Read(Path("plain.pub")), keys->PublicBytes);

  // Theirs -> ours, at each scrypt strength the reader knows of and one it
  // does not.
  for (int n : {32768, 131072, 16384}) {
    std::string file = Path("theirs" + std::to_string(n) + ".key");
    Run("/usr/bin/python3",
        {"testdata/envelope.py", "encrypt", std::to_string(n), "pw", Path("plain.der"), file});
    auto sv = LoadPrivateKey(Read(file), SecretBytes("pw"), signature::LoadOptions{});
    if (n == 16384) {
      ASSERT_FALSE(sv);
      EXPECT_EQ(sv.error().message(), "decrypt: unsupported scrypt parameters");
      continue;
    }
    ASSERT_TRUE(sv) << n << ": " << sv.error().message();
    // Pure Ed25519 (empty option list): openssl verifies the signature.
    StringReader message("payload");
    auto sig = (*sv)->SignMessage(&message);
    ASSERT_TRUE(sig);
    Write(Path("msg"), "payload");
    Write(Path("sig"), *sig);
    Run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", Path("plain.pub"), "-rawin", "-in",
                    Path("msg"), "-sigfile", Path("sig")});
  }
}

}  // namespace
}  // namespace varnel
