/*
 * Tests the X.509 key format and its signatures against fixture files. The first half covers
 * loading: which PEM inputs are refused, and what canonical value, names and identities a bare
 * key, a certificate and a chain give. The second half verifies signatures through each kind of
 * key, then provokes the failures of Verify one at a time. Loading and verifying are kept apart on
 * purpose in the assertions, since a chain may load and still fail later.
 */
#include "tlog/pkg/pki/x509/x509.h"

#include <gtest/gtest.h>

#include <string>

#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/signature/options.h"
#include "tlog/pkg/pki/pkitypes/pkitest.h"

namespace varnel::pki::x509 {
namespace {

using pkitest::Fixture;
using pkitest::VerifyWith;

constexpr auto Key = &pkitest::Parse<NewPublicKey>;

// Dereferences the result unchecked: creating a signature fails only if reading does, and here the
// input is a string in memory. The default load options are used.
std::unique_ptr<Signature> Sig(std::string bytes) {
  StringReader in(bytes);
  return *NewSignatureWithOpts(in);
}

// Copies of one certificate are enough to test the length limit, which counts certificates and
// does not ask whether they differ.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(X509PublicKeyTest, ParseErrors) {
  // Eleven certificates are one more than kMaxChainLength. The "trailing words" case has text
  // after its only block, so it is read as a chain and gets the chain parser's error.
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "invalid public key: failure decoding PEM"},
      {"not pem at all", "invalid public key: failure decoding PEM"},
      {EncodePem("RSA PUBLIC KEY", "x"), "invalid public key: cannot handle type RSA PUBLIC KEY"},
      {Repeat(Fixture("leaf.pem"), 11), "too many certificates specified in PEM block"},
      {Fixture("leaf.pem") + "trailing words", "error during PEM decoding"},
  };
  for (const auto& c : cases) {
    auto key = Key(c.input);
    ASSERT_FALSE(key) << c.error;
    EXPECT_EQ(key.error().message(), c.error);
  }
  // A key block followed by a certificate is a chain whose first block is no
  // certificate.
  EXPECT_FALSE(Key(Fixture("leaf_pub.pem") + Fixture("leaf.pem")));
  // Ten certificates are a chain.
  auto ten = Key(Repeat(Fixture("leaf.pem"), 10));
  // The ten copies do not form a path from leaf to anchor, yet they load: consistency is checked
  // in Verify, not here.
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ((*ten)->parts().certs->size(), 10u);
}

TEST(X509PublicKeyTest, BareKey) {
  // The blank lines are trimmed before the input is examined, so this is still a single block and
  // not a chain.
  auto key = Key(Fixture("leaf_pub.pem") + "\n\n  \n");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_TRUE((*key)->EmailAddresses().empty());
  EXPECT_TRUE((*key)->Subjects().empty());
  EXPECT_EQ(*(*key)->CanonicalValue(), Fixture("leaf_pub.pem"));
  auto ids = (*key)->Identities();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  auto block = DecodePem(Fixture("leaf_pub.pem"));
  // The key was decoded and encoded again, and the result must equal the DER in the file byte for
  // byte.
  EXPECT_EQ((*ids)[0].Raw, block->bytes);
  EXPECT_EQ((*ids)[0].Fingerprint, Sha256Hex(block->bytes));
}

TEST(X509PublicKeyTest, CertificateNamesAndCanonicalForm) {
  // Header line and 76-character lines are rewritten as standard PEM.
  auto key = Key(Fixture("leaf_76.pem"));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*(*key)->CanonicalValue(), Fixture("leaf.pem"));
  EXPECT_EQ((*key)->EmailAddresses(), std::vector<std::string>{"alice.example@example.com"});
  // Subjects keep their spelling and include names of other kinds, while the e-mail list above has
  // the one valid address in lower case.
  EXPECT_EQ((*key)->Subjects(),
            (std::vector<std::string>{"leaf.example.org", "Alice.Example@Example.COM",
                                      "not-an-address", "https://ci.example.org/job/1"}));
  auto ids = (*key)->Identities();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  auto der = DecodePem(Fixture("leaf.pem"))->bytes;
  EXPECT_EQ((*ids)[0].Raw, der);
  EXPECT_EQ((*ids)[0].Fingerprint, Sha256Hex(der));
}

TEST(X509PublicKeyTest, CertificateWithoutSubjectAltNames) {
  auto key = Key(Fixture("root.pem"));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_TRUE((*key)->EmailAddresses().empty());
  EXPECT_TRUE((*key)->Subjects().empty());
  // An identity needs no names; it is made from the certificate's bytes alone.
  EXPECT_TRUE((*key)->Identities());
}

