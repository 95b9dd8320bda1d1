// Behaviour of the key-family records that the interop test does not reach:
// signature encodings, the generic Sign call, loader checks and errors.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include <thread>

#include "signing/pkg/signature/ecdsa.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/ed25519ph.h"
#include "signing/pkg/signature/rsa_pkcs1v15.h"
#include "signing/pkg/signature/rsa_pss.h"
#include "testing/failing_reader.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/tool.h"

namespace varnel::signature {
namespace {

// Generating keys is slow, so the suite makes one set of key files and the tests share it. Each
// test loads its own key objects through Key, and must not overwrite the files p256, p521, rsa or
// ed.
class FamilyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist before the first File call, which dereferences dir_. A failed
    // ASSERT below leaves this function early, and the keys after it are then not generated.
    dir_ = new TempDir();
    ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", File("p256")));
    ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-521", File("p521")));
    ASSERT_TRUE(GenerateKey("-algorithm RSA -pkeyopt rsa_keygen_bits:2048", File("rsa")));
    ASSERT_TRUE(GenerateKey("-algorithm ED25519", File("ed")));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string File(const std::string& n) { return dir_->File(n); }
  static PrivateKey Key(const std::string& n) { return LoadPrivateKeyPEM(File(n)); }

  static TempDir* dir_;
};
TempDir* FamilyTest::dir_ = nullptr;

// Wraps both strings in new readers, because a stream is used up by one verification. Tests that
// need a null or failing stream call VerifySignature directly instead.
Status Verify(const Verifier& v, const std::string& sig, const std::string& msg,
              const VerifyOptions& opts = {}) {
  StringReader s(sig), m(msg);
  return v.VerifySignature(&s, &m, opts);
}

std::string Sign(const Signer& s, const std::string& msg, const SignOptions& opts = {}) {
  StringReader m(msg);
  auto sig = s.SignMessage(&m, opts);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful result. The empty string returned on failure lets the calling test carry on.
  EXPECT_TRUE(sig.has_value()) << sig.error().message();
  return sig ? *sig : std::string();
}

// Turns a DER signature into the fixed-width form, r followed by s, each padded on the left to
// `half` bytes. For P-256 half is 32, so r fills bytes 0 to 31 and s bytes 32 to 63. Without the
// padding, a value with a leading zero byte would come out short and shift everything after it.
std::string DerToP1363(const std::string& der, size_t half) {
  // d2i_ECDSA_SIG moves the pointer it is given past the parsed bytes, so it gets a local copy.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  std::string out(2 * half, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(out.data()), half);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(out.data()) + half,
               half);
  return out;
}

