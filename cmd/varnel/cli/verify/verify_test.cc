// `varnel verify` and `varnel verify-attestation`: the option checks and the
// new-format output transform in process, and the real executable against
// a loopback docker-registry holding images that our own `sign`, `attest`
// and `save` prepared (with a key pair made by `generate-key-pair`, or
// keyless with the loopback services of TestServices). What verify prints
// on standard output is read back with python3.
#include "cmd/varnel/cli/verify/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/seeding/seeding.h"
#include "cmd/varnel/cli/verify/verify_setup_testutil.h"
#include "internal/base/context.h"
#include "internal/cli/command.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "pkg/oci/static/static.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"

namespace varnel::verify {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- in process ----

TEST(BundleCheckFieldsTest, ListsEveryRefusedFieldOfBothRecords) {
  testutil::ExpectBundleCheckFieldsInStep<VerifyCommand>();
  testutil::ExpectBundleCheckFieldsInStep<VerifyAttestationCommand>();
}

// Option errors come back before anything is fetched: the one image named
// here is a loopback port nobody listens on, and no case gets that far.
TEST(ExecTest, OptionErrorsBeforeAnyFetch) {
  const Context ctx = Context::Background();
  const std::vector<std::string> image = {"127.0.0.1:9/nothing:here"};

  VerifyCommand no_args;
  no_args.KeyRef = "k.pub";
  auto st = no_args.Exec(ctx, {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(cli::ErrHelp()));

  VerifyCommand attachment;
  attachment.KeyRef = "k.pub";
  attachment.Attachment = "foo";
  st = attachment.Exec(ctx, image);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(cli::ErrHelp()));

  VerifyCommand key_and_identity;
  key_and_identity.KeyRef = "k.pub";
  key_and_identity.CertVerifyOptions.CertIdentity = "me@example.test";
  st = key_and_identity.Exec(ctx, image);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().As<options::KeyAndIdentityParseError>()) << st.error().message();

  VerifyAttestationCommand att_key_and_sk;
  att_key_and_sk.KeyRef = "k.pub";
  att_key_and_sk.Sk = true;
  st = att_key_and_sk.Exec(ctx, image);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().As<options::KeyParseError>()) << st.error().message();

  VerifyAttestationCommand att_no_args;
  st = att_no_args.Exec(ctx, {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(cli::ErrHelp()));
}

TEST(ExecTest, KeylessNeedsIdentityAndIssuer) {
  struct Case {
    std::string name;
    std::string identity, identity_re, issuer, issuer_re;
    std::string want;
  } cases[] = {
      {"nothing", "", "", "", "",
       "--certificate-identity or --certificate-identity-regexp is required for verification in "
       "keyless mode"},
      {"issuer only", "", "", "https://issuer.example.test", "",
       "--certificate-identity or --certificate-identity-regexp is required for verification in "
       "keyless mode"},
      {"identity only", "me@example.test", "", "", "",
       "--certificate-oidc-issuer or --certificate-oidc-issuer-regexp is required for "
       "verification in keyless mode"},
      {"identity regexp only", "", ".*@example.test", "", "",
       "--certificate-oidc-issuer or --certificate-oidc-issuer-regexp is required for "
       "verification in keyless mode"},
  };
  for (const Case& c : cases) {
    VerifyCommand v;
    v.CertVerifyOptions.CertIdentity = c.identity;
    v.CertVerifyOptions.CertIdentityRegexp = c.identity_re;
    v.CertVerifyOptions.CertOidcIssuer = c.issuer;
    v.CertVerifyOptions.CertOidcIssuerRegexp = c.issuer_re;
    auto st = v.Exec(Context::Background(), {"127.0.0.1:9/nothing:here"});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;

    VerifyAttestationCommand a;
    a.CertVerifyOptions = v.CertVerifyOptions;
    st = a.Exec(Context::Background(), {"127.0.0.1:9/nothing:here"});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
  }
}

