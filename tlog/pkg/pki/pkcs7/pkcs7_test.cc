#include "tlog/pkg/pki/pkcs7/pkcs7.h"

#include <gtest/gtest.h>

#include <string>

#include "signing/pkg/cryptoutils/pem.h"
#include "tlog/pkg/pki/pkitypes/pkitest.h"

namespace varnel::pki::pkcs7 {
namespace {

// Fixtures: testdata/make.sh (openssl smime / cms / crl2pkcs7).
using pkitest::Fixture;
using pkitest::VerifyWith;

constexpr auto Sig = &pkitest::Parse<NewSignature>;
constexpr auto Key = &pkitest::Parse<NewPublicKey>;

const char* const kSignatures[] = {"smime_attached.pem", "smime_detached.der", "smime_detached.pem",
                                   "cms_attached.der", "cms_detached.pem"};

TEST(Pkcs7Test, OpensslSignaturesVerify) {
  const std::string message = Fixture("message.txt");
  auto key = Key(Fixture("leaf.p7b"));
  ASSERT_TRUE(key) << key.error().message();
  for (const char* file : kSignatures) {
    SCOPED_TRACE(file);
    auto sig = Sig(Fixture(file));
    ASSERT_TRUE(sig) << sig.error().message();
    auto st = VerifyWith(**sig, **key, message);
    EXPECT_TRUE(st) << st.error().message();
    // Stored detached, whether it came attached or not.
    EXPECT_EQ(VerifyWith(**sig, **key, "").error().message(),
              "PKCS7 signature is detached and there is no external content to verify against");
    // The canonical value reads back to itself and still verifies.
    auto canonical = (*sig)->CanonicalValue();
    ASSERT_TRUE(canonical);
    EXPECT_TRUE(canonical->starts_with("-----BEGIN PKCS7-----\n"));
    auto again = Sig(*canonical);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*(*again)->CanonicalValue(), *canonical);
    EXPECT_TRUE(VerifyWith(**again, **key, message));
  }
  // DER and PEM of one signature are one canonical value.
  EXPECT_EQ(*(*Sig(Fixture("smime_detached.der")))->CanonicalValue(),
            *(*Sig(Fixture("smime_detached.pem")))->CanonicalValue());
}

TEST(Pkcs7Test, RefusedSignatures) {
  const std::string message = Fixture("message.txt");
  struct Case {
    const char* name;
    const char* signature;
    const char* key;
    std::string message;
    const char* text;
  };
  const Case cases[] = {
      {"tampered content", "cms_attached.der", "leaf.p7b", message + "x",
       "verifying PKCS7 signature"},
      {"wrong signer", "other_detached.der", "leaf.p7b", message,
       "PKCS7 signature was not made by the public key's certificate"},
      // The key is the CA that issued the signer: no chain is built, so the
      // signature is not anchored in the key.
      {"chain not anchored", "smime_detached.der", "ca.p7b", message,
       "PKCS7 signature was not made by the public key's certificate"},
      // cms_detached.pem with its digest algorithm OID altered.
      {"unknown digest algorithm", "unknown_digest.pem", "leaf.p7b", message,
       "verifying PKCS7 signature"},
      {"signer's own key, another key document", "smime_attached.pem", "other.p7b.der", message,
       "PKCS7 signature was not made by the public key's certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = Sig(Fixture(c.signature));
    ASSERT_TRUE(sig) << sig.error().message();
    auto key = Key(Fixture(c.key));
    ASSERT_TRUE(key) << key.error().message();
    auto st = VerifyWith(**sig, **key, c.message);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.text)) << st.error().message();
  }
}

TEST(Pkcs7Test, InputErrors) {
  EXPECT_EQ(Sig(Fixture("leaf.pem")).error().message(),
            "unknown PEM block type CERTIFICATE found during PKCS7 parsing");
  EXPECT_EQ(Key(Fixture("leaf.pem")).error().message(),
            "unknown PEM block type CERTIFICATE found during PKCS7 parsing");
  EXPECT_EQ(Key(Fixture("empty.p7b")).error().message(),
            "unable to extract public key from certificate inside PKCS7 bundle");
  EXPECT_FALSE(Sig("not a document"));
  {
    // The digest algorithm's NULL parameter made a constructed universal-0
    // element: OpenSSL reads it but writes it back as an end-of-contents
    // marker that no longer parses. Found by fuzzing.
    std::string der = Fixture("smime_detached.der");
    const std::string sha256_null("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00", 13);
    auto at = der.find(sha256_null);
    ASSERT_NE(at, std::string::npos);
    der[at + 11] = '\x20';
    auto sig = Sig(der);
    ASSERT_FALSE(sig);
    EXPECT_TRUE(sig.error().message().starts_with("PKCS7 document does not survive re-encoding: "))
        << sig.error().message();
  }
  EXPECT_FALSE(Key(std::string("\x30\x03\x02\x01\x01", 5)));

  Signature empty_sig;
  PublicKey empty_key;
  EXPECT_EQ(empty_sig.CanonicalValue().error().message(),
            "PKCS7 signature has not been initialized");
  EXPECT_EQ(empty_key.CanonicalValue().error().message(),
            "PKCS7 public key has not been initialized");
  auto key = Key(Fixture("leaf.p7b"));
  ASSERT_TRUE(key);
  EXPECT_EQ(VerifyWith(empty_sig, **key, "m").error().message(),
            "PKCS7 signature has not been initialized");
}

TEST(Pkcs7Test, KeyNamesAndIdentities) {
  auto key = Key(Fixture("leaf.p7b"));
  ASSERT_TRUE(key);
  // The canonical value is the first certificate, not the document.
  auto leaf = DecodePem(Fixture("leaf.pem"));
  ASSERT_TRUE(leaf);
  EXPECT_EQ(*(*key)->CanonicalValue(), EncodePem("CERTIFICATE", leaf->bytes));
  // Subject e-mail lower-cased; SANs follow unchanged.
  EXPECT_EQ((*key)->EmailAddresses(), std::vector<std::string>{"signer@example.com"});
  EXPECT_EQ((*key)->Subjects(),
            (std::vector<std::string>{"signer@example.com", "signer.example.com",
                                      "San.User@Example.com"}));
  auto ids = (*key)->Identities();
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ((*ids)[0].Raw, leaf->bytes);
  EXPECT_EQ((*ids)[0].Fingerprint, Sha256Hex(leaf->bytes));
  EXPECT_NE((*ids)[1].Raw, leaf->bytes);
  EXPECT_EQ((*ids)[1].Fingerprint, Sha256Hex((*ids)[1].Raw));
  EXPECT_TRUE((*ids)[0].Crypto.has_value() && (*ids)[1].Crypto.has_value());
}

}  // namespace
}  // namespace varnel::pki::pkcs7
