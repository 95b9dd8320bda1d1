// `varnel sign-blob` as users run it: the real executable with keys made by
// openssl, its signatures checked by openssl and python3-cryptography, its
// services the loopback CA, log, timestamp authority and OIDC issuer of
// TestServices.
#include "cmd/varnel/cli/sign/sign_blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "pkg/varnel/keys/key_file.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/dravin/certificate/identity.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel::sign {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPassword[] = "blob test password";

struct KeyFiles {
  std::string pem;  // unencrypted, for openssl
  std::string key;  // our encrypted key file
  std::string pub;  // "PUBLIC KEY" PEM
};

class SignBlobCmdTest : public ::testing::Test {
 protected:
  SignBlobCmdTest() : password_("VARNEL_PASSWORD", kPassword) {}

  // A key made by openssl genpkey and imported into our key format.
  KeyFiles Key(const std::string& name, const std::string& genpkey_args) {
    KeyFiles k{dir_.File(name + ".pem"), dir_.File(name + ".key"), dir_.File(name + ".pub")};
    EXPECT_TRUE(GenerateKey(genpkey_args, k.pem));
    auto imported = ImportKeyPair(k.pem, [](bool) { return Result<SecretBytes>(SecretBytes(kPassword)); });
    EXPECT_TRUE(imported) << imported.error().message();
    if (imported) {
      dir_.Write(name + ".key", imported->PrivateBytes);
      dir_.Write(name + ".pub", imported->PublicBytes);
    }
    return k;
  }

  // A self-signed certificate of `k`'s key, as PEM, made by openssl.
  std::string Certificate(const KeyFiles& k, const std::string& name) {
    const std::string path = dir_.File(name + ".crt");
    ToolResult r = RunTool("openssl", {"req", "-new", "-x509", "-key", k.pem, "-subj",
                                       "/CN=blob signer", "-days", "2", "-out", path});
    EXPECT_TRUE(r.ok) << r.err;
    return path;
  }

  TestServices& Services() {
    if (!services_) {
      auto started = TestServices::Start();
      EXPECT_TRUE(started) << started.error().message();
      services_ = std::move(*started);
      auto written = services_->WriteFiles(services_dir_.path().string());
      EXPECT_TRUE(written) << written.error().message();
    }
    return *services_;
  }
  std::string ServiceFile(const std::string& name) { return services_dir_.File(name); }
  std::string Token() {
    auto token = ReadFile(ServiceFile("token"));
    EXPECT_TRUE(token);
    return token ? *token : "";
  }
  std::string CaChainPem() {
    const auto& pki = Services().ca().pki();
    return pki.intermediate().cert_pem + pki.root().cert_pem;
  }

  static ToolResult SignBlob(std::vector<std::string> args, std::string_view in = {}) {
    args.insert(args.begin(), "sign-blob");
    return RunTool(VARNEL_BINARY, args, in);
  }
  static ToolResult Openssl(const std::vector<std::string>& args, std::string_view in = {}) {
    return RunTool("openssl", args, in);
  }

  TempDir dir_;
  TempDir services_dir_;
  ScopedEnv password_;
  std::unique_ptr<TestServices> services_;
};