// A policy file of another kind is refused before the image is looked at
// (the loopback port would refuse the connection with another message).
TEST(ExecTest, PolicyExtensionCheckedBeforeAnyFetch) {
  for (const std::string bad : {"p.json", "policy", "dir.cue/policy", "p.CUE", "p.rego.txt"}) {
    VerifyAttestationCommand a;
    a.KeyRef = "k.pub";
    a.IgnoreTlog = true;
    a.Policies = {"ok.rego", bad};
    auto st = a.Exec(Context::Background(), {"127.0.0.1:9/nothing:here"});
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), "invalid policy format, expected .cue or .rego") << bad;
  }
}

// A DSSE envelope (as a verified bundle's signature carries it) of a
// statement with these subjects.
oci::SignaturePtr Envelope(const std::string& payload_type, const std::string& statement) {
  const std::string env = R"({"payloadType":")" + payload_type + R"(","payload":")" +
                          Base64Encode(statement) + R"(","signatures":[{"sig":"AA=="}]})";
  auto sig = oci::static_::NewSignature(env, "");
  EXPECT_TRUE(sig) << sig.error().message();
  return sig ? *sig : nullptr;
}

std::string Statement(const std::string& subjects, const std::string& predicate) {
  return R"({"_type":"https://in-toto.io/Statement/v1","subject":)" + subjects +
         R"(,"predicateType":"https://example.test/p/v1","predicate":)" + predicate + "}";
}

TEST(TransformOutputTest, SimpleSigningDocumentOfEachStatement) {
  struct Case {
    std::string name;
    std::string subjects;
    std::string want_digest;
  } cases[] = {
      {"sha256 chosen among several",
       R"([{"name":"a","digest":{"sha512":"bb","sha256":"aa","md5":"cc"}},{"digest":{"sha256":"dd"}}])",
       "sha256:aa"},
      {"else the smallest algorithm name", R"([{"digest":{"sha512":"bb","md5":"cc"}}])", "md5:cc"},
  };
  for (const Case& c : cases) {
    auto out =
        transformOutput({Envelope("application/vnd.in-toto+json",
                                  Statement(c.subjects, R"({"z":"last","a":{"n":1},"m":[true]})"))},
                        "registry.test/app:v1");
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    ASSERT_EQ(out->size(), 1u);
    auto payload = (*out)[0]->Payload();
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, R"({"critical":{"identity":{"docker-reference":"registry.test/app:v1"},)"
                        R"("image":{"docker-manifest-digest":")" +
                            c.want_digest +
                            R"("},"type":"https://example.test/p/v1"},)"
                            R"("optional":{"a":{"n":1},"m":[true],"z":"last"}})")
        << c.name;
    auto b64 = (*out)[0]->Base64Signature();
    ASSERT_TRUE(b64);
    EXPECT_EQ(*b64, "");
  }
}

TEST(TransformOutputTest, RefusesWhatIsNotAnInTotoEnvelope) {
  struct Case {
    std::string name;
    oci::SignaturePtr sig;
    std::string want;  // a part of the message
  } cases[] = {
      {"other payload type",
       Envelope("text/plain", Statement(R"([{"digest":{"sha256":"aa"}}])", "{}")),
       "unable to understand payload type text/plain"},
      {"no subject", Envelope("application/vnd.in-toto+json", Statement("[]", "{}")),
       "no intoto subject or digest found"},
      {"subject without digest",
       Envelope("application/vnd.in-toto+json", Statement(R"([{"name":"a"}])", "{}")),
       "no intoto subject or digest found"},
      {"statement not JSON", Envelope("application/vnd.in-toto+json", "{not json"), ""},
      {"envelope not JSON", *oci::static_::NewSignature("not json", ""), ""},
  };
  for (const Case& c : cases) {
    auto out = transformOutput({c.sig}, "registry.test/app:v1");
    ASSERT_FALSE(out) << c.name;
    EXPECT_THAT(out.error().message(), HasSubstr(c.want)) << c.name;
  }
}

// ---- the real executable ----

// The members of a verify JSON output, read by python3: one line per
// signature, "<docker-manifest-digest> <docker-reference> <type> <optional as
// sorted JSON>".
std::string ReadOutputWithPython(const std::string& json) {
  ToolResult r = RunTool("/usr/bin/python3",
                         {"-c",
                          "import json,sys\n"
                          "doc=json.load(sys.stdin)\n"
                          "for s in doc:\n"
                          "  c=s['critical']\n"
                          "  print(c['image']['docker-manifest-digest'],"
                          " c['identity']['docker-reference'], c['type'],"
                          " json.dumps(s.get('optional'), sort_keys=True))\n"},
                         json);
  EXPECT_TRUE(r.ok) << r.err << json;
  return r.out;
}