TEST(X509PublicKeyTest, ChainYieldsLeafIdentityOnly) {
  auto key = Key(Fixture("chain.pem"));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*(*key)->CanonicalValue(), Fixture("chain.pem"));
  auto ids = (*key)->Identities();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  // The issuers of the chain are part of the canonical value above but give no identities of their
  // own.
  EXPECT_EQ((*ids)[0].Raw, DecodePem(Fixture("leaf.pem"))->bytes);
}

TEST(X509PublicKeyTest, EmptyKeyErrors) {
  PublicKey empty;
  EXPECT_EQ(empty.CanonicalValue().error().message(), "x509 public key has not been initialized");
  EXPECT_EQ(empty.Identities().error().message(),
            "no key, certificate or certificate chain provided");
  EXPECT_TRUE(empty.EmailAddresses().empty());
  EXPECT_TRUE(empty.Subjects().empty());
  // Verify takes the reader by non-const reference, so a plain temporary would not bind. The
  // pointer's target does, and it lives until the end of the full expression.
  EXPECT_EQ(Sig("sig")->Verify(*std::make_unique<StringReader>("m"), empty).error().message(),
            "no public key found");
}

// A key of no x509 type, so that the cast in Verify fails; its String() is what the error message
// shows.
class OtherKey final : public pki::PublicKey {
 public:
  Result<std::string> CanonicalValue() const override { return std::string(); }
  std::vector<std::string> EmailAddresses() const override { return {}; }
  Result<std::vector<Identity>> Identities() const override { return std::vector<Identity>{}; }
  std::vector<std::string> Subjects() const override { return {}; }
  std::string String() const override { return "other key"; }
};

TEST(X509SignatureTest, VerifiesOpensslSignatures) {
  const std::string message = Fixture("message.txt");
  auto sig = Sig(Fixture("message.leaf.sig"));
  EXPECT_EQ(*sig->CanonicalValue(), Fixture("message.leaf.sig"));
  // The first three rows use one signature with a bare key, a certificate and a chain, which must
  // all lead to the same leaf key.
  struct Case {
    std::string key_file;
    std::string sig_file;
  } good[] = {
      {"leaf_pub.pem", "message.leaf.sig"},
      {"leaf.pem", "message.leaf.sig"},
      {"chain.pem", "message.leaf.sig"},
      // Expired long ago: the chain is judged at the leaf's not-before.
      {"expired_chain.pem", "message.expired.sig"},
      // A single certificate is not checked at all.
      {"expired.pem", "message.expired.sig"},
  };
  for (const auto& c : good) {
    auto key = Key(Fixture(c.key_file));
    ASSERT_TRUE(key) << c.key_file;
    auto s = Sig(Fixture(c.sig_file));
    auto st = VerifyWith(*s, **key, message);
    EXPECT_TRUE(st) << c.key_file << ": " << st.error().message();
    // Same key and signature with a longer message, so a verifier that accepted everything would
    // be caught.
    EXPECT_FALSE(VerifyWith(*s, **key, message + "tampered")) << c.key_file;
  }
  // Wrong key.
  EXPECT_FALSE(VerifyWith(*Sig(Fixture("message.expired.sig")), **Key(Fixture("leaf.pem")), message));
}

TEST(X509SignatureTest, BrokenChainFailsBeforeSignatureCheck) {
  auto key = Key(Fixture("broken_chain.pem"));
  // The chain loads without complaint because only its certificates are parsed at this stage.
  ASSERT_TRUE(key);
  auto st = VerifyWith(*Sig(Fixture("message.leaf.sig")), **key, Fixture("message.txt"));
  ASSERT_FALSE(st);
  // VerifyCertChain puts "x509: " before the reason OpenSSL gives for a failed path.
  EXPECT_NE(st.error().message().find("x509: "), std::string::npos) << st.error().message();
}

TEST(X509SignatureTest, Errors) {
  auto key = Key(Fixture("leaf.pem"));
  ASSERT_TRUE(key);
  EXPECT_EQ(VerifyWith(*Sig(""), **key, "m").error().message(),
            "X509 signature has not been initialized");
  // The signature is not empty here, since otherwise the test for an empty one would answer before
  // the key's type is looked at.
  EXPECT_EQ(VerifyWith(*Sig("x"), OtherKey(), "m").error().message(),
            "invalid public key type for: other key");
}

}  // namespace
}  // namespace varnel::pki::x509