// A plain key signs a file and standard input alike; openssl accepts the
// signature of the blob's SHA-256. Base64 text ends in a line end, raw bytes
// do not; only a file names its payload.
TEST_F(SignBlobCmdTest, KeySignatureVerifiesWithOpenssl) {
  const KeyFiles k = Key("p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  const std::string blob = dir_.Write("blob", "release artifact\n");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string in;
    bool b64;  // raw bytes with a line end added would not verify
  } cases[] = {
      {"file", {blob}, "", true},
      {"standard input", {"-"}, "release artifact\n", true},
      {"raw bytes", {"--b64=false", blob}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--key", k.key, "--use-signing-config=false",
                                     "--tlog-upload=false"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = SignBlob(args, c.in);
    ASSERT_TRUE(r.ok) << r.err;
    std::string sig = r.out;
    if (c.b64) {
      ASSERT_FALSE(sig.empty());
      EXPECT_EQ(sig.back(), '\n');
      auto decoded = Base64Decode(sig.substr(0, sig.size() - 1));
      ASSERT_TRUE(decoded) << sig;
      sig = *decoded;
    }
    if (c.in.empty()) {
      EXPECT_THAT(r.err, HasSubstr("Using payload from: " + blob));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("Using payload from")));
    }
    const std::string sig_path = dir_.Write("sig", sig);
    ToolResult v = Openssl({"dgst", "-sha256", "-verify", k.pub, "-signature", sig_path, blob});
    EXPECT_TRUE(v.ok) << v.out << v.err;
  }
}

// Without the log an Ed25519 key signs the message itself (pure Ed25519),
// which openssl checks over the raw input.
TEST_F(SignBlobCmdTest, PureEd25519WithoutTheLog) {
  const KeyFiles k = Key("ed", "-algorithm ED25519");
  const std::string blob = dir_.Write("blob", "ed25519 artifact");
  const std::string sig_path = dir_.File("ed.sig");
  ToolResult r = SignBlob({"--key", k.key, "--use-signing-config=false", "--tlog-upload=false",
                           "--b64=false", "--output-signature", sig_path, blob});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Wrote signature to file " + sig_path));
  EXPECT_THAT(r.err, Not(HasSubstr("By typing 'y'")));
  struct stat st {};
  ASSERT_EQ(::stat(sig_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ToolResult v = Openssl({"pkeyutl", "-verify", "-pubin", "-inkey", k.pub, "-rawin", "-in", blob,
                          "-sigfile", sig_path});
  EXPECT_TRUE(v.ok) << v.out << v.err;
}

// A P-384 key with the old bundle format and the log asks whether to go on
// with SHA-384: --yes prints both lines and records the entry; a declined
// answer ends the run before anything is signed or uploaded.
TEST_F(SignBlobCmdTest, NonSha256OldFormatAsks) {
  const KeyFiles k = Key("p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384");
  const std::string blob = dir_.Write("blob", "p384 artifact");
  const std::string log = Services().log().url();
  const std::vector<std::string> common = {"--key", k.key, "--use-signing-config=false",
                                           "--new-bundle-format=false", "--pelto-url", log};
  std::vector<std::string> yes = common;
  const std::string bundle = dir_.File("old.bundle");
  yes.insert(yes.end(), {"--yes", "--bundle", bundle, blob});
  ToolResult r = SignBlob(yes);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Non SHA256 hash function is not supported for old bundle format."));
  EXPECT_THAT(r.err, HasSubstr("Continuing with non SHA256 hash function and old bundle format"));
  EXPECT_THAT(r.err, HasSubstr("tlog entry created with index:"));
  EXPECT_EQ(Services().log().size(), 1u);
  auto doc = ParseJson(*ReadFile(bundle));
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->FindExact("peltoBundle"), nullptr) << doc->text();
  const std::string sig_path =
      dir_.Write("p384.sig", *Base64Decode(doc->FindExact("base64Signature")->text()));
  ToolResult v = Openssl({"dgst", "-sha384", "-verify", k.pub, "-signature", sig_path, blob});
  EXPECT_TRUE(v.ok) << v.out << v.err;

  // Privacy statement accepted, then the SHA-384 question declined.
  std::vector<std::string> no = common;
  no.push_back(blob);
  ToolResult declined = SignBlob(no, "y\nn\n");
  EXPECT_FALSE(declined.ok);
  EXPECT_TRUE(declined.out.empty()) << declined.out;
  EXPECT_EQ(Services().log().size(), 1u);
}

// --rfc3161-timestamp gets the authority's answer over the raw signature;
// openssl ts verifies it against the authority's chain.
TEST_F(SignBlobCmdTest, TimestampVerifiesWithOpensslTs) {
  const KeyFiles k = Key("p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  const std::string blob = dir_.Write("blob", "stamped artifact");
  const std::string stamp = dir_.File("stamp.json");
  const std::string sig_path = dir_.File("stamped.sig");
  ToolResult r = SignBlob({"--key", k.key, "--use-signing-config=false", "--tlog-upload=false",
                           "--new-bundle-format=false", "--timestamp-server-url",
                           Services().tsa().url(), "--rfc3161-timestamp", stamp, "--b64=false",
                           "--output-signature", sig_path, blob});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("RFC3161 timestamp written to file " + stamp));
  auto doc = ParseJson(*ReadFile(stamp));
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->Find("SignedRFC3161Timestamp"), nullptr) << doc->text();
  auto der = Base64Decode(doc->Find("SignedRFC3161Timestamp")->text());
  ASSERT_TRUE(der);
  const std::string reply = dir_.Write("reply.der", *der);
  const std::string root = dir_.Write("tsa-root.pem", Services().tsa().root_pem());
  const std::string leaf = dir_.Write("tsa-leaf.pem", Services().tsa().leaf_pem());
  ToolResult v = Openssl({"ts", "-verify", "-in", reply, "-data", sig_path, "-CAfile", root,
                          "-untrusted", leaf});
  EXPECT_TRUE(v.ok) << v.out << v.err;
}