class VerifyImageTest : public seeding::RegistryTest {
 protected:
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    ToolResult made =
        RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix", tmp_.File("k")});
    ASSERT_TRUE(made.ok) << made.err;
    key_ = tmp_.File("k.key");
    pub_ = tmp_.File("k.pub");
  }

  // A repository of its own holding one image; answers "<repo>@sha256:...".
  static std::string SeedImage(const std::string& name) {
    const std::string repo = seeding::Repository("verify/" + name);
    auto digested = seeding::SeedImage(seeding::Ref(repo + ":v1"), "verify " + name);
    EXPECT_TRUE(digested) << digested.error().message();
    return digested ? repo + "@" + digested->digest->String() : "";
  }

  static std::string DigestOf(const std::string& image) {
    return image.substr(image.find('@') + 1);
  }

  static ToolResult Varnel(const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {command, "--allow-http-registry"});
    return RunTool(VARNEL_BINARY, args);
  }

  // An old-format signature with this test's key, no log.
  void SignWithKey(const std::string& image, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--key", key_, "--new-bundle-format=false",
                                     "--use-signing-config=false", "--tlog-upload=false"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(image);
    ToolResult r = Varnel("sign", args);
    ASSERT_TRUE(r.ok) << r.err;
  }

  // `verify` with this test's public key and no log.
  ToolResult VerifyWithKey(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--key", pub_, "--insecure-ignore-tlog"});
    return Varnel("verify", args);
  }

  TempDir tmp_;
  ScopedEnv password_{"VARNEL_PASSWORD", ""};
  std::string key_, pub_;
};

// The old format with a key: the header says what was checked, the JSON on
// standard output is the signed payload with its annotations, and the text
// form is the payload itself.
TEST_F(VerifyImageTest, KeySignedImageVerifies) {
  const std::string image = SeedImage("key");
  const std::string payload = tmp_.File("payload");
  SignWithKey(image, {"-a", "team=infra", "--output-payload", payload});

  ToolResult r = VerifyWithKey({"-a", "team=infra", image});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\nVerification for " + image +
                               " --\n"
                               "The following checks were performed on each of these "
                               "signatures:\n"
                               "  - The specified annotations were verified.\n"
                               "  - The varnel claims were validated\n"
                               "  - The signatures were verified against the specified public "
                               "key\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("certificate authority")));
  EXPECT_EQ(ReadOutputWithPython(r.out),
            DigestOf(image) + " " + image.substr(0, image.find('@')) +
                " varnel container image signature {\"team\": \"infra\"}\n");

  ToolResult text = VerifyWithKey({"-o", "text", image});
  ASSERT_TRUE(text.ok) << text.err;
  EXPECT_EQ(text.out, testfiles::ReadFile(payload) + "\n");

  // By tag, and with one worker.
  const std::string tagged = image.substr(0, image.find('@')) + ":v1";
  ToolResult by_tag = VerifyWithKey({"--max-workers", "1", tagged});
  ASSERT_TRUE(by_tag.ok) << by_tag.err;
  EXPECT_THAT(by_tag.err, HasSubstr("Verification for " + tagged + " --"));
}

// The new format with a key and no log: the bundle referrer is verified
// with the key alone (no trust material is needed or fetched) and shown as
// a simple-signing document of the image.
TEST_F(VerifyImageTest, KeySignedBundleVerifiesWithoutTrustMaterial) {
  const std::string image = SeedImage("key-bundle");
  ToolResult signed_ = Varnel("sign", {"--key", key_, "--use-signing-config=false",
                                       "--tlog-upload=false", image});
  ASSERT_TRUE(signed_.ok) << signed_.err;

  ToolResult r = VerifyWithKey({image});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("  - The signatures were verified against the specified public "
                               "key\n"));
  EXPECT_THAT(ReadOutputWithPython(r.out), HasSubstr(DigestOf(image) + " " + image + " "));

  // Without --insecure-ignore-tlog the new format needs trust material;
  // BRAMWICK_ROOT_FILE chooses the per-item road, which loads none (and
  // keeps TUF from being asked).
  ScopedEnv per_item("BRAMWICK_ROOT_FILE", tmp_.File("no-such-root.pem"));
  ToolResult needs_root = Varnel("verify", {"--key", pub_, image});
  EXPECT_EQ(needs_root.exit_code, 1);
  EXPECT_THAT(needs_root.err, HasSubstr("trusted root is required when using new bundle format"));
}

