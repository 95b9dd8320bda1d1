// Every registry row against the openssl command line tool: keys it made are
// loaded by default, by row and by flag; a file of several MB signed by us
// verifies with openssl and the reverse; a flipped bit fails.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/rsa_pkcs1v15.h"
#include "signing/pkg/signature/rsa_pss.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/tool.h"

namespace varnel::signature {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

// What openssl must do to check or make a signature of one row.
enum class Scheme { kPKCS1, kPSS, kECDSA, kEd25519, kEd25519ph };

// Shares one directory of openssl-made keys and one message file between the tests, and wraps the
// command line calls. The tests write only signature files and a tampered copy beside them, so the
// keys and the message stay the same for each row.
class InteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Maps a file stem to the arguments openssl generates the key from. Row::key and the PSS test
    // name keys by these stems, so a stem renamed here must be renamed there too: "p384" becomes
    // p384.key and p384.pub.
    const std::map<std::string, std::string> keys = {
        {"rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"rsa3072", "-algorithm RSA -pkeyopt rsa_keygen_bits:3072"},
        {"rsa4096", "-algorithm RSA -pkeyopt rsa_keygen_bits:4096"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
        {"p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521"},
        {"ed25519", "-algorithm ED25519"},
    };
    for (const auto& [name, args] : keys) {
      ASSERT_TRUE(GenerateKey(args, Path(name + ".key")));
      ASSERT_TRUE(WritePublicKeyPEM(Path(name + ".key"), Path(name + ".pub")));
    }
    // 5 * 1024 * 1024 + 3 is 5242883 bytes, which is 3 bytes past a multiple of the 64-byte and
    // 128-byte hash blocks, so the last block is a partial one.
    std::string data(5 * 1024 * 1024 + 3, '\0');
    // The fixed seed gives the same message on every run, since the standard defines this
    // generator's output exactly; each byte is the low 8 bits of one draw.
    std::mt19937_64 rng(42);
    for (auto& c : data) c = static_cast<char>(rng());
    WriteFile(Path("message"), data);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(const std::string& name) { return dir_->File(name); }

  // Returns the raw signature bytes openssl writes over the message file. One output file serves
  // all calls, so the bytes are read back before the next call replaces them.
  static std::string SignWithOpenSSL(Scheme scheme, const std::string& dgst,
                                     const std::string& key) {
    std::string out = Path("openssl.sig");
    std::vector<std::string> args;
    // Ed25519 signs the message itself and not a digest made beforehand, so it goes through
    // pkeyutl with -rawin; the dgst command hashes the file first and signs the digest. For
    // kEd25519 the dgst argument is ignored.
    if (scheme == Scheme::kEd25519) {
      args = {"pkeyutl", "-sign",         "-rawin", "-inkey", Path(key),
              "-in",     Path("message"), "-out",   out};
    } else {
      args = {"dgst", dgst, "-sign", Path(key), "-out", out};
      if (scheme == Scheme::kPSS) args.insert(args.end(), {"-sigopt", "rsa_padding_mode:pss"});
      args.push_back(Path("message"));
    }
    auto run = RunTool("openssl", args);
    EXPECT_TRUE(run.ok) << run.err;
    return ReadFile(out);
  }

  static bool VerifyWithOpenSSL(Scheme scheme, const std::string& dgst, const std::string& pub,
                                const std::string& sig) {
    WriteFile(Path("ours.sig"), sig);
    std::vector<std::string> args;
    if (scheme == Scheme::kEd25519) {
      args = {"pkeyutl", "-verify", "-rawin",        "-pubin",   "-inkey",
              Path(pub), "-in",     Path("message"), "-sigfile", Path("ours.sig")};
    } else {
      args = {"dgst", dgst, "-verify", Path(pub), "-signature", Path("ours.sig")};
      // Without the padding option openssl would check an RSA signature as PKCS#1 v1.5. The auto
      // salt length makes it recover the length from the signature, so no length has to be agreed
      // with our signer.
      if (scheme == Scheme::kPSS) {
        args.insert(args.end(),
                    {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:auto"});
      }
      args.push_back(Path("message"));
    }
    return RunTool("openssl", args).ok;
  }

  static TempDir* dir_;
};

TempDir* InteropTest::dir_ = nullptr;

Result<std::string> SignFile(const Signer& signer, const std::string& path) {
  auto file = FileReader::Open(path);
  if (!file) return Fail(file.error());
  return signer.SignMessage(&*file);
}

// The signature is read from memory and the message from disk. Both readers are made anew for each
// call, so one signature can be checked many times with different verifiers.
Status VerifyFile(const Verifier& verifier, const std::string& sig, const std::string& path) {
  auto file = FileReader::Open(path);
  if (!file) return Fail(file.error());
  StringReader sig_reader(sig);
  return verifier.VerifySignature(&sig_reader, &*file);
}

// Works on its own copy, so the caller's bytes stay intact. The index wraps at the length: byte 70
// of a 64-byte signature changes byte 6. XOR with 0x10 changes exactly one bit, for example 0x30
// to 0x20. The string must not be empty, or the modulo divides by zero.
std::string FlipBit(std::string s, size_t byte) {
  s[byte % s.size()] ^= 0x10;
  return s;
}

// One registry row with what the test expects of it. algorithm and default_algorithm differ where
// the key alone does not lead to the row: a P-384 key loaded for PKIX_ECDSA_P384_SHA_256 still
// defaults to PKIX_ECDSA_P384_SHA_384.
struct Row {
  PublicKeyDetails algorithm;
  std::string key;        // file stem of the openssl key
  std::string dgst;       // openssl dgst option of the hash the row signs with
  Scheme scheme;          // what a registry load of this row produces
  PublicKeyDetails default_algorithm;  // what default detection gives
  bool ed25519ph_option = false;       // the caller's WithED25519ph(true)
};

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // rows 9 and 11

TEST_F(InteropTest, EveryRegistryRowAgainstOpenSSL) {
  // The RSA-PSS rows load as PKCS#1 v1.5 (the row's variant is no option),
  // and keys default to their curve's or size's own row.
  const Row rows[] = {
      {PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256, "rsa2048", "-sha256", Scheme::kPKCS1,
       PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256},
      {PublicKeyDetails::PKIX_RSA_PKCS1V15_3072_SHA256, "rsa3072", "-sha256", Scheme::kPKCS1,
       PublicKeyDetails::PKIX_RSA_PKCS1V15_3072_SHA256},
      {PublicKeyDetails::PKIX_RSA_PKCS1V15_4096_SHA256, "rsa4096", "-sha256", Scheme::kPKCS1,
       PublicKeyDetails::PKIX_RSA_PKCS1V15_4096_SHA256},
      {PublicKeyDetails::PKIX_RSA_PSS_2048_SHA256, "rsa2048", "-sha256", Scheme::kPKCS1,
       PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256},
      {PublicKeyDetails::PKIX_RSA_PSS_3072_SHA256, "rsa3072", "-sha256", Scheme::kPKCS1,
       PublicKeyDetails::PKIX_RSA_PKCS1V15_3072_SHA256},
      {PublicKeyDetails::PKIX_RSA_PSS_4096_SHA256, "rsa4096", "-sha256", Scheme::kPKCS1,
       PublicKeyDetails::PKIX_RSA_PKCS1V15_4096_SHA256},
      {PublicKeyDetails::PKIX_ECDSA_P256_SHA_256, "p256", "-sha256", Scheme::kECDSA,
       PublicKeyDetails::PKIX_ECDSA_P256_SHA_256},
      {PublicKeyDetails::PKIX_ECDSA_P384_SHA_384, "p384", "-sha384", Scheme::kECDSA,
       PublicKeyDetails::PKIX_ECDSA_P384_SHA_384},
      {PublicKeyDetails::PKIX_ECDSA_P384_SHA_256, "p384", "-sha256", Scheme::kECDSA,
       PublicKeyDetails::PKIX_ECDSA_P384_SHA_384},
      {PublicKeyDetails::PKIX_ECDSA_P521_SHA_512, "p521", "-sha512", Scheme::kECDSA,
       PublicKeyDetails::PKIX_ECDSA_P521_SHA_512},
      {PublicKeyDetails::PKIX_ECDSA_P521_SHA_256, "p521", "-sha256", Scheme::kECDSA,
       PublicKeyDetails::PKIX_ECDSA_P521_SHA_512},
      {PublicKeyDetails::PKIX_ED25519, "ed25519", "", Scheme::kEd25519,
       PublicKeyDetails::PKIX_ED25519},
      {PublicKeyDetails::PKIX_ED25519_PH, "ed25519", "", Scheme::kEd25519ph,
       PublicKeyDetails::PKIX_ED25519_PH, true},
  };
  // Ties the 13 rows above to the registry's size, so a row added there without one here stops the
  // test.
  ASSERT_EQ(std::size(rows), AlgorithmRegistry().size());
  for (const Row& r : rows) {
    auto flag = FormatSignatureAlgorithmFlag(r.algorithm);
    ASSERT_TRUE(flag.has_value());
    SCOPED_TRACE(*flag);
    PrivateKey priv = LoadPrivateKeyPEM(Path(r.key + ".key"));
    PublicKey pub = LoadPublicKeyPEM(Path(r.key + ".pub"));
    ASSERT_FALSE(priv.empty());
    ASSERT_FALSE(pub.empty());
    LoadOptions opts;
    // Both Ed25519 rows use the same key file; only this option turns the default from
    // PKIX_ED25519 to PKIX_ED25519_PH.
    if (r.ed25519ph_option) opts.push_back(WithED25519ph(true));

    // By default.
    auto def = GetDefaultPublicKeyDetails(pub, opts);
    ASSERT_TRUE(def.has_value()) << def.error().message();
    EXPECT_EQ(*def, r.default_algorithm);
    auto by_default = LoadDefaultSignerVerifier(priv, opts);
    ASSERT_TRUE(by_default.has_value()) << by_default.error().message();

    // By row and by flag (the flag parses back to the same row).
    auto row = GetAlgorithmDetails(r.algorithm);
    ASSERT_TRUE(row.has_value());
    auto parsed = ParseSignatureAlgorithmFlag(*flag);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, r.algorithm);
    auto by_flag_row = GetAlgorithmDetails(*parsed);
    ASSERT_TRUE(by_flag_row.has_value());
    // The signer comes from the row found through the flag and the verifier from the row looked up
    // directly, so the checks below also show that both ways lead to matching algorithms.
    auto signer = LoadSignerVerifierFromAlgorithmDetails(priv, *by_flag_row, opts);
    ASSERT_TRUE(signer.has_value()) << signer.error().message();
    auto verifier = LoadVerifierFromAlgorithmDetails(pub, *row, opts);
    ASSERT_TRUE(verifier.has_value()) << verifier.error().message();
    auto sv_pub = (*signer)->PublicKey();
    ASSERT_TRUE(sv_pub.has_value());
    EXPECT_TRUE(sv_pub->Equal(pub));

    // Ours, checked by openssl (Ed25519ph has no command line support here:
    // its interoperability is proven against libsodium in ed25519ph_test).
    auto ours = SignFile(**signer, Path("message"));
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    if (r.scheme != Scheme::kEd25519ph) {
      EXPECT_TRUE(VerifyWithOpenSSL(r.scheme, r.dgst, r.key + ".pub", *ours));
      EXPECT_FALSE(VerifyWithOpenSSL(r.scheme, r.dgst, r.key + ".pub", FlipBit(*ours, 7)));
    }
    EXPECT_TRUE(VerifyFile(**verifier, *ours, Path("message")).has_value());
    EXPECT_TRUE(VerifyFile(**signer, *ours, Path("message")).has_value());

    // Openssl's, checked by us.
    if (r.scheme != Scheme::kEd25519ph) {
      std::string theirs = SignWithOpenSSL(r.scheme, r.dgst, r.key + ".key");
      // FlipBit below divides by the length, so an empty signature has to stop the test here.
      ASSERT_FALSE(theirs.empty());
      auto ok = VerifyFile(**verifier, theirs, Path("message"));
      EXPECT_TRUE(ok.has_value()) << ok.error().message();
      // In a 64-byte Ed25519 signature 0 and 5 fall in the first half, R, and 40 and 63 in the
      // second, S. In an ECDSA signature byte 0 is the DER sequence tag, so damage to the encoding
      // is tried as well as damage to the numbers.
      for (size_t byte : {0, 5, 40, 63}) {
        EXPECT_FALSE(VerifyFile(**verifier, FlipBit(theirs, byte), Path("message")).has_value());
      }
    }

    // A flipped bit of the message fails too.
    std::string msg = ReadFile(Path("message"));
    // 1234567 is below the length of 5242883, so the index does not wrap. A separate file keeps
    // the message whole for the next row, and the signature is the one accepted above, so the
    // message is all that changed.
    WriteFile(Path("tampered"), FlipBit(msg, 1234567));
    EXPECT_FALSE(VerifyFile(**verifier, *ours, Path("tampered")).has_value());
  }
}

// The RSA-PSS records are built by their own loaders only; they interoperate
// with openssl's PSS (salt as long as fits when we sign, detected when we
// verify).
TEST_F(InteropTest, RSAPSSAgainstOpenSSL) {
  for (const std::string key : {"rsa2048", "rsa3072", "rsa4096"}) {
    SCOPED_TRACE(key);
    PrivateKey priv = LoadPrivateKeyPEM(Path(key + ".key"));
    auto sv = LoadRSAPSSSignerVerifier(priv, Hash::kSHA256, std::nullopt);
    ASSERT_TRUE(sv.has_value());
    auto ours = SignFile(**sv, Path("message"));
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    EXPECT_TRUE(VerifyWithOpenSSL(Scheme::kPSS, "-sha256", key + ".pub", *ours));
    EXPECT_FALSE(VerifyWithOpenSSL(Scheme::kPSS, "-sha256", key + ".pub", FlipBit(*ours, 3)));

    std::string theirs = SignWithOpenSSL(Scheme::kPSS, "-sha256", key + ".key");
    auto verifier =
        LoadRSAPSSVerifier(LoadPublicKeyPEM(Path(key + ".pub")), Hash::kSHA256, std::nullopt);
    ASSERT_TRUE(verifier.has_value());
    auto ok = VerifyFile(**verifier, theirs, Path("message"));
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_FALSE(VerifyFile(**verifier, FlipBit(theirs, 9), Path("message")).has_value());
    // A PKCS#1 v1.5 verifier refuses the PSS signature.
    auto pkcs1 = LoadRSAPKCS1v15Verifier(LoadPublicKeyPEM(Path(key + ".pub")), Hash::kSHA256);
    ASSERT_TRUE(pkcs1.has_value());
    // Key, hash and message are the ones the PSS verifier just accepted, so the refusal comes from
    // the padding alone.
    EXPECT_FALSE(VerifyFile(**pkcs1, theirs, Path("message")).has_value());
  }
}

}  // namespace
}  // namespace varnel::signature