// Bundles without a signing configuration: the new format names a plain
// key by its hint and a certificate by its DER; the old format keeps the
// certificate as base64 of its PEM text. A plain key has no certificate to
// write, and that is no error.
TEST_F(SignBlobCmdTest, BundlesNameTheSigner) {
  const KeyFiles k = Key("p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  const std::string cert = Certificate(k, "signer");
  const std::string cert_pem = *ReadFile(cert);
  const std::string blob = dir_.Write("blob", "bundled artifact\n");
  const std::vector<std::string> common = {"--key", k.key, "--use-signing-config=false",
                                           "--tlog-upload=false"};

  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(blob);
    ToolResult r = SignBlob(args);
    EXPECT_TRUE(r.ok) << r.err;
    return r;
  };

  const std::string hinted = dir_.File("hint.bundle");
  const std::string no_cert = dir_.File("none.crt");
  ToolResult r = run({"--bundle", hinted, "--new-bundle-format=false", "--output-certificate",
                      no_cert});
  EXPECT_FALSE(std::filesystem::exists(no_cert));
  EXPECT_THAT(r.err, Not(HasSubstr("Wrote certificate")));

  run({"--bundle", hinted});
  auto doc = ParseJson(*ReadFile(hinted));
  ASSERT_TRUE(doc);
  auto der = RunTool("openssl", {"pkey", "-pubin", "-in", k.pub, "-outform", "DER"});
  auto sum = Openssl({"dgst", "-sha256", "-binary"}, der.out);
  ASSERT_NE(doc->FindExactPath({"verificationMaterial", "publicKey", "hint"}), nullptr)
      << doc->text();
  EXPECT_EQ(doc->FindExactPath({"verificationMaterial", "publicKey", "hint"})->text(),
            Base64Encode(sum.out));
  EXPECT_EQ(doc->FindExactPath({"messageSignature", "messageDigest", "algorithm"})->text(),
            "SHA2_256");
  auto blob_sum = Openssl({"dgst", "-sha256", "-binary", blob});
  EXPECT_EQ(doc->FindExactPath({"messageSignature", "messageDigest", "digest"})->text(),
            Base64Encode(blob_sum.out));

  const std::string with_cert = dir_.File("cert.bundle");
  const std::string cert_out = dir_.File("out.crt");
  run({"--bundle", with_cert, "--certificate", cert, "--new-bundle-format=false",
       "--output-certificate", cert_out});
  auto old = ParseJson(*ReadFile(with_cert));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->FindExact("cert")->text(), Base64Encode(cert_pem));
  EXPECT_EQ(old->FindExact("peltoBundle"), nullptr);
  EXPECT_EQ(*ReadFile(cert_out), Base64Encode(cert_pem));

  run({"--bundle", with_cert, "--certificate", cert});
  auto neu = ParseJson(*ReadFile(with_cert));
  ASSERT_TRUE(neu);
  auto cert_der = Openssl({"x509", "-in", cert, "-outform", "DER"});
  ASSERT_NE(neu->FindExactPath({"verificationMaterial", "certificate", "rawBytes"}), nullptr)
      << neu->text();
  EXPECT_EQ(neu->FindExactPath({"verificationMaterial", "certificate", "rawBytes"})->text(),
            Base64Encode(cert_der.out));
}