// Image-signature failures carry their exit codes; other failures exit 1.
TEST_F(VerifyImageTest, ExitCodes) {
  const std::string signed_image = SeedImage("codes");
  SignWithKey(signed_image, {"-a", "team=infra"});
  const std::string unsigned_image = SeedImage("codes-unsigned");
  ToolResult other =
      RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix", tmp_.File("other")});
  ASSERT_TRUE(other.ok) << other.err;

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {"unsigned", {"--key", pub_, unsigned_image}, 10, "no signatures found"},
      {"missing tag",
       {"--key", pub_, signed_image.substr(0, signed_image.find('@')) + ":missing"},
       11,
       ""},
      {"wrong key", {"--key", tmp_.File("other.pub"), signed_image}, 12, "no matching signatures"},
      {"wrong annotation",
       {"--key", pub_, "-a", "team=other", signed_image},
       12,
       "no matching signatures"},
      {"bad reference", {"--key", pub_, "Not A Reference"}, 1, "parsing reference"},
      // The deprecated SBOM road looks for signatures of the SBOM's tag,
      // which this image does not have.
      {"no sbom attached",
       {"--key", pub_, "--attachment", "sbom", signed_image},
       11,
       "WARNING: SBOM attachments are deprecated"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--insecure-ignore-tlog");
    ToolResult r = Varnel("verify", args);
    EXPECT_EQ(r.exit_code, c.code) << c.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// Verified with our own `save` output: the layout directory is verified
// like the registry image.
TEST_F(VerifyImageTest, LocalImageAfterSave) {
  const std::string image = SeedImage("local");
  SignWithKey(image);
  const std::string dir = tmp_.File("saved");
  ToolResult saved = Varnel("save", {"--dir", dir, image});
  ASSERT_TRUE(saved.ok) << saved.err;

  ToolResult r = VerifyWithKey({"--local-image", dir});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\nVerification for " + dir + " --\n"));
  EXPECT_THAT(ReadOutputWithPython(r.out), HasSubstr(DigestOf(image) + " "));

  ToolResult other =
      RunTool(VARNEL_BINARY, {"generate-key-pair", "--output-key-prefix", tmp_.File("other")});
  ASSERT_TRUE(other.ok) << other.err;
  ToolResult wrong = Varnel(
      "verify", {"--key", tmp_.File("other.pub"), "--insecure-ignore-tlog", "--local-image", dir});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.out, "");
}

// Keyless in the new format, with the signing configuration and trusted
// root of the loopback services: the signer's identity decides, the format
// is chosen on the first image for all of them, and a saved layout holding
// the bundle verifies too.
TEST_F(VerifyImageTest, KeylessBundleVerifiesByIdentity) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  const std::string svc = tmp_.File("svc");
  ASSERT_TRUE((*services)->WriteFiles(svc));
  const std::string image = SeedImage("keyless");
  ToolResult signed_ =
      Varnel("sign", {"--signing-config", svc + "/signing_config.json", "--trusted-root",
                      svc + "/trusted_root.json", "--identity-token",
                      testfiles::ReadFile(svc + "/token"), "--yes", image});
  ASSERT_TRUE(signed_.ok) << signed_.err;

  const std::string issuer = (*services)->issuer().issuer();
  auto verify = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--trusted-root", svc + "/trusted_root.json"});
    return Varnel("verify", args);
  };

  ToolResult r = verify(
      {"--certificate-identity", "user@example.com", "--certificate-oidc-issuer", issuer, image});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\nVerification for " + image +
                               " --\n"
                               "The following checks were performed on each of these signatures:\n"
                               "  - The varnel claims were validated\n"
                               "  - Existence of the claims in the transparency log was verified "
                               "offline\n"
                               "  - The code-signing certificate was verified using trusted "
                               "certificate authority certificates\n"));
  // The statement shown as a simple-signing document: the image's digest
  // under the name verified.
  EXPECT_THAT(ReadOutputWithPython(r.out), HasSubstr(DigestOf(image) + " " + image + " "));

  ToolResult by_regexp =
      verify({"--certificate-identity-regexp", "^user@example\\.com$",
              "--certificate-oidc-issuer-regexp", "^http://127\\.0\\.0\\.1:", image});
  EXPECT_TRUE(by_regexp.ok) << by_regexp.err;

  for (const auto& [flag, value] : std::vector<std::pair<std::string, std::string>>{
           {"--certificate-identity", "someone@example.com"},
           {"--certificate-oidc-issuer", "https://issuer.example.test"}}) {
    std::vector<std::string> args = {"--certificate-identity",
                                     "user@example.com",
                                     "--certificate-oidc-issuer",
                                     issuer,
                                     flag,
                                     value,
                                     image};
    ToolResult wrong = verify(args);
    EXPECT_EQ(wrong.exit_code, 1) << flag << ": " << wrong.err;
    EXPECT_THAT(wrong.err, HasSubstr("failed to verify certificate identity")) << flag;
    EXPECT_EQ(wrong.out, "") << flag;
  }

  // The format is chosen on the first image: an image without bundles
  // after it is looked for in the new format, and fails as such (no exit
  // code of the old format), after the first was printed.
  const std::string bare = SeedImage("keyless-bare");
  ToolResult mixed = verify({"--certificate-identity", "user@example.com",
                             "--certificate-oidc-issuer", issuer, image, bare});
  EXPECT_EQ(mixed.exit_code, 1) << mixed.err;
  EXPECT_THAT(mixed.err, HasSubstr("Error: no valid bundles exist in registry"));
  EXPECT_THAT(mixed.err, HasSubstr("Verification for " + image + " --"));
  EXPECT_THAT(mixed.err, Not(HasSubstr("Verification for " + bare + " --")));
  EXPECT_THAT(mixed.out, HasSubstr(DigestOf(image)));

  // The saved layout holds the bundle: verified as an attestation, printed
  // as the envelope.
  const std::string dir = tmp_.File("saved");
  ToolResult saved = Varnel("save", {"--dir", dir, image});
  ASSERT_TRUE(saved.ok) << saved.err;
  ToolResult local =
      verify({"--certificate-identity", "user@example.com", "--certificate-oidc-issuer", issuer,
              "--local-image", "-o", "text", dir});
  ASSERT_TRUE(local.ok) << local.err;
  ToolResult statement =
      RunTool("/usr/bin/python3",
              {"-c",
               "import base64,json,sys\n"
               "env=json.loads(sys.stdin.readline())\n"
               "st=json.loads(base64.b64decode(env['payload']))\n"
               "print(env['payloadType'], 'sha256:'+st['subject'][0]['digest']['sha256'])\n"},
              local.out);
  ASSERT_TRUE(statement.ok) << statement.err << local.out;
  EXPECT_EQ(statement.out, "application/vnd.in-toto+json " + DigestOf(image) + "\n");
}

