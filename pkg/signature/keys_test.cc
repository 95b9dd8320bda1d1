/*
 * Runs key references through the signer and verifier loaders and has openssl check or make
 * signatures, so that agreement does not rest on this library alone. The fixture prepares one
 * encrypted key pair and offers it as files, environment variables, HTTP downloads, a fake cluster
 * secret and fake CI variables, plus a plain key for the plug-in. Table tests then walk the
 * references, first for success and then for the error texts, which show which branch handled a
 * reference. PATH is changed once for the suite; the rest is set up again for each test.
 */
#include "pkg/signature/keys.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "pkg/blob/blob.h"
#include "pkg/signature/keypair.h"
#include "pkg/varnel/keys/key_file.h"
#include "testing/test_server.h"
#include "testing/test_files.h"

namespace varnel::signature {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace fs = std::filesystem;

// Tests run from their source folder; __FILE__ may be relative to the build.
const fs::path kPluginDir = fs::current_path() / ".." / ".." / "signing" / "pkg" / "signature" /
                            "kms" / "testdata";

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Stands in for the cluster and CI stores.
class FakeStores final : public KeyPairStores {
 public:
  Result<std::map<std::string, std::string>> GetKeyPairSecret(
      const Context&, std::string_view ref) const override {
    auto it = secrets.find(std::string(ref));
    if (it == secrets.end()) return Fail(Errorf("checking if secret exists: {} not found", ref));
    return it->second;
  }
  Result<std::string> GetSecret(const Context&, std::string_view store, std::string_view ref,
                                std::string_view name) const override {
    if (store != "gitlab") return Fail(Errorf("unknown key-pair store: \"{}\"", store));
    auto it = variables.find(std::string(ref) + "/" + std::string(name));
    if (it == variables.end()) return Fail(Errorf("variable {} not found", name));
    return it->second;
  }

  // An entry with no fields is a secret that exists but is empty, which the loaders treat
  // differently from a missing entry: the first falls through to other readings, the second is an
  // error.
  std::map<std::string, std::map<std::string, std::string>> secrets;
  std::map<std::string, std::string> variables;  // "<ref>/<name>"
};

class KeyRefTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (fs::canonical(kPluginDir).string() + ":" + path).c_str(), 1);
  }

  void SetUp() override {
    // The process id keeps test processes running side by side apart; tests within one process use
    // the same path in turn, since TearDown removes it.
    dir_ = fs::temp_directory_path() / ("keyref_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    auto pair = GenerateKeyPair([](bool) -> Result<SecretBytes> { return SecretBytes("pw"); });
    ASSERT_TRUE(pair.has_value()) << pair.error().message();
    enc_pem_ = pair->PrivateBytes;
    pub_pem_ = pair->PublicBytes;
    WriteFile(dir_ / "enc.key", enc_pem_);
    WriteFile(dir_ / "enc.pub", pub_pem_);
    // A plain key for the plug-in, which signs with openssl.
    ASSERT_EQ(Sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                 Path("plain.key")),
              0);
    ASSERT_EQ(Sh("openssl pkey -in " + Path("plain.key") + " -pubout -out " + Path("plain.pub")),
              0);

    stores_.secrets["k8s://ns/pair"] = {{"varnel.key", enc_pem_},
                                        {"varnel.password", "pw"},
                                        {"varnel.pub", pub_pem_}};
    stores_.secrets["k8s://ns/empty"] = {};
    stores_.variables["group/project/VARNEL_PRIVATE_KEY"] = enc_pem_;
    stores_.variables["group/project/VARNEL_PASSWORD"] = "pw";
    stores_.variables["group/project/VARNEL_PUBLIC_KEY"] = pub_pem_;
    // Present but empty: the lookup succeeds, and the verifier loader has to go on to its next
    // reading.
    stores_.variables["group/nopub/VARNEL_PUBLIC_KEY"] = "";

    // The handlers read the fixture's members through `this` when a request comes in, so the PEM
    // texts must be set before and stay unchanged while the server runs.
    server_.routes().Get("/enc.key", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(enc_pem_, "application/x-pem-file");
    });
    server_.routes().Get("/enc.pub", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(pub_pem_, "application/x-pem-file");
    });
    ASSERT_TRUE(server_.Start().has_value());
    // The variables hold the PEM text itself, not a path to it.
    setenv("KEYREF_TEST_KEY", enc_pem_.c_str(), 1);
    setenv("KEYREF_TEST_PUB", pub_pem_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("KEYREF_TEST_KEY");
    unsetenv("KEYREF_TEST_PUB");
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  PassFunc CountingPass() {
    return [this](bool confirm) -> Result<SecretBytes> {
      // Loading needs the password of an existing key, so the callback must not be told to have it
      // confirmed.
      EXPECT_FALSE(confirm);
      ++pass_calls_;
      return SecretBytes("pw");
    };
  }

  // Whether openssl accepts `sig` over SHA-256 of `message` with `pub_path`.
  bool OpensslVerifies(const std::string& pub_path, const std::string& message,
                       const std::string& sig) {
    WriteFile(dir_ / "msg", message);
    WriteFile(dir_ / "sig", sig);
    return Sh("openssl dgst -sha256 -verify " + pub_path + " -signature " + Path("sig") + " " +
              Path("msg") + " >/dev/null") == 0;
  }

  // A signature made by openssl over SHA-256 of `message`.
  std::string OpensslSign(const std::string& key_path, const std::string& message) {
    WriteFile(dir_ / "msg", message);
    // The result goes to "osig", apart from the "sig" file that OpensslVerifies writes.
    EXPECT_EQ(Sh("openssl dgst -sha256 -sign " + key_path + " -out " + Path("osig") + " " +
                 Path("msg")),
              0);
    return ReadFile(dir_ / "osig");
  }

  fs::path dir_;
  std::string enc_pem_;
  std::string pub_pem_;
  FakeStores stores_;
  TestServer server_;
  int pass_calls_ = 0;
};

