// `varnel attest-blob` as users run it: the real executable with a key it
// generated, its envelopes and bundles checked by python3-cryptography and
// openssl.
#include "cmd/varnel/cli/attest/attest_blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"

namespace varnel::attest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class AttestBlobCmdTest : public ::testing::Test {
 protected:
  AttestBlobCmdTest() : password_("VARNEL_PASSWORD", "attest password") {}

  void SetUp() override {
    ToolResult made = RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix",
                                              dir_.File("att")});
    ASSERT_TRUE(made.ok) << made.err;
    key_ = dir_.File("att.key");
    pub_ = dir_.File("att.pub");
    predicate_ = dir_.Write("predicate.json", R"({"builder":"ci","run":7})");
  }

  // attest-blob with the key, no log and no signing configuration.
  ToolResult Attest(std::vector<std::string> args, std::string_view in = {}) {
    std::vector<std::string> all = {"attest-blob", "--key", key_, "--use-signing-config=false",
                                    "--tlog-upload=false"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(VARNEL_BINARY, all, in);
  }

  // The statement written by --output-attestation.
  JsonValue Statement(const std::string& path) {
    auto text = ReadFile(path);
    EXPECT_TRUE(text) << path;
    auto doc = ParseJson(text ? *text : "");
    EXPECT_TRUE(doc) << (text ? *text : "");
    return doc ? *doc : JsonValue();
  }

  TempDir dir_;
  ScopedEnv password_;
  std::string key_, pub_, predicate_;
};

