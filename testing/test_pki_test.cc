/*
 * Checks the test certificate authority against the openssl command-line tool. Certificates are
 * written to a temporary directory as PEM, and the tool then verifies the chain or prints the
 * fields for the test to compare. The last test covers a template that Issue must refuse.
 */
#include "testing/test_pki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;

TEST(TestPkiTest, ChainVerifiesWithOpenSsl) {
  for (auto type :
       {TestKeyType::kEcP256, TestKeyType::kEcP384, TestKeyType::kEd25519, TestKeyType::kRsa2048}) {
    // Names the key type in failure messages, since all four share the same assertions.
    SCOPED_TRACE(static_cast<int>(type));
    auto pki = TestPki::Create(type);
    ASSERT_TRUE(pki) << pki.error().message();
    auto leaf = pki->IssueLoopbackServer();
    ASSERT_TRUE(leaf) << leaf.error().message();
    TempDir dir;
    auto root = dir.Write("root.pem", pki->root().cert_pem);
    auto inter = dir.Write("inter.pem", pki->intermediate().cert_pem);
    auto leaf_path = dir.Write("leaf.pem", leaf->cert_pem);
    // Only the root is trusted; the intermediate is passed as untrusted, so it helps build the
    // path but must itself verify against the root.
    auto good = RunTool("openssl", {"verify", "-x509_strict", "-purpose", "sslserver", "-CAfile",
                                    root, "-untrusted", inter, leaf_path});
    EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
    // Without the intermediate the leaf does not chain.
    auto bad = RunTool("openssl", {"verify", "-CAfile", root, leaf_path});
    EXPECT_NE(bad.exit_code, 0) << bad.out << bad.err;
  }
}

TEST(TestPkiTest, TemplateFieldsReachTheCertificate) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  auto key = GenerateTestKey();
  ASSERT_TRUE(key);
  CertificateTemplate t;
  t.emails = {"signer@example.com"};
  t.uris = {"https://ci.example/workflow@refs/heads/main"};
  // The template sets neither common name nor organization, so the subject is empty and the
  // alternative name must be critical.
  t.san_critical = true;
  t.extended_key_usages = {"codeSigning"};
  TestExtension ext;
  ext.oid = "1.3.6.1.4.1.99999.1.1";
  // One tag byte, one length byte (5) and five letters make 7 bytes. The escape \x05 ends before
  // "h", which is not a hexadecimal digit.
  ext.der = std::string("\x0c\x05hello", 7);  // UTF8String "hello"
  t.extensions = {ext};
  t.public_key_pem = key->public_pem;
  auto cert = pki->IssueLeaf(t);
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(cert->key_pem, "");

  TempDir dir;
  auto path = dir.Write("leaf.pem", cert->cert_pem);
  auto shown = RunTool("openssl", {"x509", "-noout", "-text", "-in", path});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const std::string& text = shown.out;
  EXPECT_THAT(text, HasSubstr("X509v3 Subject Alternative Name: critical"));
  EXPECT_THAT(text, HasSubstr("email:signer@example.com"));
  EXPECT_THAT(text, HasSubstr("URI:https://ci.example/workflow@refs/heads/main"));
  EXPECT_THAT(text, HasSubstr("Code Signing"));
  EXPECT_THAT(text, HasSubstr("1.3.6.1.4.1.99999.1.1"));
  // This matches the tool's spacing and field order as well as the names.
  EXPECT_THAT(text, HasSubstr("Issuer: O = varnel tests, CN = Varnel Test Intermediate CA"));

  // The certificate certifies the given key.
  auto pub_path = dir.Write("pub.pem", key->public_pem);
  auto from_cert = RunTool("openssl", {"x509", "-noout", "-pubkey", "-in", path});
  auto given = RunTool("openssl", {"pkey", "-pubin", "-in", pub_path});
  // Error output is joined in so that a message from just one of the commands makes the comparison
  // fail.
  EXPECT_EQ(from_cert.out + from_cert.err, given.out + given.err);
}

TEST(TestPkiTest, SelfSignedNeedsItsOwnKey) {
  auto key = GenerateTestKey();
  ASSERT_TRUE(key);
  CertificateTemplate t;
  t.common_name = "x";
  t.public_key_pem = key->public_pem;
  // Fails before any certificate is built, because the supplied public key leaves no private key
  // to sign with.
  EXPECT_FALSE(TestPki::Issue(t, nullptr));
}

}  // namespace
}  // namespace varnel
