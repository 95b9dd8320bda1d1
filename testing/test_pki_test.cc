#include "testing/test_pki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace varnel {
namespace {

using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "testpki-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& text) const {
    auto p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

// Runs a command (arguments are our own temp paths, no outside input) and
// returns its exit status and combined output.
std::pair<int, std::string> RunShell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(TestPkiTest, ChainVerifiesWithOpenSsl) {
  for (auto type :
       {TestKeyType::kEcP256, TestKeyType::kEcP384, TestKeyType::kEd25519, TestKeyType::kRsa2048}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto pki = TestPki::Create(type);
    ASSERT_TRUE(pki) << pki.error().message();
    auto leaf = pki->IssueLoopbackServer();
    ASSERT_TRUE(leaf) << leaf.error().message();
    TempDir dir;
    auto root = dir.Write("root.pem", pki->root().cert_pem);
    auto inter = dir.Write("inter.pem", pki->intermediate().cert_pem);
    auto leaf_path = dir.Write("leaf.pem", leaf->cert_pem);
    auto [status, out] = RunShell("openssl verify -x509_strict -purpose sslserver -CAfile " + root +
                                  " -untrusted " + inter + " " + leaf_path);
    EXPECT_EQ(status, 0) << out;
    // Without the intermediate the leaf does not chain.
    auto [bad, bad_out] = RunShell("openssl verify -CAfile " + root + " " + leaf_path);
    EXPECT_NE(bad, 0) << bad_out;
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
  t.san_critical = true;
  t.extended_key_usages = {"codeSigning"};
  TestExtension ext;
  ext.oid = "1.3.6.1.4.1.99999.1.1";
  ext.der = std::string("\x0c\x05hello", 7);  // UTF8String "hello"
  t.extensions = {ext};
  t.public_key_pem = key->public_pem;
  auto cert = pki->IssueLeaf(t);
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(cert->key_pem, "");

  TempDir dir;
  auto path = dir.Write("leaf.pem", cert->cert_pem);
  auto [status, text] = RunShell("openssl x509 -noout -text -in " + path);
  ASSERT_EQ(status, 0) << text;
  EXPECT_THAT(text, HasSubstr("X509v3 Subject Alternative Name: critical"));
  EXPECT_THAT(text, HasSubstr("email:signer@example.com"));
  EXPECT_THAT(text, HasSubstr("URI:https://ci.example/workflow@refs/heads/main"));
  EXPECT_THAT(text, HasSubstr("Code Signing"));
  EXPECT_THAT(text, HasSubstr("1.3.6.1.4.1.99999.1.1"));
  EXPECT_THAT(text, HasSubstr("Issuer: O = varnel tests, CN = Varnel Test Intermediate CA"));

  // The certificate certifies the given key.
  auto pub_path = dir.Write("pub.pem", key->public_pem);
  auto [s1, from_cert] = RunShell("openssl x509 -noout -pubkey -in " + path);
  auto [s2, given] = RunShell("openssl pkey -pubin -in " + pub_path);
  EXPECT_EQ(from_cert, given);
}

TEST(TestPkiTest, SelfSignedNeedsItsOwnKey) {
  auto key = GenerateTestKey();
  ASSERT_TRUE(key);
  CertificateTemplate t;
  t.common_name = "x";
  t.public_key_pem = key->public_pem;
  EXPECT_FALSE(TestPki::Issue(t, nullptr));
}

}  // namespace
}  // namespace varnel