// The signing-configuration road: an ephemeral key, a certificate for the
// token, a timestamp and a log entry; the bundle passes the library
// verifier with the signer's identity and an independent python check of
// signature and chain. Another artifact does not verify.
TEST_F(SignBlobCmdTest, SigningConfigBundleVerifies) {
  Services();
  const std::string blob = dir_.Write("blob", std::string(3 << 20, 'b') + "tail\n");
  const std::string bundle = dir_.File("keyless.bundle");
  ToolResult r = SignBlob({"--signing-config", ServiceFile("signing_config.json"),
                           "--trusted-root", ServiceFile("trusted_root.json"),
                           "--identity-token", Token(), "--yes", "--bundle", bundle, blob});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Wrote bundle to file " + bundle));
  EXPECT_TRUE(r.out.empty()) << r.out;

  auto tr = root::NewTrustedRootFromPath(ServiceFile("trusted_root.json"));
  ASSERT_TRUE(tr) << tr.error().message();
  auto loaded = bundle::LoadJSONFromPath(bundle);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto verifier =
      verify::NewVerifier(std::make_shared<const root::TrustedRoot>(std::move(*tr)),
                          {verify::WithSignedTimestamps(1), verify::WithTransparencyLog(1)});
  ASSERT_TRUE(verifier) << verifier.error().message();
  auto san = certificate::NewSANMatcher(Services().issuer().settings().email, "");
  auto iss = certificate::NewIssuerMatcher(Services().issuer().issuer(), "");
  ASSERT_TRUE(san && iss);
  auto identity = certificate::NewCertificateIdentity(*san, *iss, {});
  ASSERT_TRUE(identity);
  auto file = FileReader::Open(blob);
  ASSERT_TRUE(file);
  verify::PolicyBuilder policy{verify::WithArtifact(&*file),
                               {verify::WithCertificateIdentity(*identity)}};
  auto result = verifier->Verify(*loaded, policy);
  EXPECT_TRUE(result) << result.error().message();
  StringReader other("another artifact");
  verify::PolicyBuilder wrong{verify::WithArtifact(&other),
                              {verify::WithCertificateIdentity(*identity)}};
  EXPECT_FALSE(verifier->Verify(*loaded, wrong));

  const std::string chain = dir_.Write("chain.pem", CaChainPem());
  ToolResult check = RunTool("/usr/bin/python3",
                             {"../../../../trust/pkg/sign/verify_bundle.py", bundle, blob, chain});
  EXPECT_TRUE(check.ok) << check.out << check.err;
  ToolResult tampered = RunTool(
      "/usr/bin/python3",
      {"../../../../trust/pkg/sign/verify_bundle.py", bundle, dir_.Write("other", "x"), chain});
  EXPECT_FALSE(tampered.ok) << tampered.out;
}