TEST_F(AttestBlobCmdTest, PredicateOrStatementExactlyOne) {
  const std::string statement = dir_.Write("st.json", R"({"_type":"x"})");
  const std::string blob = dir_.Write("blob", "b");
  // Neither is refused by the command line's flag group before the body.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--predicate", predicate_, "--statement", statement, blob},
       "one of --predicate or --statement must be set"},
      {{blob}, "at least one of the flags in the group [predicate statement] is required"},
  };
  for (const auto& [args, message] : cases) {
    ToolResult r = Attest(args);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Error: " + message)) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// A statement file is checked before anything is signed: unreadable, not
// JSON (the words "invalid statement" twice, the check's and the
// command's), or JSON null.
TEST_F(AttestBlobCmdTest, StatementIsCheckedBeforeSigning) {
  struct Case {
    std::string what;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", dir_.File("absent.json"), "could not read statement: open "},
      {"not JSON", dir_.Write("bad.json", "not json"), "invalid statement: invalid statement: "},
      {"null", dir_.Write("null.json", " null\n"),
       "invalid statement: invalid statement: statement is JSON null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = Attest({"--statement", c.path});
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.message)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// The statement's subject: the base name of the blob path (trailing
// slashes dropped; "-" for standard input) and the blob's SHA-256 as
// openssl computes it, or --hash as given, in which case the blob is never
// opened.
TEST_F(AttestBlobCmdTest, SubjectNameAndDigest) {
  const std::string blob = dir_.Write("artifact.tar", "artifact bytes");
  const std::string hex =
      HexEncode(RunTool("openssl", {"dgst", "-sha256", "-binary", blob}).out);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string in;
    std::string name;
    std::string digest;
  } cases[] = {
      {"file", {blob}, "", "artifact.tar", hex},
      {"standard input", {"-"}, "artifact bytes", "-", hex},
      {"--hash, path never opened", {"--hash", "abc123", dir_.File("dir/sub/")}, "", "sub",
       "abc123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_.File("statement.json");
    std::vector<std::string> args = {"--predicate", predicate_, "--type", "custom",
                                     "--output-attestation", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = Attest(args, c.in);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Attestation written in " + out));
    JsonValue st = Statement(out);
    const JsonValue* subject = st.FindExact("subject");
    ASSERT_NE(subject, nullptr) << st.text();
    ASSERT_EQ(subject->items().size(), 1u);
    EXPECT_EQ(subject->items()[0].FindExact("name")->text(), c.name);
    EXPECT_EQ(subject->items()[0].FindExact("digest")->FindExact("sha256")->text(), c.digest);
    if (c.what.starts_with("--hash")) {
      EXPECT_THAT(r.err, Not(HasSubstr("Using payload from: " + dir_.File("dir"))));
    }
  }
}

// The envelope goes to standard output even when a bundle file is written;
// python3-cryptography accepts its signature over the DSSE pre-authentication
// encoding. A plain key has no certificate to write:
// a notice, success, no file.
TEST_F(AttestBlobCmdTest, EnvelopeBundleAndCertificateNotice) {
  const std::string blob = dir_.Write("blob", "attested");
  const std::string bundle = dir_.File("att.bundle");
  const std::string cert = dir_.File("att.crt");
  ToolResult r = Attest({"--predicate", predicate_, "--bundle", bundle, "--output-certificate",
                         cert, blob});
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_THAT(r.err, HasSubstr("Bundle wrote in the file " + bundle));
  EXPECT_THAT(r.err, HasSubstr("Could not output signer certificate."));
  EXPECT_FALSE(std::filesystem::exists(cert));

  // The printed envelope is the bundle's, whose signature python checks.
  auto envelope = ParseJson(r.out);
  ASSERT_TRUE(envelope) << r.out;
  auto in_bundle = ParseJson(*ReadFile(bundle));
  ASSERT_TRUE(in_bundle);
  const JsonValue* dsse = in_bundle->FindExact("dsseEnvelope");
  ASSERT_NE(dsse, nullptr) << in_bundle->text();
  EXPECT_EQ(envelope->FindExact("payloadType")->text(), "application/vnd.in-toto+json");
  EXPECT_EQ(envelope->FindExact("payload")->text(), dsse->FindExact("payload")->text());
  EXPECT_EQ(envelope->FindExact("signatures")->items()[0].FindExact("sig")->text(),
            dsse->FindExact("signatures")->items()[0].FindExact("sig")->text());
  ToolResult checked =
      RunTool("/usr/bin/python3", {"../../../../pkg/varnel/bundle/check_dsse.py", bundle, pub_});
  EXPECT_TRUE(checked.ok) << checked.out;

  // The old format keeps the envelope and the signer's public key, both in
  // base64.
  const std::string old = dir_.File("old.bundle");
  ToolResult o = Attest({"--predicate", predicate_, "--new-bundle-format=false", "--bundle", old,
                         "--output-signature", dir_.File("env.json"), blob});
  ASSERT_TRUE(o.ok) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
  auto doc = ParseJson(*ReadFile(old));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*Base64Decode(doc->FindExact("base64Signature")->text()),
            *ReadFile(dir_.File("env.json")));
  EXPECT_EQ(*Base64Decode(doc->FindExact("cert")->text()), *ReadFile(pub_));
}

// With a signing configuration the statement is signed through bundle
// assembly: certificate for the token, timestamp, log entry; the bundle's
// envelope verifies with the certificate, which chains to the CA.
TEST_F(AttestBlobCmdTest, SigningConfigBundle) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  TempDir files;
  ASSERT_TRUE((*services)->WriteFiles(files.path().string()));
  const std::string blob = dir_.Write("blob", "keyless attested");
  const std::string bundle = dir_.File("keyless.bundle");
  ToolResult r = RunTool(
      VARNEL_BINARY,
      {"attest-blob", "--signing-config", files.File("signing_config.json"), "--trusted-root",
       files.File("trusted_root.json"), "--identity-token", *ReadFile(files.File("token")),
       "--yes", "--predicate", predicate_, "--bundle", bundle, blob});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ((*services)->log().size(), 1u);
  const auto& pki = (*services)->ca().pki();
  const std::string chain = dir_.Write("chain.pem", pki.intermediate().cert_pem + pki.root().cert_pem);
  auto doc = ParseJson(*ReadFile(bundle));
  ASSERT_TRUE(doc);
  const JsonValue* payload = doc->FindExact("dsseEnvelope");
  ASSERT_NE(payload, nullptr) << doc->text();
  auto statement = Base64Decode(payload->FindExact("payload")->text());
  ASSERT_TRUE(statement);
  const std::string statement_path = dir_.Write("statement.json", *statement);
  JsonValue st = Statement(statement_path);
  const std::string hex = HexEncode(RunTool("openssl", {"dgst", "-sha256", "-binary", blob}).out);
  EXPECT_EQ(st.FindExact("subject")->items()[0].FindExact("digest")->FindExact("sha256")->text(),
            hex);
  ToolResult check = RunTool("/usr/bin/python3", {"../../../../trust/pkg/sign/verify_bundle.py",
                                                  bundle, statement_path, chain});
  EXPECT_TRUE(check.ok) << check.out << check.err;
}

}  // namespace
}  // namespace varnel::attest
