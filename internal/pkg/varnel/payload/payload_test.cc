/*
 * Checks how the payload signer sorts its options, what it passes on and what it returns.
 * RecordingSigner sits between the payload signer and a real test key, so a test can inspect the
 * options of each call and still verify a genuine signature. FailingSigner covers the error path,
 * and the static assertions pin down which option types convert at all.
 */
#include "internal/pkg/varnel/payload/payload.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "pkg/oci/signature.h"
#include "testing/failing_reader.h"
#include "testing/test_pki.h"

namespace varnel::payload {
namespace {

// Only a public-key option (the library's own options are of every kind).
class KeyVersionOption final : public signature::PublicKeyOption {
 public:
  explicit KeyVersionOption(std::string v) : v_(std::move(v)) {}
  void ApplyContext(Context&) const override {}
  void ApplyKeyVersion(std::string& v) const override { v = v_; }
  void ApplyRPCAuthOpts(signature::RPCAuth&) const override {}
  void ApplyRemoteVerification(bool&) const override {}

 private:
  std::string v_;
};

// The options a payload signer can be given are exactly the two kinds.
static_assert(std::is_constructible_v<SignerOption, std::shared_ptr<const KeyVersionOption>>);
// RequestDigest stands for the sign options here, KeyVersionOption above for the public-key
// options.
static_assert(
    std::is_constructible_v<SignerOption, std::shared_ptr<const signature::RequestDigest>>);
static_assert(!std::is_constructible_v<SignerOption, std::shared_ptr<const int>>);
static_assert(!std::is_constructible_v<SignerOption, std::shared_ptr<const signature::LoadOption>>);

// Signs with a real key and records what each call was handed.
class RecordingSigner final : public signature::Signer {
 public:
  explicit RecordingSigner(std::shared_ptr<signature::SignerVerifier> inner)
      : inner_(std::move(inner)) {}
  Result<std::string> SignMessage(Reader* message,
                                  const signature::SignOptions& opts) const override {
    // SignMessage is const, so the recorded lists are mutable. Each call overwrites them, and a
    // test sees only the latest call.
    sign_opts = opts;
    // The inner signer gets no options, so those under test cannot change the signature.
    return inner_->SignMessage(message, {});
  }
  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts) const override {
    key_opts = opts;
    return inner_->PublicKey({});
  }
  mutable signature::SignOptions sign_opts;
  mutable signature::PublicKeyOptions key_opts;

 private:
  std::shared_ptr<signature::SignerVerifier> inner_;
};

// Fails both calls with different messages, so a test can tell which of the two errors came
// through.
class FailingSigner final : public signature::Signer {
 public:
  Result<std::string> SignMessage(Reader*, const signature::SignOptions&) const override {
    return Fail(Errorf("the key service is down"));
  }
  Result<signature::PublicKey> PublicKey(const signature::PublicKeyOptions&) const override {
    return Fail(Errorf("no key"));
  }
};

class PayloadSignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = GenerateTestSigner();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an unset
    // key.
    ASSERT_TRUE(s);
    key_ = *s;
    recorder_ = std::make_shared<RecordingSigner>(key_.signer);
  }
  TestSigner key_;
  std::shared_ptr<RecordingSigner> recorder_;
};

TEST_F(PayloadSignerTest, SignaturePayloadAndKeyVerify) {
  auto signer = NewSigner(recorder_);
  // The empty payload is a valid input too: it must be signed and stored like any other.
  for (std::string payload : {std::string("{\"critical\":{}}"), std::string()}) {
    StringReader in(payload);
    auto out = signer->Sign(Context::Background(), in);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out->signature->Payload(), payload);
    EXPECT_EQ(*out->signature->MediaType(), oci::kSimpleSigningMediaType);
    auto b64 = *out->signature->Base64Signature();
    auto ann = *out->signature->Annotations();
    // Comparing the whole map also proves that no other annotation was added.
    EXPECT_EQ(ann, (std::map<std::string, std::string>{{oci::kSignatureAnnotationKey, b64}}));
    auto raw = Base64Decode(b64);
    ASSERT_TRUE(raw);
    // The annotation holds base64 text, while verification needs the raw signature bytes, hence
    // the decoding above.
    StringReader sig(*raw), msg(payload);
    EXPECT_TRUE(key_.signer->VerifySignature(&sig, &msg));
    EXPECT_TRUE(out->public_key.Equal(*key_.signer->PublicKey()));
  }
}

