/*
 * Tests signing and verifying of DSSE envelopes against a separate Python script, so that an error
 * shared by our own signer and verifier would still show. The fixture makes two key pairs with
 * openssl and loads one of them as the signer under test. Envelopes then pass in both directions
 * between the library and the script, and altered ones must fail. The last tests need no keys and
 * check the encoding, the JSON form and the verifier's constructor.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/dsse/envelope_verifier.h"
#include "signing/pkg/signature/dsse/verifier_adapter.h"
#include "signing/pkg/signature/dsse/wrap.h"
#include "testing/test_files.h"

namespace varnel::dsse {
namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

namespace fs = std::filesystem;

// Tests run from their source folder; __FILE__ may be relative to the build.
const fs::path kTool = fs::current_path() / "testdata" / "dsse_tool.py";
constexpr const char* kType = "application/vnd.in-toto+json";

// Gives the raw status of std::system; the tests rely only on zero meaning that the command ran
// and succeeded.
int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

class DsseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // reuse the path, which TearDown empties in between.
    dir_ = fs::temp_directory_path() / ("dsse_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* name : {"ours", "other"}) {
      ASSERT_EQ(Sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                   Path(std::string(name) + ".pem") + " 2>/dev/null"),
                0);
    }
    ASSERT_EQ(Sh("openssl pkey -in " + Path("ours.pem") + " -pubout -out " + Path("ours.pub")), 0);
    sv_ = LoadSigner(Path("ours.pem"));
    ASSERT_NE(sv_, nullptr);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Returns null when the file cannot be opened or the key is not accepted, which SetUp turns into
  // a test failure. The key is handed to Adopt and so is not freed here.
  static std::shared_ptr<signature::SignerVerifier> LoadSigner(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return nullptr;
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    auto sv = signature::LoadSignerVerifierWithOpts(signature::PrivateKey::Adopt(pkey));
    return sv ? *sv : nullptr;
  }

  // An envelope made by the independent tool, signed by `keys` in order.
  std::string ToolEnvelope(const std::string& payload, const std::string& keys) {
    WriteFile(dir_ / "payload", payload);
    std::string out = Path("tool_env.json");
    EXPECT_EQ(Sh(kTool.string() + " sign " + kType + " " + Path("payload") + " " + keys + " > " +
                 out),
              0);
    return ReadFile(out);
  }

  // Wraps the fixture's signer anew and builds fresh readers, so repeated calls do not affect one
  // another. The envelope goes in as the signature; the message argument is there to show that it
  // has no influence.
  Status Verify(const std::string& envelope, const std::string& message = "") {
    auto v = WrapVerifier(sv_);
    StringReader env(envelope);
    StringReader msg(message);
    return v->VerifySignature(&env, &msg, {});
  }

  fs::path dir_;
  std::shared_ptr<signature::SignerVerifier> sv_;
};

// Signs with the library and checks with the script, which gets only the public key. The payload
// is 9 bytes, 7 of JSON text and 2 that break UTF-8, so code treating it as text would be caught.
TEST_F(DsseTest, SignedEnvelopeVerifiesIndependently) {
  // Not valid UTF-8: signed over its raw bytes, present only as base64.
  const std::string payload = std::string("{\"a\":1}\xff\xfe", 9);
  auto signer = WrapSigner(sv_, kType);
  StringReader in(payload);
  auto env_json = signer->SignMessage(&in, {});
  ASSERT_TRUE(env_json.has_value()) << env_json.error().message();

  auto env = ParseEnvelope(*env_json);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->PayloadType, kType);
  EXPECT_EQ(env->Payload, Base64Encode(payload));
  ASSERT_EQ(env->Signatures.size(), 1u);
  EXPECT_EQ(env->Signatures[0].KeyID, "");
  EXPECT_NE(env_json->find(R"("signatures":[{"keyid":"","sig":")"), std::string::npos);
  EXPECT_EQ(env_json->find(payload), std::string::npos);

  WriteFile(dir_ / "env.json", *env_json);
  EXPECT_EQ(Sh(kTool.string() + " verify " + Path("ours.pub") + " " + Path("env.json")), 0);
  EXPECT_TRUE(Verify(*env_json).has_value());

  // The signed public key is the wrapped signer's.
  auto pub = signer->PublicKey({});
  ASSERT_TRUE(pub.has_value());
  EXPECT_TRUE(pub->Equal(*sv_->PublicKey({})));
}

// The reverse direction: the script signs and the library verifies. One matching signature is
// enough wherever it stands, so an unknown key's signature in first place must not end the search.
TEST_F(DsseTest, VerifiesToolEnvelopes) {
  const std::string payload = R"({"_type":"https://in-toto.io/Statement/v1"})";
  struct Case {
    std::string name;
    std::string keys;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"our signature", Path("ours.pem"), true},
      {"only the second signature is ours", Path("other.pem") + " " + Path("ours.pem"), true},
      {"someone else's signature", Path("other.pem"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string env = ToolEnvelope(payload, c.keys);
    auto got = Verify(env);
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    // The stream beside the envelope makes no difference.
    EXPECT_EQ(Verify(env, "unrelated message").has_value(), c.ok);
  }
}

TEST_F(DsseTest, TamperedEnvelopesFail) {
  auto signer = WrapSigner(sv_, kType);
  StringReader in("payload");
  auto env_json = signer->SignMessage(&in, {});
  ASSERT_TRUE(env_json.has_value());
  auto env = ParseEnvelope(*env_json);
  ASSERT_TRUE(env.has_value());

  // Each variant starts from a copy of the valid envelope and changes one field, so a failure can
  // be put down to that field.
  Envelope retyped = *env;
  retyped.PayloadType = "text/plain";
  EXPECT_FALSE(Verify(MarshalEnvelope(retyped)).has_value());

  Envelope repayloaded = *env;
  // Same length as the signed payload, 7 bytes, so the length in the PAE stays equal and only the
  // content differs.
  repayloaded.Payload = Base64Encode("payloaD");
  EXPECT_FALSE(Verify(MarshalEnvelope(repayloaded)).has_value());

  Envelope unsigned_env = *env;
  unsigned_env.Signatures.clear();
  auto none = Verify(MarshalEnvelope(unsigned_env));
  ASSERT_FALSE(none.has_value());
  // The exact message shows that an empty signature list is reported as such and not as a failed
  // check.
  EXPECT_EQ(none.error().message(), "no signatures found");

  EXPECT_FALSE(Verify("not json").has_value());
  EXPECT_FALSE(Verify(R"({"payload":5})").has_value());
}

TEST(DsseEnvelopeTest, PAEAndParsing) {
  // The counts are bytes: 29 for the type and 11 for the payload.
  EXPECT_EQ(PAE("http://example.com/HelloWorld", "hello world"),
            "DSSEv1 29 http://example.com/HelloWorld 11 hello world");
  // Empty parts keep their separators, hence the two adjacent spaces and the one at the end.
  EXPECT_EQ(PAE("", ""), "DSSEv1 0  0 ");

  // Also covers a member name in another case and an undeclared member, "x", which is ignored.
  auto env = ParseEnvelope(
      R"({"PAYLOADTYPE":"t","payload":"aGk","signatures":[{"keyid":"k","sig":"c2ln"}],"x":1})");
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->PayloadType, "t");
  EXPECT_EQ(*env->DecodeB64Payload(), "hi");  // unpadded is accepted
  ASSERT_EQ(env->Signatures.size(), 1u);
  EXPECT_EQ(env->Signatures[0].KeyID, "k");
  EXPECT_EQ(MarshalEnvelope({"a<b", "", {{"", "c2ln"}}}),
            R"({"payloadType":"a\u003cb","payload":"","signatures":[{"keyid":"","sig":"c2ln"}]})");
}

TEST(DsseEnvelopeTest, InvalidThreshold) {
  // One required signature with no verifiers cannot be met, and a threshold of zero would require
  // no signature at all; both must be refused at construction.
  EXPECT_FALSE(EnvelopeVerifier::New(1, {}).has_value());
  EXPECT_FALSE(EnvelopeVerifier::New(0, {std::make_shared<VerifierAdapter>(nullptr,
                                                                           signature::PublicKey())})
                   .has_value());
}

}  // namespace
}  // namespace varnel::dsse