TEST_F(FamilyTest, ECDSASignatureEncodings) {
  // Half is the curve order's size in whole bytes: 256 bits take 32, and 521 bits take 66, as 65
  // bytes hold only 520. The fixed-width signatures are therefore 64 and 132 bytes long.
  for (auto [key, half] : {std::pair{"p256", 32}, std::pair{"p521", 66}}) {
    SCOPED_TRACE(key);
    auto sv = LoadECDSASignerVerifier(Key(key), Hash::kSHA256);
    ASSERT_TRUE(sv.has_value());
    std::string der = Sign(**sv, "hello");
    std::string p1363 = DerToP1363(der, half);
    EXPECT_TRUE(Verify(**sv, der, "hello").has_value());
    auto ok = Verify(**sv, p1363, "hello");
    EXPECT_TRUE(ok.has_value()) << ok.error().message();

    // Dropping one byte leaves 63 or 131, an odd length that cannot be split into r and s. The
    // 134-byte row is even but longer than the 132 bytes of P-521. The wrong-value row has exactly
    // the curve's length, so it passes the length check and fails in the verification itself,
    // hence its different message.
    struct {
      const char* name;
      std::string sig;
      std::string error;
    } bad[] = {
        {"P1363 odd length", p1363.substr(1), "ecdsa: Invalid IEEE_P1363 encoded bytes"},
        {"P1363 empty", "", "ecdsa: Invalid IEEE_P1363 encoded bytes"},
        {"P1363 134 bytes", std::string(134, '\x01'), "ecdsa: Invalid IEEE_P1363 encoded bytes"},
        {"P1363 wrong value", std::string(2 * half, '\x01'),
         "invalid signature when validating IEEE_P1363 encoded signature"},
        {"DER with trailing bytes", der + std::string("\x00\x00", 2),
         "invalid signature when validating ASN.1 encoded signature"},
        {"DER of another message", Sign(**sv, "other"),
         "invalid signature when validating ASN.1 encoded signature"},
    };
    for (const auto& c : bad) {
      SCOPED_TRACE(c.name);
      auto st = Verify(**sv, c.sig, "hello");
      ASSERT_FALSE(st.has_value());
      // Comparing the whole message also shows which encoding the verifier took the bytes for,
      // since the two forms report different errors.
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

// Runs the same three bad inputs through each family and expects identical messages, so that
// callers can treat the verifiers alike.
TEST_F(FamilyTest, VerifyErrors) {
  auto ecdsa = LoadECDSASignerVerifier(Key("p256"), Hash::kSHA256);
  auto rsa = LoadRSAPKCS1v15SignerVerifier(Key("rsa"), Hash::kSHA256);
  auto pss = LoadRSAPSSSignerVerifier(Key("rsa"), Hash::kSHA256, std::nullopt);
  auto ed = LoadED25519SignerVerifier(Key("ed"));
  auto edph = LoadED25519phSignerVerifier(Key("ed"));
  ASSERT_TRUE(ecdsa && rsa && pss && ed && edph);
  // Holds plain pointers into the results above, which must stay alive until the loop ends.
  const std::pair<const char*, const Verifier*> verifiers[] = {
      {"ecdsa", ecdsa->get()}, {"rsa", rsa->get()}, {"pss", pss->get()},
      {"ed25519", ed->get()},  {"ed25519ph", edph->get()},
  };
  for (const auto& [name, v] : verifiers) {
    SCOPED_TRACE(name);
    StringReader msg("hello");
    auto nil_sig = v->VerifySignature(nullptr, &msg);
    ASSERT_FALSE(nil_sig.has_value());
    EXPECT_EQ(nil_sig.error().message(), "nil signature passed to VerifySignature");

    FailingReader failing;
    // A second message reader is needed because the call before may already have consumed the
    // first one, even though it failed.
    StringReader msg2("hello");
    auto read_err = v->VerifySignature(&failing, &msg2);
    ASSERT_FALSE(read_err.has_value());
    EXPECT_EQ(read_err.error().message(), "reading signature: disk on fire");

    // The signature here is present but meaningless; the missing message has to be reported before
    // its content matters.
    StringReader sig("x");
    auto no_msg = v->VerifySignature(&sig, nullptr);
    ASSERT_FALSE(no_msg.has_value());
    EXPECT_EQ(no_msg.error().message(), "message cannot be nil");
  }
  // The constructor accepts an empty key, unlike the loaders, so the missing key only shows up
  // when verifying.
  ECDSAVerifier keyless(PublicKey(), Hash::kSHA256);
  StringReader s("x"), m("y");
  auto st = keyless.VerifySignature(&s, &m);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "no public key set for ECDSAVerifier");
}

TEST_F(FamilyTest, GenericSignCall) {
  auto ecdsa = LoadECDSASignerVerifier(Key("p256"), Hash::kSHA256);
  auto rsa = LoadRSAPKCS1v15SignerVerifier(Key("rsa"), Hash::kSHA256);
  auto ed = LoadED25519SignerVerifier(Key("ed"));
  ASSERT_TRUE(ecdsa && rsa && ed);

  // An empty or absent digest counts as none, and no message is passed.
  std::string empty;
  // Covers both ways of passing no digest, an empty string and a null pointer, which
  // SignDigestThroughMessage turns into the same empty WithDigest option.
  for (const CryptoSigner* s : {static_cast<const CryptoSigner*>(ecdsa->get()),
                                static_cast<const CryptoSigner*>(rsa->get())}) {
    for (const std::string* d : std::initializer_list<const std::string*>{&empty, nullptr}) {
      auto sig = s->Sign(nullptr, d, nullptr);
      ASSERT_FALSE(sig.has_value());
      EXPECT_EQ(sig.error().message(), "message cannot be nil");
    }
  }
  // The hash named by the signer options is the hash used.
  std::string d384(48, '\x07');
  // Both records were loaded with SHA-256, while the 48-byte digest fits SHA-384 only. Signing can
  // succeed only if the option replaces the record's default.
  SignerOpts sha384(Hash::kSHA384);
  for (const auto* sv : {static_cast<const SignerVerifier*>(ecdsa->get()),
                         static_cast<const SignerVerifier*>(rsa->get())}) {
    // SignerVerifier does not offer the generic Sign call itself, so the dynamic_cast crosses over
    // to the CryptoSigner side of the same object.
    auto sig = dynamic_cast<const CryptoSigner*>(sv)->Sign(nullptr, &d384, &sha384);
    ASSERT_TRUE(sig.has_value()) << sig.error().message();
    StringReader s(*sig);
    // There is no message to hash, so the verifier must be given both the digest and the hash that
    // signing used.
    EXPECT_TRUE(sv->VerifySignature(&s, nullptr, {WithDigest(d384), WithCryptoSignerOpts(sha384)})
                    .has_value());
  }
  // Ed25519 takes the whole message, never a digest, and ignores options.
  auto nil = (*ed)->Sign(nullptr, nullptr, nullptr);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(nil.error().message(), "message must not be nil");
  std::string msg = "a message";
  auto generic = (*ed)->Sign(nullptr, &msg, &sha384);
  ASSERT_TRUE(generic.has_value());
  // Byte equality is a fair check here because Ed25519 signatures are deterministic: the same key
  // and message give the same 64 bytes.
  EXPECT_EQ(*generic, Sign(**ed, msg));
  // A digest option is ignored: the message is signed.
  EXPECT_EQ(Sign(**ed, msg, {WithDigest(std::string(64, 'd'))}), *generic);
  EXPECT_TRUE(Verify(**ed, *generic, msg, {WithDigest(std::string(64, 'd'))}).has_value());
  EXPECT_TRUE((*ed)->Public().Equal(Key("ed").Public()));
}

// A counter stream: the same seed gives the same bytes.
class CountingReader : public Reader {
 public:
  explicit CountingReader(unsigned char seed) : next_(seed) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    // The position carries over between reads, so seed 1 gives 1, 2, 3 and so on however the reads
    // are split. After 255 the unsigned counter wraps to 0.
    for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>(next_++);
    return size;
  }

 private:
  unsigned char next_;
};

// A caller's random source makes ECDSA and RSA-PSS signatures repeatable,
// and they stay valid for the backend's own verification.
TEST_F(FamilyTest, CallerRandomSource) {
  auto p256 = LoadECDSASignerVerifier(Key("p256"), Hash::kSHA256);
  auto p521 = LoadECDSASignerVerifier(Key("p521"), Hash::kSHA512);
  auto pss = LoadRSAPSSSignerVerifier(Key("rsa"), Hash::kSHA256, std::nullopt);
  // Adds a second RSA-PSS record whose salt is as long as the digest, 48 bytes for SHA-384, next
  // to the one that uses the default salt setting.
  PSSOptions hash_salt;
  hash_salt.salt_length = PSSOptions::kSaltLengthEqualsHash;
  auto pss_digest_salt = LoadRSAPSSSignerVerifier(Key("rsa"), Hash::kSHA384, hash_salt);
  auto pkcs1 = LoadRSAPKCS1v15SignerVerifier(Key("rsa"), Hash::kSHA256);
  ASSERT_TRUE(p256 && p521 && pss && pss_digest_salt && pkcs1);
  const std::string msg = "repeatable";
  for (const SignerVerifier* sv :
       {static_cast<const SignerVerifier*>(p256->get()),
        static_cast<const SignerVerifier*>(p521->get()),
        static_cast<const SignerVerifier*>(pss->get()),
        static_cast<const SignerVerifier*>(pss_digest_salt->get()),
        static_cast<const SignerVerifier*>(pkcs1->get())}) {
    // Each call gets a new reader, since a shared one would continue from where the last signature
    // stopped and a would no longer equal b.
    std::string a = Sign(*sv, msg, {WithRand(std::make_shared<CountingReader>(1))});
    std::string b = Sign(*sv, msg, {WithRand(std::make_shared<CountingReader>(1))});
    std::string c = Sign(*sv, msg, {WithRand(std::make_shared<CountingReader>(2))});
    EXPECT_EQ(a, b);
    EXPECT_TRUE(Verify(*sv, a, msg).has_value());
    EXPECT_TRUE(Verify(*sv, c, msg).has_value());
    // The generic call hands its source on as well.
    std::string d = Sign(*sv, "other", {WithRand(std::make_shared<CountingReader>(1))});
    EXPECT_NE(a, d);  // same source, other digest: another nonce or digest
    EXPECT_TRUE(Verify(*sv, d, "other").has_value());
    // PKCS #1 v1.5 padding uses no randomness, so that record gives the same signature for seeds 1
    // and 2 and is left out of the checks for difference.
    if (sv != pkcs1->get()) {
      EXPECT_NE(a, c);
      // Without a source of its own the backend draws fresh randomness.
      EXPECT_NE(Sign(*sv, msg), Sign(*sv, msg));
    }
  }
  auto* crypto = dynamic_cast<const CryptoSigner*>(p256->get());
  std::string digest(32, '\x05');
  // Two readers with one seed stand at the same position, so the raw pointers passed to the
  // generic call must lead to equal signatures.
  CountingReader r1(9), r2(9);
  auto g1 = crypto->Sign(&r1, &digest, nullptr);
  auto g2 = crypto->Sign(&r2, &digest, nullptr);
  ASSERT_TRUE(g1 && g2);
  EXPECT_EQ(*g1, *g2);

  // A source that fails fails the signature.
  StringReader m(msg);
  // The reader's own error text has to survive behind the signing prefix; falling back to the
  // system source would make this call succeed.
  auto failed = (*p256)->SignMessage(&m, {WithRand(std::make_shared<FailingReader>())});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "signing: reading the random source: disk on fire");
}