TEST_F(KeyRefTest, SignerFromEveryKindOfReference) {
  struct Case {
    std::string name;
    std::string ref;
    std::string pub;  // the public key file to check signatures with
    int pass_calls;   // how often the password callback runs
  };
  // The callback runs once where the encrypted key is loaded as a file, variable or download. The
  // plug-in's plain key needs no password, and the two stores bring their own.
  const std::vector<Case> cases = {
      {"file", Path("enc.key"), Path("enc.pub"), 1},
      {"env", "env://KEYREF_TEST_KEY", Path("enc.pub"), 1},
      {"http", server_.url() + "/enc.key", Path("enc.pub"), 1},
      {"plug-in", "fixture://" + Path("plain.key"), Path("plain.pub"), 0},
      {"cluster secret", "k8s://ns/pair", Path("enc.pub"), 0},
      {"gitlab variables", "gitlab://group/project", Path("enc.pub"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pass_calls_ = 0;
    auto sv = SignerVerifierFromKeyRef(Context::Background(), c.ref, CountingPass(), std::nullopt,
                                       stores_);
    ASSERT_TRUE(sv.has_value()) << sv.error().message();
    EXPECT_EQ(pass_calls_, c.pass_calls);
    const std::string message = "payload for " + c.name;
    StringReader msg(message);
    auto sig = (*sv)->SignMessage(&msg, {});
    ASSERT_TRUE(sig.has_value()) << sig.error().message();
    EXPECT_TRUE(OpensslVerifies(c.pub, message, *sig));

    auto pem = PublicKeyPem(**sv);
    ASSERT_TRUE(pem.has_value());
    // For the plug-in row this compares the key the plug-in reports with the one openssl derived
    // from the same private key.
    EXPECT_EQ(*pem, ReadFile(c.pub));

    // As the signing key pair of a bundle: openssl checks the signature
    // over the digest SignData reports.
    auto kp = NewSignerVerifierKeypair(*sv);
    ASSERT_TRUE(kp.has_value()) << kp.error().message();
    auto signed_data = kp->SignData(Context::Background(), message);
    ASSERT_TRUE(signed_data.has_value()) << signed_data.error().message();
    WriteFile(dir_ / "digest", signed_data->second);
    WriteFile(dir_ / "sig", signed_data->first);
    // pkeyutl takes its input as a finished digest and does not hash it, so it is given the digest
    // file and not the message.
    EXPECT_EQ(Sh("openssl pkeyutl -verify -pubin -inkey " + c.pub + " -in " + Path("digest") +
                 " -sigfile " + Path("sig") + " >/dev/null"),
              0);
  }
}

TEST_F(KeyRefTest, SignerErrors) {
  auto cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  struct Case {
    std::string name;
    std::string ref;
    std::string want;  // the error's text, or its beginning when it ends in "*"
    Context ctx = Context::Background();
  };
  // The texts show where a reference ended. "loading URL:" comes from the file loader, after no
  // store or plug-in took the reference, while "kms get:" means that a plug-in error other than
  // provider-not-found stopped the search. The two PKCS#11 rows separate a URI that parses but
  // whose key cannot be opened from one refused while parsing.
  const std::vector<Case> cases = {
      {"empty cluster secret falls through to the file rules", "k8s://ns/empty",
       "loading URL: unrecognized scheme: k8s://"},
      {"missing cluster secret", "k8s://ns/none", "checking if secret exists: k8s://ns/none not found"},
      {"unknown plug-in is read as a URL", "acme://keys/k1",
       "loading URL: unrecognized scheme: acme://"},
      {"gitlab without scheme", "gitlab", "could not parse scheme, use <scheme>://<ref> format"},
      {"unknown CI store", "gitlabx://group/project", "unknown key-pair store: \"gitlabx\""},
      {"pkcs11", "pkcs11:token=t;object=k?module-path=/m.so&pin-value=1234",
       "opening pkcs11 token key: unimplemented"},
      {"bad pkcs11", "pkcs11:object=k?module-path=/m.so&pin-value=1234",
       "parsing pkcs11 uri: invalid uri: one of token and slot-id must be set"},
      {"ended context", "fixture://" + Path("plain.key"), "kms get: context canceled", cancelled},
      {"missing file", Path("missing.key"), "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sv = SignerVerifierFromKeyRef(c.ctx, c.ref, CountingPass(), std::nullopt, stores_);
    ASSERT_FALSE(sv.has_value());
    // "*" alone leaves an empty beginning, which every message has, so the missing-file row asks
    // only for a failure.
    if (c.want.ends_with("*")) {
      EXPECT_TRUE(sv.error().message().starts_with(c.want.substr(0, c.want.size() - 1)))
          << sv.error().message();
    } else {
      EXPECT_EQ(sv.error().message(), c.want);
    }
    // 1234 is the PIN in the PKCS#11 rows; it must not reach an error text, which may be shown or
    // logged.
    EXPECT_EQ(sv.error().message().find("1234"), std::string::npos);
  }

  // A wrong password fails, and its text is not echoed.
  auto wrong = SignerVerifierFromKeyRef(
      Context::Background(), Path("enc.key"),
      [](bool) -> Result<SecretBytes> { return SecretBytes("not-the-password"); }, std::nullopt,
      stores_);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message().find("not-the-password"), std::string::npos);
}

TEST_F(KeyRefTest, VerifierFromEveryKindOfReference) {
  struct Case {
    std::string name;
    std::string ref;
    bool plain;  // the plug-in's key rather than the encrypted pair
  };
  const std::vector<Case> cases = {
      {"file", Path("enc.pub"), false},
      {"env", "env://KEYREF_TEST_PUB", false},
      {"http", server_.url() + "/enc.pub", false},
      {"plug-in", "fixture://" + Path("plain.key"), true},
      {"cluster secret", "k8s://ns/pair", false},
      {"gitlab variables", "gitlab://group/project", false},
  };
  // Signatures by openssl with the private halves.
  ASSERT_EQ(Sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
               Path("other.key")),
            0);
  // The default stores are enough here, since a plain file path reaches none of them.
  auto enc_signer =
      SignerVerifierFromKeyRef(Context::Background(), Path("enc.key"), CountingPass());
  ASSERT_TRUE(enc_signer.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = PublicKeyFromKeyRefWithHashAlgo(Context::Background(), c.ref, Hash::kSHA256, stores_);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    const std::string message = "verify me";
    std::string sig;
    // The signature must come from the private half that matches the row's key: openssl signs with
    // the plain key, the loaded signer with the encrypted one.
    if (c.plain) {
      sig = OpensslSign(Path("plain.key"), message);
    } else {
      StringReader m(message);
      sig = *(*enc_signer)->SignMessage(&m, {});
    }
    StringReader s(sig);
    StringReader m(message);
    EXPECT_TRUE((*v)->VerifySignature(&s, &m, {}).has_value());
    // A well-formed signature over the same message by an unrelated key. Only the key differs, so
    // accepting it would mean the verifier does not depend on its key.
    std::string forged = OpensslSign(Path("other.key"), message);
    // The first check has read its readers to the end, so the second one needs new ones over the
    // same texts.
    StringReader fs_(forged);
    StringReader m2(message);
    EXPECT_FALSE((*v)->VerifySignature(&fs_, &m2, {}).has_value());
  }
}

TEST_F(KeyRefTest, VerifierErrors) {
  struct Case {
    std::string ref;
    std::string want;
  };
  // The empty CI variable moves on to the loaders, and the private key file is read but refused by
  // its PEM type. The "pem to public key:" prefix shows that VerifierForKeyRef did the parsing, as
  // LoadPublicKeyRaw adds none.
  const std::vector<Case> cases = {
      {"gitlab://group/nopub", "loading URL: unrecognized scheme: gitlab://"},
      {"pkcs11:object=k?module-path=/m.so",
       "parsing pkcs11 uri): invalid uri: one of token and slot-id must be set"},
      {"pkcs11:token=t;object=k?module-path=/m.so", "opening pkcs11 token key: unimplemented"},
      {Path("enc.key"),
       "pem to public key: unknown Public key PEM file type: ENCRYPTED BRAMWICK PRIVATE KEY. Are "
       "you passing the correct public key?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto v = PublicKeyFromKeyRefWithHashAlgo(Context::Background(), c.ref, Hash::kSHA256, stores_);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.want);
  }
}

TEST_F(KeyRefTest, LoadPublicKeyRawHonoursTheHash) {
  WriteFile(dir_ / "msg", "m");
  // The key is on P-256, which is commonly paired with SHA-256, so signing with SHA-384 shows that
  // the verifier takes its hash from the argument and not from the curve.
  ASSERT_EQ(Sh("openssl dgst -sha384 -sign " + Path("plain.key") + " -out " + Path("sig384") +
               " " + Path("msg")),
            0);
  const std::string sig = ReadFile(dir_ / "sig384");
  const std::string pub = ReadFile(dir_ / "plain.pub");
  // Key, message and signature stay the same in both rounds, so the hash alone decides the
  // outcome.
  for (auto [hash, ok] : {std::pair{Hash::kSHA384, true}, std::pair{Hash::kSHA256, false}}) {
    auto v = LoadPublicKeyRaw(pub, hash);
    ASSERT_TRUE(v.has_value());
    StringReader s(sig);
    StringReader m("m");
    EXPECT_EQ((*v)->VerifySignature(&s, &m, {}).has_value(), ok) << HashName(hash);
  }
  // Text that is not PEM gives an error at loading, not a verifier that fails later.
  EXPECT_FALSE(LoadPublicKeyRaw("not pem", Hash::kSHA256).has_value());
}

}  // namespace
}  // namespace varnel::signature