// A key of one's own on the signing-configuration road: the bundle names it
// by its hint and records the digest of the key's hash, which the signature
// covers (openssl checks it over the blob). An Ed25519 key signs pre-hashed
// and its bundle verifies as such.
TEST_F(SignBlobCmdTest, SigningConfigWithAKey) {
  Services();
  const std::string blob = dir_.Write("blob", "own key, signing config\n");
  struct Case {
    std::string name, genpkey, md, algorithm;
  } cases[] = {
      {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-sha256", "SHA2_256"},
      {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "-sha384", "SHA2_384"},
      {"ed25519", "-algorithm ED25519", "", "SHA2_512"},  // pre-hashed: Ed25519ph
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyFiles k = Key(c.name, c.genpkey);
    const std::string bundle = dir_.File(c.name + ".bundle");
    ToolResult r = SignBlob({"--key", k.key, "--signing-config", ServiceFile("signing_config.json"),
                             "--trusted-root", ServiceFile("trusted_root.json"), "--yes",
                             "--bundle", bundle, blob});
    ASSERT_TRUE(r.ok) << r.err;
    auto doc = ParseJson(*ReadFile(bundle));
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->FindExactPath({"verificationMaterial", "publicKey", "hint"}), nullptr)
        << doc->text();
    ASSERT_NE(doc->FindExactPath({"messageSignature", "messageDigest", "algorithm"}), nullptr);
    EXPECT_EQ(doc->FindExactPath({"messageSignature", "messageDigest", "algorithm"})->text(),
              c.algorithm);
    const std::string md = c.md.empty() ? "-sha512" : c.md;
    EXPECT_EQ(doc->FindExactPath({"messageSignature", "messageDigest", "digest"})->text(),
              Base64Encode(Openssl({"dgst", md, "-binary", blob}).out));
    auto sig = Base64Decode(doc->FindExactPath({"messageSignature", "signature"})->text());
    ASSERT_TRUE(sig);
    const std::string sig_path = dir_.Write(c.name + ".sig", *sig);
    // This openssl has no Ed25519ph; that signature is checked by the
    // verification bundle assembly runs before the bundle is written.
    if (c.md.empty()) continue;
    ToolResult v = Openssl({"dgst", c.md, "-verify", k.pub, "-signature", sig_path, blob});
    EXPECT_TRUE(v.ok) << v.out << v.err;
  }
}

// With a signing configuration the bundle file is the only output: without
// --bundle, or with a folder that cannot take it, the run fails before any
// service is asked for anything.
TEST_F(SignBlobCmdTest, SigningConfigNeedsAWritableBundleBeforeAnyRequest) {
  TestServices& s = Services();
  const std::string blob = dir_.Write("blob", "never signed");
  const std::string missing = (dir_.path() / "missing").string();
  struct Case {
    std::string what;
    std::vector<std::string> bundle;
    std::string message;
  } cases[] = {
      {"no --bundle", {}, "create bundle file: no bundle path given (--bundle)"},
      {"no such folder", {"--bundle", missing + "/b.json"},
       "create bundle file: folder " + missing + " is not writable: No such file or directory"},
      {"a folder", {"--bundle", dir_.path().string()}, "create bundle file: open "},
  };
  const size_t log_before = s.log().request_count();
  const size_t ca_before = const_cast<FakeDravinCa&>(s.ca()).server().request_count();
  const size_t tsa_before = const_cast<OpensslTsa&>(s.tsa()).server().request_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--signing-config", ServiceFile("signing_config.json"),
                                     "--trusted-root", ServiceFile("trusted_root.json"),
                                     "--identity-token", Token(), "--yes"};
    args.insert(args.end(), c.bundle.begin(), c.bundle.end());
    args.push_back(blob);
    ToolResult r = SignBlob(args);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr("signing " + blob + ": " + c.message)) << r.err;
  }
  EXPECT_EQ(s.log().request_count(), log_before);
  EXPECT_EQ(const_cast<FakeDravinCa&>(s.ca()).server().request_count(), ca_before);
  EXPECT_EQ(const_cast<OpensslTsa&>(s.tsa()).server().request_count(), tsa_before);
}