// Keyless in the old format: the certificate, log bundle and timestamp on
// the signature layer are checked against the trusted root of the loopback
// services, the log entry offline; the JSON output carries the signer's
// identity and the log bundle. The authority answered a detached SCT,
// which the old format does not store, so the SCT check is skipped.
TEST_F(VerifyImageTest, KeylessOldFormatVerifiesOffline) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  const std::string svc = tmp_.File("svc");
  ASSERT_TRUE((*services)->WriteFiles(svc));
  const std::string image = SeedImage("keyless-old");
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", svc + "/ct_log.pub");
  ToolResult signed_ = Varnel(
      "sign", {"--new-bundle-format=false", "--use-signing-config=false", "--dravin-url",
               (*services)->ca().url(), "--pelto-url", (*services)->log().url(),
               "--timestamp-server-url", (*services)->tsa().url(), "--identity-token",
               testfiles::ReadFile(svc + "/token"), "--yes", image});
  ASSERT_TRUE(signed_.ok) << signed_.err;

  const std::string issuer = (*services)->issuer().issuer();
  ToolResult r = Varnel("verify", {"--insecure-ignore-sct", "--trusted-root",
                                   svc + "/trusted_root.json", "--pelto-url",
                                   (*services)->log().url(), "--certificate-identity",
                                   "user@example.com", "--certificate-oidc-issuer", issuer, image});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("  - The varnel claims were validated\n"
                               "  - Existence of the claims in the transparency log was verified "
                               "offline\n"
                               "  - The code-signing certificate was verified using trusted "
                               "certificate authority certificates\n"));
  const std::string shown = ReadOutputWithPython(r.out);
  EXPECT_THAT(shown, HasSubstr(DigestOf(image) + " "));
  EXPECT_THAT(shown, HasSubstr("\"Subject\": \"user@example.com\""));
  EXPECT_THAT(shown, HasSubstr("\"Issuer\": \"" + issuer + "\""));
  EXPECT_THAT(shown, HasSubstr("\"Bundle\": {"));

  ToolResult wrong = Varnel("verify", {"--insecure-ignore-sct", "--trusted-root",
                                       svc + "/trusted_root.json",
                                       "--pelto-url", (*services)->log().url(),
                                       "--certificate-identity", "someone@example.com",
                                       "--certificate-oidc-issuer", issuer, image});
  EXPECT_EQ(wrong.exit_code, 12) << wrong.err;
}