// The SHA-1 signature comes from the openssl command line, because the library's own signer
// refuses that hash.
TEST_F(FamilyTest, RSAVerifiesSHA1OnlyWhenTheCallNamesIt) {
  // The files m and sha1.sig go into the directory that also holds the shared keys, so their names
  // must differ from the key names.
  testfiles::WriteFile(File("m"), "hello");
  ASSERT_TRUE(RunTool("openssl",
                      {"dgst", "-sha1", "-sign", File("rsa"), "-out", File("sha1.sig"), File("m")})
                  .ok);
  std::string sig = testfiles::ReadFile(File("sha1.sig"));
  auto v = LoadRSAPKCS1v15Verifier(Key("rsa").Public(), Hash::kSHA256);
  ASSERT_TRUE(v.has_value());
  // The record's default is SHA-256, and PKCS #1 v1.5 signs the hash identifier along with the
  // digest, so a SHA-1 signature cannot match.
  EXPECT_FALSE(Verify(**v, sig, "hello").has_value());
  auto ok = Verify(**v, sig, "hello", {WithCryptoSignerOpts(Hash::kSHA1)});
  EXPECT_TRUE(ok.has_value()) << ok.error().message();

  // SHA-1 is accepted as an option of a single verification but not as a record's default, so the
  // loader turns it down.
  auto sha1_default = LoadRSAPKCS1v15Verifier(Key("rsa").Public(), Hash::kSHA1);
  ASSERT_FALSE(sha1_default.has_value());
  EXPECT_EQ(sha1_default.error().message(), "invalid hash function specified");
  // Signing with SHA-1 is refused by the signing list.
  auto signer = LoadRSAPKCS1v15Signer(Key("rsa"), Hash::kSHA256);
  StringReader m("hello");
  auto refused = (*signer)->SignMessage(&m, {WithCryptoSignerOpts(Hash::kSHA1)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "unsupported hash algorithm: \"SHA-1\" not in [SHA-256 SHA-384 SHA-512]");
}

TEST_F(FamilyTest, LoaderChecks) {
  PrivateKey ec = Key("p256"), rsa = Key("rsa"), ed = Key("ed");
  // Reduces any loader's result to a string, "ok" or the error message, so that loaders with
  // different return types fit in one table.
  auto err = [](const auto& r) { return r.has_value() ? std::string("ok") : r.error().message(); };
  // The rows run while the table is being built, and only their strings are kept. SHA-224
  // separates the families: the ECDSA loader takes it and the RSA one refuses it. An Ed25519
  // private key is 64 bytes, the seed and then the public half, so 63 bytes fail on size, while 64
  // equal bytes pass that check and fail because the second half does not belong to the seed.
  struct {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"ecdsa no key", err(LoadECDSASigner(PrivateKey(), Hash::kSHA256)),
       "invalid ECDSA private key specified"},
      {"ecdsa rsa key", err(LoadECDSAVerifier(rsa.Public(), Hash::kSHA256)),
       "invalid ECDSA public key specified"},
      {"ecdsa SHA-1", err(LoadECDSASigner(ec, Hash::kSHA1)), "invalid hash function specified"},
      {"ecdsa verifier SHA-1", err(LoadECDSAVerifier(ec.Public(), Hash::kSHA1)),
       "invalid hash function specified"},
      {"ecdsa SHA-224", err(LoadECDSASigner(ec, Hash::kSHA224)), "ok"},
      {"rsa no key", err(LoadRSAPKCS1v15Signer(PrivateKey(), Hash::kSHA256)),
       "invalid RSA private key specified"},
      {"rsa ec key", err(LoadRSAPKCS1v15Verifier(ec.Public(), Hash::kSHA256)),
       "invalid RSA public key specified"},
      {"rsa SHA-224", err(LoadRSAPKCS1v15Signer(rsa, Hash::kSHA224)),
       "invalid hash function specified"},
      {"pss no key", err(LoadRSAPSSVerifier(PublicKey(), Hash::kSHA256, std::nullopt)),
       "invalid RSA public key specified"},
      {"pss SHA-1", err(LoadRSAPSSSigner(rsa, Hash::kSHA1, std::nullopt)),
       "invalid hash function specified"},
      {"combined wraps signer", err(LoadRSAPSSSignerVerifier(rsa, Hash::kSHA1, std::nullopt)),
       "initializing signer: invalid hash function specified"},
      {"ed25519 no key", err(LoadED25519Signer(PrivateKey())),
       "invalid ED25519 private key specified"},
      {"ed25519 verifier no key", err(LoadED25519Verifier(PublicKey())),
       "invalid ED25519 public key specified"},
      {"ed25519ph verifier ec key", err(LoadED25519phVerifier(ec.Public())),
       "invalid ED25519 public key specified"},
      {"ed25519ph no key", err(LoadED25519phSigner(PrivateKey())),
       "invalid ED25519 private key specified"},
      {"ed25519 63 bytes",
       err(LoadED25519SignerVerifier(PrivateKey::Ed25519FromBytes(std::string(63, 'k')))),
       "initializing signer: invalid size for ED25519 key"},
      {"ed25519 public half not of the seed",
       err(LoadED25519Signer(PrivateKey::Ed25519FromBytes(std::string(64, 'k')))),
       "invalid ED25519 private key specified"},
      {"ed25519ph ok", err(LoadED25519phSignerVerifier(ed)), "ok"},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(c.got, c.want) << c.name;
  }
  auto wrapped = LoadED25519SignerVerifier(PrivateKey::Ed25519FromBytes(std::string(63, 'k')));
  ASSERT_FALSE(wrapped.has_value());
  // The combined loader adds its prefix by wrapping, so the signer's own error must still be
  // there, unprefixed, as the single cause.
  ASSERT_EQ(wrapped.error().causes().size(), 1u);
  EXPECT_EQ(wrapped.error().causes()[0].message(), "invalid size for ED25519 key");
}