// Keyless without a signing configuration: the certificate comes from the
// CA named on the command line, its SCT checked against the CT key of a
// file (a detached SCT) or of the trusted root (an embedded one); the entry
// goes to the log named there. The certificate written out is the
// signer's, chains to the CA, and its key verifies the signature with
// openssl.
TEST_F(SignBlobCmdTest, KeylessWithoutSigningConfig) {
  TestServices& s = Services();
  const std::string blob = dir_.Write("blob", "keyless artifact\n");
  const std::string chain = dir_.Write("chain.pem", CaChainPem());
  struct Case {
    std::string what;
    FakeSctMode sct;
    std::optional<std::string> ct_key_file;
    std::vector<std::string> args;
  } cases[] = {
      {"detached SCT, CT key file", FakeSctMode::kDetached, ServiceFile("ct_log.pub"), {}},
      {"embedded SCT, trusted root", FakeSctMode::kEmbedded, std::nullopt,
       {"--trusted-root", ServiceFile("trusted_root.json")}},
  };
  size_t entries = s.log().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const_cast<FakeDravinCa&>(s.ca()).Configure([&](FakeDravinCaSettings& o) { o.sct = c.sct; });
    ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", c.ct_key_file);
    const std::string cert_out = dir_.File("keyless.crt");
    const std::string bundle = dir_.File("keyless.bundle");
    std::vector<std::string> args = {"--use-signing-config=false", "--dravin-url", s.ca().url(),
                                     "--identity-token", Token(), "--pelto-url", s.log().url(),
                                     "--yes", "--new-bundle-format=false", "--bundle", bundle,
                                     "--b64=false", "--output-certificate", cert_out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(blob);
    ToolResult r = SignBlob(args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Successfully verified SCT..."));
    EXPECT_EQ(s.log().size(), ++entries);
    // With --b64=false the certificate file holds the PEM text itself.
    auto pem = ReadFile(cert_out);
    ASSERT_TRUE(pem);
    EXPECT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE-----")) << *pem;
    const std::string cert = dir_.Write("signer.pem", *pem);
    auto pub = Openssl({"x509", "-in", cert, "-pubkey", "-noout"});
    ASSERT_TRUE(pub.ok) << pub.err;
    const std::string pub_path = dir_.Write("signer.pub", pub.out);
    const std::string sig_path = dir_.Write("keyless.sig", r.out);
    ToolResult v = Openssl({"dgst", "-sha256", "-verify", pub_path, "-signature", sig_path, blob});
    EXPECT_TRUE(v.ok) << v.out << v.err;
    ToolResult chained = Openssl({"verify", "-purpose", "any", "-CAfile", chain, cert});
    EXPECT_TRUE(chained.ok) << chained.out << chained.err;
    auto old = ParseJson(*ReadFile(bundle));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->FindExact("cert")->text(), Base64Encode(*pem));
    EXPECT_NE(old->FindExact("peltoBundle"), nullptr);
  }
}

// Several blobs in one run share one key and one certificate; each gets
// its own signature and log entry.
TEST_F(SignBlobCmdTest, OneCertificatePerRun) {
  TestServices& s = Services();
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", ServiceFile("ct_log.pub"));
  FakeDravinCa& ca = const_cast<FakeDravinCa&>(s.ca());
  const size_t ca_before = ca.server().request_count();
  const size_t entries = s.log().size();
  ToolResult r = SignBlob({"--use-signing-config=false", "--dravin-url", s.ca().url(),
                           "--identity-token", Token(), "--pelto-url", s.log().url(), "--yes",
                           dir_.Write("one", "first blob"), dir_.Write("two", "second blob")});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(ca.server().request_count() - ca_before, 1u);
  EXPECT_EQ(s.log().size(), entries + 2);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

}  // namespace
}  // namespace varnel::sign