// verify-attestation of a keyless attestation stored as a bundle referrer:
// the identity and a Rego policy both decide.
TEST_F(VerifyImageTest, KeylessAttestationBundleWithPolicy) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  const std::string svc = tmp_.File("svc");
  ASSERT_TRUE((*services)->WriteFiles(svc));
  const std::string image = SeedImage("keyless-att");
  const std::string predicate = tmp_.Write("predicate.json", R"({"builder":{"id":"ci"}})");
  ToolResult attested = Varnel(
      "attest", {"--signing-config", svc + "/signing_config.json", "--trusted-root",
                 svc + "/trusted_root.json", "--identity-token",
                 testfiles::ReadFile(svc + "/token"), "--yes", "--predicate", predicate, "--type",
                 "https://example.test/build/v1", image});
  ASSERT_TRUE(attested.ok) << attested.err;
  const std::string pass = tmp_.Write(
      "pass.rego", "package signature\n\nallow {\n  input.predicate.builder.id == \"ci\"\n}\n");
  const std::string fail = tmp_.Write(
      "fail.rego", "package signature\n\nallow {\n  input.predicate.builder.id == \"cd\"\n}\n");

  auto verify_att = [&](const std::string& identity, const std::string& policy) {
    return Varnel("verify-attestation",
                  {"--trusted-root", svc + "/trusted_root.json", "--certificate-identity",
                   identity, "--certificate-oidc-issuer", (*services)->issuer().issuer(),
                   "--type", "https://example.test/build/v1", "--policy", policy, image});
  };
  ToolResult ok = verify_att("user@example.com", pass);
  ASSERT_TRUE(ok.ok) << ok.err;
  EXPECT_THAT(ok.err, HasSubstr("Existence of the claims in the transparency log was verified "
                                "offline"));
  EXPECT_THAT(ok.out, HasSubstr("\"payloadType\":\"application/vnd.in-toto+json\""));

  ToolResult refused = verify_att("user@example.com", fail);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("1 validation errors occurred"));
  ToolResult stranger = verify_att("someone@example.com", pass);
  EXPECT_EQ(stranger.exit_code, 1);
  EXPECT_THAT(stranger.err, HasSubstr("failed to verify certificate identity"));
  EXPECT_EQ(stranger.out, "");
}

