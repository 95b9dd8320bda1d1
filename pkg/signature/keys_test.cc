#include "pkg/signature/keys.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "pkg/blob/blob.h"
#include "pkg/signature/keypair.h"
#include "pkg/varnel/keys/key_file.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/test_server.h"
#include "testing/tool.h"

namespace varnel::signature {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace fs = std::filesystem;

// The KMS plug-in fixture (tests run from their source folder).
const fs::path kPluginDir = fs::absolute("../../signing/pkg/signature/kms/testdata");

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

  std::map<std::string, std::map<std::string, std::string>> secrets;
  std::map<std::string, std::string> variables;  // "<ref>/<name>"
};

class KeyRefTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* path = std::getenv("PATH");
    path_ = new ScopedEnv("PATH", fs::canonical(kPluginDir).string() + ":" + (path ? path : ""));
  }
  static void TearDownTestSuite() {
    delete path_;
    path_ = nullptr;
  }

  void SetUp() override {
    auto pair = GenerateKeyPair([](bool) -> Result<SecretBytes> { return SecretBytes("pw"); });
    ASSERT_TRUE(pair.has_value()) << pair.error().message();
    enc_pem_ = pair->PrivateBytes;
    pub_pem_ = pair->PublicBytes;
    WriteFile(Path("enc.key"), enc_pem_);
    WriteFile(Path("enc.pub"), pub_pem_);
    // A plain key for the plug-in, which signs with openssl.
    ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", Path("plain.key")));
    ASSERT_TRUE(WritePublicKeyPEM(Path("plain.key"), Path("plain.pub")));

    stores_.secrets["k8s://ns/pair"] = {{"varnel.key", enc_pem_},
                                        {"varnel.password", "pw"},
                                        {"varnel.pub", pub_pem_}};
    stores_.secrets["k8s://ns/empty"] = {};
    stores_.variables["group/project/VARNEL_PRIVATE_KEY"] = enc_pem_;
    stores_.variables["group/project/VARNEL_PASSWORD"] = "pw";
    stores_.variables["group/project/VARNEL_PUBLIC_KEY"] = pub_pem_;
    stores_.variables["group/nopub/VARNEL_PUBLIC_KEY"] = "";

    server_.routes().Get("/enc.key", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(enc_pem_, "application/x-pem-file");
    });
    server_.routes().Get("/enc.pub", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(pub_pem_, "application/x-pem-file");
    });
    ASSERT_TRUE(server_.Start().has_value());
    env_key_.emplace("KEYREF_TEST_KEY", enc_pem_);
    env_pub_.emplace("KEYREF_TEST_PUB", pub_pem_);
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  PassFunc CountingPass() {
    return [this](bool confirm) -> Result<SecretBytes> {
      EXPECT_FALSE(confirm);
      ++pass_calls_;
      return SecretBytes("pw");
    };
  }

  // Whether openssl accepts `sig` over SHA-256 of `message` with `pub_path`.
  bool OpensslVerifies(const std::string& pub_path, const std::string& message,
                       const std::string& sig) {
    WriteFile(Path("msg"), message);
    WriteFile(Path("sig"), sig);
    return RunTool("openssl",
                   {"dgst", "-sha256", "-verify", pub_path, "-signature", Path("sig"), Path("msg")})
        .ok;
  }

  // A signature made by openssl over SHA-256 of `message`.
  std::string OpensslSign(const std::string& key_path, const std::string& message) {
    WriteFile(Path("msg"), message);
    EXPECT_EQ(RunTool("openssl",
                      {"dgst", "-sha256", "-sign", key_path, "-out", Path("osig"), Path("msg")})
                  .exit_code,
              0);
    return ReadFile(Path("osig"));
  }

  static ScopedEnv* path_;
  TempDir dir_;
  std::optional<ScopedEnv> env_key_;
  std::optional<ScopedEnv> env_pub_;
  std::string enc_pem_;
  std::string pub_pem_;
  FakeStores stores_;
  TestServer server_;
  int pass_calls_ = 0;
};
ScopedEnv* KeyRefTest::path_ = nullptr;

TEST_F(KeyRefTest, SignerFromEveryKindOfReference) {
  struct Case {
    std::string name;
    std::string ref;
    std::string pub;  // the public key file to check signatures with
    int pass_calls;   // how often the password callback runs
  };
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
    EXPECT_EQ(*pem, ReadFile(c.pub));

    // As the signing key pair of a bundle: openssl checks the signature
    // over the digest SignData reports.
    auto kp = NewSignerVerifierKeypair(*sv);
    ASSERT_TRUE(kp.has_value()) << kp.error().message();
    auto signed_data = kp->SignData(Context::Background(), message);
    ASSERT_TRUE(signed_data.has_value()) << signed_data.error().message();
    WriteFile(Path("digest"), signed_data->second);
    WriteFile(Path("sig"), signed_data->first);
    EXPECT_EQ(RunTool("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", c.pub, "-in",
                                  Path("digest"), "-sigfile", Path("sig")})
                  .exit_code,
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
    if (c.want.ends_with("*")) {
      EXPECT_TRUE(sv.error().message().starts_with(c.want.substr(0, c.want.size() - 1)))
          << sv.error().message();
    } else {
      EXPECT_EQ(sv.error().message(), c.want);
    }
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
  ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", Path("other.key")));
  auto enc_signer =
      SignerVerifierFromKeyRef(Context::Background(), Path("enc.key"), CountingPass());
  ASSERT_TRUE(enc_signer.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = PublicKeyFromKeyRefWithHashAlgo(Context::Background(), c.ref, Hash::kSHA256, stores_);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    const std::string message = "verify me";
    std::string sig;
    if (c.plain) {
      sig = OpensslSign(Path("plain.key"), message);
    } else {
      StringReader m(message);
      sig = *(*enc_signer)->SignMessage(&m, {});
    }
    StringReader s(sig);
    StringReader m(message);
    EXPECT_TRUE((*v)->VerifySignature(&s, &m, {}).has_value());
    std::string forged = OpensslSign(Path("other.key"), message);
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
  WriteFile(Path("msg"), "m");
  ASSERT_EQ(RunTool("openssl", {"dgst", "-sha384", "-sign", Path("plain.key"), "-out",
                                Path("sig384"), Path("msg")})
                .exit_code,
            0);
  const std::string sig = ReadFile(Path("sig384"));
  const std::string pub = ReadFile(Path("plain.pub"));
  for (auto [hash, ok] : {std::pair{Hash::kSHA384, true}, std::pair{Hash::kSHA256, false}}) {
    auto v = LoadPublicKeyRaw(pub, hash);
    ASSERT_TRUE(v.has_value());
    StringReader s(sig);
    StringReader m("m");
    EXPECT_EQ((*v)->VerifySignature(&s, &m, {}).has_value(), ok) << HashName(hash);
  }
  EXPECT_FALSE(LoadPublicKeyRaw("not pem", Hash::kSHA256).has_value());
}

}  // namespace
}  // namespace varnel::signature