// One record signs and verifies from many threads at once.
TEST_F(FamilyTest, RecordsAreSharedBetweenThreads) {
  std::vector<std::shared_ptr<SignerVerifier>> records;
  records.push_back(*LoadECDSASignerVerifier(Key("p256"), Hash::kSHA256));
  records.push_back(*LoadRSAPKCS1v15SignerVerifier(Key("rsa"), Hash::kSHA256));
  records.push_back(*LoadRSAPSSSignerVerifier(Key("rsa"), Hash::kSHA256, std::nullopt));
  records.push_back(*LoadED25519SignerVerifier(Key("ed")));
  records.push_back(*LoadED25519phSignerVerifier(Key("ed")));
  // Worker threads only count failures, and the one expectation runs after they have finished. The
  // counter is atomic because all eight may raise it at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads
    // run. The other captures are references, which hold because the threads are joined before
    // those variables go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Eight threads with 20 rounds over five records make 800 signatures, each with a message
        // that names its thread and round, so results mixed up between threads would fail to
        // verify.
        for (const auto& r : records) {
          std::string msg = "message " + std::to_string(t) + "/" + std::to_string(i);
          StringReader m(msg);
          auto sig = r->SignMessage(&m);
          // Without a signature there is nothing to verify, so the failure is counted once and the
          // next record is tried.
          if (!sig) {
            ++failures;
            continue;
          }
          // Signing has consumed the first message reader, so verifying needs another over the
          // same text.
          StringReader s(*sig), m2(msg);
          if (!r->VerifySignature(&s, &m2)) ++failures;
        }
      }
    });
  }
  // The vector may not be destroyed while a thread is still joinable, as that would end the
  // process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace varnel::signature