// verify-attestation with CUE and Rego policies over an attestation our
// `attest` stored with the key.
TEST_F(VerifyImageTest, AttestationPolicies) {
  const std::string image = SeedImage("policies");
  const std::string predicate = tmp_.Write("predicate.json", R"({"builder":{"id":"ci"}})");
  static constexpr char kType[] = "https://example.test/build/v1";
  ToolResult attested = Varnel(
      "attest", {"--key", key_, "--new-bundle-format=false", "--use-signing-config=false",
                 "--tlog-upload=false", "--yes", "--predicate", predicate, "--type", kType, image});
  ASSERT_TRUE(attested.ok) << attested.err;

  const std::string pass_cue = tmp_.Write("pass.cue", "predicate: builder: id: \"ci\"\n");
  const std::string fail_cue = tmp_.Write("fail.cue", "predicate: builder: id: \"other\"\n");
  const std::string pass_rego = tmp_.Write(
      "pass.rego", "package signature\n\nallow {\n  input.predicate.builder.id == \"ci\"\n}\n");
  const std::string fail_rego = tmp_.Write(
      "fail.rego", "package signature\n\nallow {\n  input.predicate.builder.id == \"other\"\n}\n");

  auto verify_att = [&](std::vector<std::string> policies, const std::string& type) {
    std::vector<std::string> args = {"--key", pub_, "--insecure-ignore-tlog", "--type", type};
    for (const std::string& p : policies) args.insert(args.end(), {"--policy", p});
    args.push_back(image);
    return Varnel("verify-attestation", args);
  };

  struct Case {
    std::string name;
    std::vector<std::string> policies;
    int errors;  // 0: passes
  } cases[] = {
      {"no policy", {}, 0},
      {"cue passes", {pass_cue}, 0},
      {"rego passes", {pass_rego}, 0},
      {"both pass", {pass_cue, pass_rego}, 0},
      {"cue fails", {fail_cue}, 1},
      {"rego fails", {fail_rego}, 1},
      {"both fail", {fail_cue, fail_rego}, 2},
  };
  for (const Case& c : cases) {
    ToolResult r = verify_att(c.policies, kType);
    if (c.errors == 0) {
      ASSERT_TRUE(r.ok) << c.name << ": " << r.err;
      EXPECT_THAT(r.err, HasSubstr("\nVerification for " + image + " --\n")) << c.name;
      // The envelope on one line: its statement is the attested predicate.
      ToolResult read = RunTool("/usr/bin/python3",
                                {"-c",
                                 "import base64,json,sys\n"
                                 "env=json.loads(sys.stdin.readline())\n"
                                 "st=json.loads(base64.b64decode(env['payload']))\n"
                                 "print(st['predicateType'], st['predicate']['builder']['id'])\n"},
                                r.out);
      ASSERT_TRUE(read.ok) << read.err << r.out;
      EXPECT_EQ(read.out, std::string(kType) + " ci\n") << c.name;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_THAT(r.err, HasSubstr("There are " + std::to_string(c.errors) +
                                   " number of errors occurred during the validation:\n\n- "))
          << c.name;
      EXPECT_THAT(r.err, HasSubstr(std::to_string(c.errors) + " validation errors occurred"))
          << c.name;
      EXPECT_EQ(r.out, "") << c.name;
    }
  }

  ToolResult other_type = verify_att({pass_rego}, "https://example.test/other/v1");
  EXPECT_EQ(other_type.exit_code, 1);
  EXPECT_THAT(other_type.err,
              HasSubstr("none of the attestations matched the predicate type: "
                        "https://example.test/other/v1, found: https://example.test/build/v1"));

  // The attestation saved with the image: the layout is judged the same.
  const std::string dir = tmp_.File("saved");
  ToolResult saved = Varnel("save", {"--dir", dir, image});
  ASSERT_TRUE(saved.ok) << saved.err;
  for (const auto& [policy, passes] :
       std::vector<std::pair<std::string, bool>>{{pass_rego, true}, {fail_rego, false}}) {
    ToolResult local = Varnel("verify-attestation", {"--key", pub_, "--insecure-ignore-tlog",
                                                     "--type", kType, "--policy", policy,
                                                     "--local-image", dir});
    EXPECT_EQ(local.ok, passes) << policy << ": " << local.err;
    if (passes) {
      EXPECT_THAT(local.err, HasSubstr("\nVerification for " + dir + " --\n"));
      EXPECT_THAT(local.out, HasSubstr("\"payloadType\":\"application/vnd.in-toto+json\""));
    }
  }
}

}  // namespace
}  // namespace varnel::verify