TEST_F(PayloadSignerTest, OptionsAreSortedByKindAfterTheContext) {
  auto digest = signature::WithDigest("d");
  auto ctx_opt = signature::WithContext(Context::Background());  // both kinds: a sign option
  auto version = std::make_shared<const KeyVersionOption>("7");
  auto hash = signature::WithCryptoSignerOpts(signature::Hash::kSHA256);
  // The kinds are mixed on purpose: version, digest, ctx_opt, hash must split into digest,
  // ctx_opt, hash on the sign side and version alone on the key side.
  auto signer = NewSigner(recorder_, {version, digest, ctx_opt, hash});
  ASSERT_EQ(signer->sign_options().size(), 3u);
  EXPECT_EQ(signer->sign_options()[0].get(), digest.get());
  EXPECT_EQ(signer->sign_options()[1].get(), ctx_opt.get());
  EXPECT_EQ(signer->sign_options()[2].get(), hash.get());
  ASSERT_EQ(signer->public_key_options().size(), 1u);
  EXPECT_EQ(signer->public_key_options()[0].get(), version.get());

  StringReader in("p");
  ASSERT_TRUE(signer->Sign(Context::Background(), in));
  // The call's context goes first, then the stored options in order.
  ASSERT_EQ(recorder_->sign_opts.size(), 4u);
  // Sign creates this option itself, so the test has no pointer to compare and checks its type
  // instead.
  EXPECT_NE(dynamic_cast<const signature::RequestContext*>(recorder_->sign_opts[0].get()),
            nullptr);
  EXPECT_EQ(recorder_->sign_opts[1].get(), digest.get());
  // One context plus the single stored public-key option.
  ASSERT_EQ(recorder_->key_opts.size(), 2u);
  EXPECT_NE(dynamic_cast<const signature::RequestContext*>(recorder_->key_opts[0].get()),
            nullptr);
  EXPECT_EQ(recorder_->key_opts[1].get(), version.get());
}

TEST_F(PayloadSignerTest, NoOptionsPassOnlyTheContext) {
  auto signer = NewSigner(recorder_);
  EXPECT_TRUE(signer->sign_options().empty());
  EXPECT_TRUE(signer->public_key_options().empty());
  StringReader in("p");
  ASSERT_TRUE(signer->Sign(Context::Background(), in));
  // Just the context option that Sign puts in front; the stored lists add nothing.
  EXPECT_EQ(recorder_->sign_opts.size(), 1u);
  EXPECT_EQ(recorder_->key_opts.size(), 1u);
}

TEST_F(PayloadSignerTest, ErrorsPassUnchanged) {
  StringReader in("p");
  auto out = NewSigner(std::make_shared<FailingSigner>())->Sign(Context::Background(), in);
  ASSERT_FALSE(out);
  // The signing error arrives rather than "no key", since Sign returns before it asks for the
  // public key.
  EXPECT_EQ(out.error().message(), "the key service is down");

  // The recorder wraps a working key, so the failing reader is what makes this call fail.
  FailingReader bad;
  auto read = NewSigner(recorder_)->Sign(Context::Background(), bad);
  ASSERT_FALSE(read);
}

TEST_F(PayloadSignerTest, AbsentOptionStopsTheProcess) {
  // The pointer is null but its static type is SignOption, so it converts to a SignerOption and is
  // caught only at run time, in NewSigner.
  std::shared_ptr<const signature::SignOption> none;
  // EXPECT_DEATH runs the statement in a child process and matches the pattern against its stderr,
  // so the abort does not end the test run.
  EXPECT_DEATH(NewSigner(recorder_, {none}),
               "options must be of type `signature.SignOption` or `signature.PublicKeyOption`");
}

}  // namespace
}  // namespace varnel::payload
