/*
 * Tests the factory table and, through it, the formats behind it. The first test checks which
 * names are known, the second takes stored keys and signatures through parsing, canonical output,
 * parsing again and verification, and the third pairs each format's signature with the keys of the
 * others. Keys and signatures are made only through the factory, so a wrong row in the table shows
 * up here as well as a fault in a format.
 */
#include "tlog/pkg/pki/pki.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_files.h"

namespace varnel::pki {
namespace {

// A format constant without a row in the table fails the first loop. The second loop holds near
// misses: another letter case, blanks on either side and a key algorithm that is not a format
// name.
TEST(ArtifactFactoryTest, Names) {
  for (auto name : {kFormatPGP, kFormatMinisign, kFormatSSH, kFormatX509, kFormatPKCS7,
                    kFormatTUF}) {
    EXPECT_TRUE(NewArtifactFactory(name)) << name;
  }
  for (std::string bad : {"X509", "rsa", " x509", "x509 ", ""}) {
    auto f = NewArtifactFactory(bad);
    ASSERT_FALSE(f) << bad;
    EXPECT_EQ(f.error().message(), bad + " is not a supported PKI format");
  }
}

// Every format reads real artifacts of its peer tool, writes them back in
// canonical form, reads that again to the same canonical value, and the
// signature verifies before and after the round trip (and not over other
// data).
TEST(ArtifactFactoryTest, RoundTripsPeerArtifacts) {
  // One row is one pairing of a key file and a signature file; a format has several rows where it
  // reads several encodings or key types.
  struct Case {
    std::string format;
    std::string key;
    std::string signature;
    std::string message;
  } cases[] = {
      {"x509", "x509/testdata/leaf_pub.pem", "x509/testdata/message.leaf.sig",
       "x509/testdata/message.txt"},
      {"x509", "x509/testdata/leaf_76.pem", "x509/testdata/message.leaf.sig",
       "x509/testdata/message.txt"},
      {"x509", "x509/testdata/chain.pem", "x509/testdata/message.leaf.sig",
       "x509/testdata/message.txt"},
      {"minisign", "minisign/testdata/key.pub", "minisign/testdata/message.prehashed.minisig",
       "minisign/testdata/message.txt"},
      {"minisign", "minisign/testdata/key.pub", "minisign/testdata/message.legacy.minisig",
       "minisign/testdata/message.txt"},
      {"ssh", "ssh/testdata/ed25519.pub", "ssh/testdata/message.ed25519.sig",
       "ssh/testdata/message.txt"},
      {"ssh", "ssh/testdata/ecdsa.pub", "ssh/testdata/message.ecdsa.sig",
       "ssh/testdata/message.txt"},
      {"ssh", "ssh/testdata/rsa.pub", "ssh/testdata/message.rsa_sha256.sig",
       "ssh/testdata/message.txt"},
      {"ssh", "ssh/testdata/ed25519-cert.pub", "ssh/testdata/message.ed25519.sig",
       "ssh/testdata/message.txt"},
      {"pgp", "pgp/testdata/rsa.asc", "pgp/testdata/message.rsa.asc", "pgp/testdata/message.txt"},
      {"pgp", "pgp/testdata/rsa.gpg", "pgp/testdata/message.rsa.sig", "pgp/testdata/message.txt"},
      {"pgp", "pgp/testdata/two_blocks.asc", "pgp/testdata/message.ed25519.asc",
       "pgp/testdata/message.txt"},
      {"pgp", "pgp/testdata/ecdsa_secret.asc", "pgp/testdata/message.ecdsa.sig",
       "pgp/testdata/message.txt"},
      {"pgp", "pgp/testdata/rnp.asc", "pgp/testdata/message.rnp.sig",
       "pgp/testdata/message.txt"},
      {"pkcs7", "pkcs7/testdata/leaf.p7b", "pkcs7/testdata/cms_attached.der",
       "pkcs7/testdata/message.txt"},
      {"pkcs7", "pkcs7/testdata/leaf.p7b", "pkcs7/testdata/smime_detached.pem",
       "pkcs7/testdata/message.txt"},
      // TUF metadata signs itself; the message is not looked at.
      {"tuf", "tuf/testdata/1.root.json", "tuf/testdata/targets.json", "tuf/testdata/README.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " " + c.key + " " + c.signature);
    auto factory = NewArtifactFactory(c.format);
    ASSERT_TRUE(factory);
    std::string key_text = testfiles::ReadFile(c.key);
    std::string sig_text = testfiles::ReadFile(c.signature);
    std::string message = testfiles::ReadFile(c.message);
    ASSERT_FALSE(key_text.empty());

    StringReader key_in(key_text);
    auto key = factory->NewPublicKey(key_in);
    ASSERT_TRUE(key) << key.error().message();
    StringReader sig_in(sig_text);
    auto sig = factory->NewSignature(sig_in);
    ASSERT_TRUE(sig) << sig.error().message();

    // The canonical values are taken before any verification and are the input of the second parse
    // below.
    auto key_canon = (*key)->CanonicalValue();
    ASSERT_TRUE(key_canon) << key_canon.error().message();
    auto sig_canon = (*sig)->CanonicalValue();
    ASSERT_TRUE(sig_canon) << sig_canon.error().message();
    // A PKCS#7 key's canonical value is its first certificate in PEM, which
    // is not a PKCS#7 document; the key is read again from the original.
    StringReader key_again_in(c.format == "pkcs7" ? key_text : *key_canon);
    auto key_again = factory->NewPublicKey(key_again_in);
    ASSERT_TRUE(key_again) << key_again.error().message();
    // The second canonical value must equal the first, so that an entry written from a re-read key
    // stays the same bytes.
    EXPECT_EQ(*(*key_again)->CanonicalValue(), *key_canon);
    StringReader sig_again_in(*sig_canon);
    auto sig_again = factory->NewSignature(sig_again_in);
    ASSERT_TRUE(sig_again) << sig_again.error().message();
    // The same rule for signatures; here every format, pkcs7 included, must be able to read its
    // own canonical output.
    EXPECT_EQ(*(*sig_again)->CanonicalValue(), *sig_canon);

    auto ids = (*key)->Identities();
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_FALSE(ids->empty());

    // Verify reads its message from the reader, so each call gets a new one.
    StringReader m1(message);
    auto st = (*sig)->Verify(m1, **key);
    EXPECT_TRUE(st) << st.error().message();
    StringReader m2(message);
    // Uses the re-read signature with the re-read key, so anything needed for verification that
    // the canonical form had dropped would show up here.
    st = (*sig_again)->Verify(m2, **key_again);
    EXPECT_TRUE(st) << st.error().message();
    // A TUF signature does not depend on the message, so the changed message below would not make
    // it fail.
    if (c.format == "tuf") continue;
    // One added byte is enough to change the message digest, and the same signature and key that
    // just verified must now fail.
    const std::string tampered_text = message + "x";
    StringReader tampered(tampered_text);
    EXPECT_FALSE((*sig_again)->Verify(tampered, **key_again));
  }
}

// A format's Verify refuses the keys of every other format.
TEST(ArtifactFactoryTest, VerifyRefusesOtherFormatsKeys) {
  // The error member is the start of the expected text, since some formats append a description of
  // the refused key.
  struct Input {
    std::string format, key, signature, error;
  } inputs[] = {
      {"x509", "x509/testdata/leaf_pub.pem", "x509/testdata/message.leaf.sig",
       "invalid public key type for: "},
      {"minisign", "minisign/testdata/key.pub", "minisign/testdata/message.legacy.minisig",
       "cannot use Verify with a non-minisign key"},
      {"ssh", "ssh/testdata/ed25519.pub", "ssh/testdata/message.ed25519.sig",
       "invalid public key type for: "},
      {"pgp", "pgp/testdata/rsa.asc", "pgp/testdata/message.rsa.asc",
       "cannot use Verify with a non-PGP signature"},
      {"pkcs7", "pkcs7/testdata/leaf.p7b", "pkcs7/testdata/smime_detached.der",
       "invalid public key type for: "},
      {"tuf", "tuf/testdata/1.root.json", "tuf/testdata/targets.json",
       "invalid public key type for: "},
  };
  // Six signatures, each tried with the keys of the five other formats, make 30 pairs.
  for (const auto& sig_input : inputs) {
    std::string sig_text = testfiles::ReadFile(sig_input.signature);
    StringReader sig_in(sig_text);
    auto sig = NewArtifactFactory(sig_input.format)->NewSignature(sig_in);
    ASSERT_TRUE(sig) << sig_input.signature;
    for (const auto& key_input : inputs) {
      if (key_input.format == sig_input.format) continue;
      std::string key_text = testfiles::ReadFile(key_input.key);
      StringReader key_in(key_text);
      auto key = NewArtifactFactory(key_input.format)->NewPublicKey(key_in);
      ASSERT_TRUE(key) << key_input.key;
      // This is not the message that was signed, so a plain mismatch would fail too. The check of
      // the error text below is what shows that the key's type was the reason.
      StringReader message("m");
      auto st = (*sig)->Verify(message, **key);
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().message().starts_with(sig_input.error)) << st.error().message();
    }
  }
}

}  // namespace
}  // namespace varnel::pki
