/*
 * Drives the shared signing pipeline through its public functions, from the flag pre-flight over
 * signer choice, timestamps and the upload decision to finished bundles. Its peers are local:
 * openssl makes keys and certificates and checks results, while loopback servers play log,
 * certificate authority, timestamp authority, TUF repository and registry. User-facing text is
 * read either from a string-stream terminal inside the Context or from the captured standard error
 * of the process. The privacy statement is remembered per process, so cases that reach it run in a
 * child process and report back a string. Request counters show what was not sent and that one run
 * shares one certificate.
 */
#include "cmd/varnel/cli/signcommon/signcommon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/varnel/cli/options/public_instance.h"
#include "cmd/varnel/cli/seeding/seeding.h"
#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/ui/env.h"
#include "pkg/varnel/keys/key_file.h"
#include "pkg/varnel/legacy_trust.h"
#include "pkg/varnel/tlog.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/hash.h"
#include "testing/child_process_harness.h"
#include "testing/fake_pelto_log.h"
#include "testing/openssl_tsa.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/test_server.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/dravin/certificate/identity.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel::signcommon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A context whose terminal is two string streams.
struct Terminal {
  // Both streams are declared before ctx because members are built in declaration order and ctx
  // receives their addresses. For the same reason a Terminal has to stay alive and in place for as
  // long as its ctx is used.
  std::ostringstream err;
  std::istringstream in;
  Context ctx;
  // With the default empty input, a question asked on this terminal meets end of input at once
  // instead of waiting for a person.
  explicit Terminal(std::string input = "")
      : in(std::move(input)), ctx(ui::WithEnv(Context::Background(), {&err, &in})) {}
};

// Returns openssl's standard output. A failing run is recorded as a test failure but does not stop
// the caller, which goes on with whatever was printed. The argument list must not be empty, since
// the failure text quotes its first element.
std::string Openssl(const std::vector<std::string>& args) {
  ToolResult r = RunTool("openssl", args);
  EXPECT_TRUE(r.ok) << "openssl " << args[0] << ": " << r.err;
  return r.out;
}

// A key file in the tool's format of an openssl-made key, with the empty
// password.
std::string ImportedKey(const TempDir& dir, const std::string& name, const std::string& genpkey) {
  // The plain PEM key stays in the directory as <name>.key next to the imported <name>.varnel.key.
  // FilePki depends on this: it issues the leaf certificate with leaf.key and signs with the
  // imported form of the same key.
  const std::string pem = dir.File(name + ".key");
  EXPECT_TRUE(GenerateKey(genpkey, pem));
  auto imported = ImportKeyPair(pem, {});
  EXPECT_TRUE(imported) << imported.error().message();
  return dir.Write(name + ".varnel.key", imported->PrivateBytes);
}

// Options in the syntax of openssl genpkey. The curve goes with SHA-256, the digest
// SignaturesVerifyWithOpenssl passes to openssl dgst.
constexpr char kEc[] = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";

// An openssl-made PKI: a root and a code-signing leaf it issued for the
// key `leaf` (imported as a key file), a second root that issued nothing of
// ours, and a certificate for another key.
struct FilePki {
  // First member, so it exists before the constructor writes into it and is removed after the path
  // strings that point into it.
  TempDir dir;
  std::string key_ref;
  // These hold file paths, not certificate contents, whatever their suffix.
  std::string leaf_pem, leaf_der, root_pem, foreign_root_pem, other_leaf_pem;

  // The order matters: Issue reads leaf.key, the files of the root and ext.cnf, so the imported
  // key, both MakeRoot calls and the extension file come before the first Issue.
  FilePki() {
    key_ref = ImportedKey(dir, "leaf", kEc);
    MakeRoot("root");
    MakeRoot("foreign");
    // Issue selects this section with -extensions leaf; openssl takes the extensions from here,
    // not from the signing request. They make the certificate an end-entity one for code signing.
    dir.Write("ext.cnf",
              "[leaf]\nbasicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=codeSigning\n");
    leaf_pem = Issue("leaf", dir.File("leaf.key"));
    // This certificate comes from the same root and carries the same extensions as the leaf; only
    // its key and subject differ. A refusal of it therefore has to come from comparing keys.
    EXPECT_TRUE(GenerateKey(kEc, dir.File("other.key")));
    other_leaf_pem = Issue("other", dir.File("other.key"));
    Openssl({"x509", "-in", leaf_pem, "-outform", "DER", "-out", dir.File("leaf.der")});
    leaf_der = dir.File("leaf.der");
    root_pem = dir.File("root.pem");
    foreign_root_pem = dir.File("foreign.pem");
  }

  // Writes <name>-ca.key and the self-signed <name>.pem. The "-ca" suffix keeps a root's key apart
  // from leaf keys: "root" gives root-ca.key and root.pem, the two names Issue signs with. Two
  // days of validity outlast the one day Issue gives a leaf.
  void MakeRoot(const std::string& name) {
    EXPECT_TRUE(GenerateKey(kEc, dir.File(name + "-ca.key")));
    Openssl({"req", "-x509", "-new", "-key", dir.File(name + "-ca.key"), "-subj", "/CN=" + name,
             "-days", "2", "-addext", "basicConstraints=critical,CA:true", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign", "-out", dir.File(name + ".pem")});
  }

  // Makes a request for `key`, has "root" sign it and returns the path of the certificate. The
  // issuer is fixed, which is why "foreign" has issued nothing. The serial number is given
  // outright, so openssl needs no serial file; both certificates carry 7, and no test compares
  // serials.
  std::string Issue(const std::string& name, const std::string& key) {
    Openssl({"req", "-new", "-key", key, "-subj", "/CN=" + name, "-out", dir.File(name + ".csr")});
    Openssl({"x509", "-req", "-in", dir.File(name + ".csr"), "-CA", dir.File("root.pem"), "-CAkey",
             dir.File("root-ca.key"), "-set_serial", "7", "-days", "1", "-extfile",
             dir.File("ext.cnf"), "-extensions", "leaf", "-out", dir.File(name + ".pem")});
    return dir.File(name + ".pem");
  }
};

// Options of a --key run that skipped the pre-flight. SigningRun stays null, so each call made
// with them obtains its own key.
options::KeyOpts WithKey(const std::string& key_ref) {
  options::KeyOpts ko;
  ko.KeyRef = key_ref;
  return ko;
}

// ---- Pre-flight ----

struct PreflightRow {
  // `change` edits a default TrustInputs. `error` is matched as a prefix, since the wrapped causes
  // that follow it vary. `warnings` lists bare flag names in the order they must be printed; the
  // loop below builds the full lines.
  std::string name;
  std::function<void(TrustInputs&)> change;
  std::string error;  // empty: passes
  std::vector<std::string> warnings = {};
};

// Each row starts from fresh inputs, options and terminal. Rows that pass the flag checks with a
// signing configuration are made to stop at the missing trusted-root file, so "loading trusted
// root: " is the sign that checks 1 to 3 let them through, with no network needed.
TEST(Preflight, ChecksInOrderAndWarnsAboutDeprecatedOutputs) {
  TempDir dir;
  // In these rows only the path counts: the missing trusted root ends the pre-flight one step
  // before this file would be read.
  const std::string config =
      dir.Write("signing_config.json",
                R"({"mediaType":"application/vnd.dev.bramwick.signingconfig.v0.2+json"})");
  // Sets a path and leaves the switch alone, so these rows also show that a path by itself counts
  // as using a signing configuration. The key reference keeps a certificate request from being the
  // reason for loading trust.
  auto sc = [&](TrustInputs& in) {
    in.signing_config_path = config;
    in.trusted_root_path = dir.File("missing-root.json");
    in.key_ref = "unused.key";
  };
  const std::vector<PreflightRow> rows = {
      {"log URL",
       [&](TrustInputs& in) {
         sc(in);
         in.pelto_url = "https://log.example";
       },
       "cannot specify service URLs and use signing config"},
      {"CA URL",
       [&](TrustInputs& in) {
         sc(in);
         in.dravin_url = "https://ca.example";
       },
       "cannot specify service URLs and use signing config"},
      {"OIDC URL",
       [&](TrustInputs& in) {
         sc(in);
         in.oidc_issuer = "https://oidc.example";
       },
       "cannot specify service URLs and use signing config"},
      {"any TSA URL",
       [&](TrustInputs& in) {
         sc(in);
         // Unlike the three URLs above, this one has no default that would be let through:
         // anything but empty is refused.
         in.tsa_server_url = "https://tsa.example";
       },
       "cannot specify service URLs and use signing config"},
      {"URL beats tlog switch",
       [&](TrustInputs& in) {
         // Breaks two rules at once. Getting the URL message rather than the --tlog-upload one
         // fixes the order of the first two checks.
         sc(in);
         in.use_signing_config = true;
         in.tlog_upload = false;
         in.pelto_url = "https://log.example";
       },
       "cannot specify service URLs and use signing config"},
      {"default URLs pass to trust loading",
       [&](TrustInputs& in) {
         // The flags hold their defaults when the user typed nothing, so a value equal to the
         // default must not count as a chosen service URL.
         sc(in);
         in.pelto_url = std::string(options::kDefaultPeltoURL);
         in.dravin_url = std::string(options::kDefaultDravinURL);
         in.oidc_issuer = std::string(options::kDefaultOIDCIssuer);
       },
       "loading trusted root: "},
      {"tlog off",
       [&](TrustInputs& in) {
         sc(in);
         in.tlog_upload = false;
       },
       "--tlog-upload=false is not supported with --signing-config or --use-signing-config. "
       "Provide a signing config with --signing-config without a transparency log service, "
       "which can be created with `varnel signing-config create` or `"},
      {"no bundle format",
       [&](TrustInputs& in) {
         sc(in);
         in.new_bundle_format = false;
       },
       "must provide --new-bundle-format or --bundle where applicable with --signing-config or "
       "--use-signing-config"},
      {"a bundle path will do",
       [&](TrustInputs& in) {
         // Old format, but with a bundle path: either one satisfies the third check, so the row
         // gets as far as trust loading.
         sc(in);
         in.new_bundle_format = false;
         in.bundle_path = "b.json";
       },
       "loading trusted root: "},
      {"deprecated outputs, in order",
       [&](TrustInputs& in) {
         // The key file does not exist and need not: the pre-flight does not open it, and naming
         // one means no certificate is requested and no trust loaded. The outputs are assigned in
         // another order than the warnings listed below, which is the order the pre-flight itself
         // must keep.
         in.key_ref = "k";
         in.use_signing_config = false;
         in.output = "o";
         in.output_signature = "s";
         in.rfc3161_timestamp_path = "t";
         in.output_certificate = "c";
         in.output_payload = "p";
         in.output_attestation = "a";
       },
       "",
       {"--output-signature", "--output-attestation", "--output-certificate", "--output-payload",
        "--rfc3161-timestamp", "--output"}},
      {"no warnings with the old format",
       [&](TrustInputs& in) {
         in.key_ref = "k";
         in.use_signing_config = false;
         in.new_bundle_format = false;
         in.output = "o";
         in.output_signature = "s";
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TrustInputs in;
    row.change(in);
    options::KeyOpts ko;
    Terminal t;
    Status st = LoadTrustedMaterialAndSigningConfig(t.ctx, ko, in);
    if (row.error.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_NE(ko.SigningRun, nullptr);
    } else {
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().message(), StartsWith(row.error));
    }
    // The whole terminal text is compared, not searched. A row without warnings thus demands
    // silence, and so does each row that fails.
    std::string expected;
    for (const auto& flag : row.warnings) {
      expected += "WARNING: " + flag +
                  " is deprecated when using --new-bundle-format and will be "
                  "ignored\n";
    }
    EXPECT_EQ(t.err.str(), expected);
  }
}

// The tlog message ends with a runnable instruction naming the public
// configuration and the member to drop.
TEST(Preflight, TlogUploadOffNamesTheConfigurationToEdit) {
  // The switch would normally send the pre-flight to TUF, but the --tlog-upload check comes before
  // any loading. That is why this test needs neither a server nor a changed environment.
  TrustInputs in;
  in.use_signing_config = true;
  in.tlog_upload = false;
  options::KeyOpts ko;
  Status st = LoadTrustedMaterialAndSigningConfig(Context::Background(), ko, in);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("signing_config.v0.2.json"));
  EXPECT_THAT(st.error().message(), HasSubstr("del(.peltoTlogUrls)"));
  EXPECT_THAT(st.error().message(), testing::EndsWith(" for the public instance"));
}

// TUF answers through a loopback server that counts what it is asked.
struct CountingTuf {
  // Declared before the environment members because root_dir is built from the cache path. The
  // private cache also keeps metadata from earlier runs on the machine from answering in place of
  // the server.
  TestServer server;
  TempDir cache;
  ScopedEnv mirror;
  ScopedEnv root_dir;
  // The server's URL is not known until Start, so TUF_MIRROR is first taken over with an empty
  // value and set to the real URL at the end. The mirror member is what covers that later change,
  // so the setenv must not come before it.
  CountingTuf() : mirror("TUF_MIRROR", ""), root_dir("TUF_ROOT", cache.path().string()) {
    // Every GET gets a 404, so a TUF fetch fails quickly and still shows up in request_count.
    server.routes().Get(".*",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    EXPECT_TRUE(server.Start());
    ::setenv("TUF_MIRROR", server.url().c_str(), 1);
  }
};

TEST(Preflight, KeyWithoutCertificateLoadsNoTrustAndSendsNothing) {
  CountingTuf tuf;
  TrustInputs in;
  // Names no real file. Passing shows that the pre-flight leaves the key alone, and a named key is
  // what removes the need for a certificate and so for trust material.
  in.key_ref = "some.key";
  in.use_signing_config = false;
  options::KeyOpts ko;
  Terminal t;
  ASSERT_TRUE(LoadTrustedMaterialAndSigningConfig(t.ctx, ko, in));
  EXPECT_EQ(tuf.server.request_count(), 0u);
  EXPECT_EQ(ko.TrustedMaterial, nullptr);
  EXPECT_FALSE(ko.SigningConfig.has_value());
  EXPECT_EQ(t.err.str(), "");
}

TEST(Preflight, FailingTufWarnsOnceAndGoesOn) {
  CountingTuf tuf;
  // Unset on purpose: a CT key file in the caller's environment would make the trusted root
  // unnecessary, and TUF would not be asked.
  ScopedEnv ct("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", std::nullopt);
  TrustInputs in;  // keyless: a certificate will be requested
  in.use_signing_config = false;
  options::KeyOpts ko;
  Terminal t;
  ASSERT_TRUE(LoadTrustedMaterialAndSigningConfig(t.ctx, ko, in));
  // The failure is only a warning, so the status is good while TrustedMaterial stays null. Code
  // after the pre-flight has to allow for that combination.
  EXPECT_EQ(ko.TrustedMaterial, nullptr);
  const std::string err = t.err.str();
  EXPECT_THAT(err, StartsWith("WARNING: Could not fetch trusted_root.json from the TUF repository. "
                              "Continuing with individual targets. Error from TUF: "));
  // StartsWith has placed the first "WARNING:" at offset 0; searching from offset 1 finds a second
  // one if there is any.
  EXPECT_EQ(err.find("WARNING:", 1), std::string::npos) << err;

  // With the CT key given by file, keyless signing does not need the root.
  ScopedEnv ct_file("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", "/some/ct.pub");
  Terminal quiet;
  options::KeyOpts ko2;
  // The first run already sent requests, so the check compares with this count instead of with
  // zero.
  const size_t before = tuf.server.request_count();
  ASSERT_TRUE(LoadTrustedMaterialAndSigningConfig(quiet.ctx, ko2, in));
  EXPECT_EQ(quiet.err.str(), "");
  EXPECT_EQ(tuf.server.request_count(), before);
}

TEST(Preflight, ReadsTrustedRootAndSigningConfigFiles) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  TempDir dir;
  ASSERT_TRUE((*services)->WriteFiles(dir.path().string()));
  TrustInputs in;
  // The path alone is set, without the switch; both documents then come from files.
  in.signing_config_path = dir.File("signing_config.json");
  in.trusted_root_path = dir.File("trusted_root.json");
  options::KeyOpts ko;
  Terminal t;
  ASSERT_TRUE(LoadTrustedMaterialAndSigningConfig(t.ctx, ko, in));
  ASSERT_NE(ko.TrustedMaterial, nullptr);
  ASSERT_TRUE(ko.SigningConfig.has_value());
  ASSERT_EQ(ko.SigningConfig->DravinCertificateAuthorityURLs().size(), 1u);
  EXPECT_EQ(ko.SigningConfig->DravinCertificateAuthorityURLs()[0].URL, (*services)->ca().url());

  // The trusted root is still readable, so the broken configuration is reached and its error is
  // the one returned. Fresh options keep the first load's results out of this one.
  in.signing_config_path = dir.Write("bad.json", "{");
  options::KeyOpts ko2;
  Status st = LoadTrustedMaterialAndSigningConfig(t.ctx, ko2, in);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("error reading signing config from file: "));
}

// The switch alone takes both documents from TUF: here the loopback
// repository of the test services.
TEST(Preflight, SigningConfigAndTrustedRootFromTuf) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  TempDir dir;
  ASSERT_TRUE((*services)->WriteFiles(dir.path().string()));
  // The services have written their repository files by now; this points the TUF lookups at them.
  // Neither input path is set below, so both documents have to come through TUF.
  ScopedTufEnv tuf(**services, dir.path().string());
  TrustInputs in;
  in.use_signing_config = true;
  options::KeyOpts ko;
  Terminal t;
  Status st = LoadTrustedMaterialAndSigningConfig(t.ctx, ko, in);
  ASSERT_TRUE(st) << st.error().message();
  // Silence matters here: a failed fetch of the trusted root would print a warning and still
  // return success.
  EXPECT_EQ(t.err.str(), "");
  ASSERT_NE(ko.TrustedMaterial, nullptr);
  ASSERT_TRUE(ko.SigningConfig.has_value());
  ASSERT_EQ(ko.SigningConfig->PeltoLogURLs().size(), 1u);
  EXPECT_EQ(ko.SigningConfig->PeltoLogURLs()[0].URL, (*services)->log().url());
}

// ---- Certificate and chain files ----

class FilesTest : public ::testing::Test {
 protected:
  // One PKI serves the whole suite, because building it starts openssl many times. Tests that add
  // files to its directory must pick names that are not in use there.
  static void SetUpTestSuite() { pki_ = new FilePki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static FilePki* pki_;

  // Resolves the leaf key with the given certificate and chain paths, an empty path meaning none.
  // It drops the close function and hands errors on unchanged, so tests can compare the full
  // message.
  static Result<std::shared_ptr<SignerVerifier>> Get(const std::string& cert,
                                                     const std::string& chain) {
    auto got = GetSignerVerifier(Context::Background(), cert, chain, WithKey(pki_->key_ref));
    if (!got) return Fail(got.error());
    return got->first;
  }
};
FilePki* FilesTest::pki_ = nullptr;

TEST_F(FilesTest, PemAndDerGiveTheSamePemCertificate) {
  auto pem = Get(pki_->leaf_pem, "");
  ASSERT_TRUE(pem) << pem.error().message();
  // The same certificate in binary form. The record holds PEM whichever form the file had, so
  // later steps need not know the input format.
  auto der = Get(pki_->leaf_der, "");
  ASSERT_TRUE(der) << der.error().message();
  EXPECT_THAT((*pem)->Cert, StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ((*pem)->Cert, (*der)->Cert);
  EXPECT_EQ((*pem)->Chain, "");
  auto bytes = (*pem)->Bytes(Context::Background());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (*pem)->Cert);

  // Without a certificate the signer's bytes are its public key.
  auto plain = Get("", "");
  ASSERT_TRUE(plain);
  auto key_bytes = (*plain)->Bytes(Context::Background());
  ASSERT_TRUE(key_bytes);
  EXPECT_THAT(*key_bytes, StartsWith("-----BEGIN PUBLIC KEY-----\n"));
}

TEST_F(FilesTest, ChainWhoseOnlyCertificateIsTheRootVerifies) {
  // The root signed the leaf directly, so the chain file holds no intermediate. A chain made up of
  // just the trust anchor has to validate.
  auto sv = Get(pki_->leaf_pem, pki_->root_pem);
  ASSERT_TRUE(sv) << sv.error().message();
  // The chain is kept as the exact text of the file, not re-encoded.
  EXPECT_EQ((*sv)->Chain, testfiles::ReadFile(pki_->root_pem));
}

TEST_F(FilesTest, RefusedFiles) {
  // Begins with dashes as PEM does but contains no block. The expected message is the one for PEM
  // that holds no certificate, not an X.509 parse error.
  const std::string dashes = pki_->dir.Write("dashes.pem", "----- not a PEM block\n");
  // Again a prefix match, as file and verification errors add their own cause. The chain given
  // without a certificate names a file that does not exist: if it were opened, a read error would
  // appear instead of the missing-leaf one.
  struct Row {
    std::string name, cert, chain, error;
  } rows[] = {
      {"certificate of another key", pki_->other_leaf_pem, "",
       "getting signer from opts: public key in certificate does not match the provided public "
       "key"},
      {"private key PEM", pki_->dir.File("leaf.key"), "",
       "getting signer from opts: supplied PEM file is not a certificate: " +
           pki_->dir.File("leaf.key")},
      {"dashes without a block", dashes, "",
       "getting signer from opts: supplied PEM file is not a certificate: " + dashes},
      {"missing certificate file", pki_->dir.File("nothing.pem"), "",
       "getting signer from opts: read certificate: "},
      {"chain without certificate (not read)", "", pki_->dir.File("no-such-chain.pem"),
       "getting signer from opts: no leaf certificate found or provided while specifying chain"},
      {"foreign root", pki_->leaf_pem, pki_->foreign_root_pem,
       "getting signer from opts: unable to validate certificate chain: "},
      {"empty chain", pki_->leaf_pem, pki_->dir.Write("empty-chain.pem", ""),
       "getting signer from opts: no certificates in certificate chain"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto sv = Get(row.cert, row.chain);
    ASSERT_FALSE(sv);
    EXPECT_THAT(sv.error().message(), StartsWith(row.error));
  }
}

TEST_F(FilesTest, SignaturesVerifyWithOpenssl) {
  auto sv = Get(pki_->leaf_pem, "");
  ASSERT_TRUE(sv);
  const std::string data = "signed by the pipeline\n";
  // A Reader is used up by signing, so the text is also kept in `data` and written to a file for
  // openssl afterwards.
  StringReader in(data);
  auto sig = (*sv)->SignMessage(&in);
  ASSERT_TRUE(sig) << sig.error().message();
  // The public key is taken from the certificate, not from the key file, so the check below also
  // ties the signature to the certificate the record holds.
  Openssl({"x509", "-in", pki_->leaf_pem, "-pubkey", "-noout", "-out", pki_->dir.File("leaf.pub")});
  // openssl hashes data.txt itself with SHA-256. It accepts the signature only if SignMessage
  // hashed the same bytes with the same digest and returned the encoding openssl expects.
  ToolResult r =
      RunTool("openssl", {"dgst", "-sha256", "-verify", pki_->dir.File("leaf.pub"), "-signature",
                          pki_->dir.Write("sig.bin", *sig), pki_->dir.Write("data.txt", data)});
  EXPECT_TRUE(r.ok) << r.out << r.err;
}

// ---- Ephemeral keys ----

TEST(Ephemeral, DefaultAlgorithmIsP256) {
  auto alg = ParseSignatureAlgorithmFlag("");
  ASSERT_TRUE(alg);
  EXPECT_EQ(*alg, signature::PublicKeyDetails::PKIX_ECDSA_P256_SHA_256);
  auto named = ParseSignatureAlgorithmFlag("ecdsa-sha2-384-nistp384");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, signature::PublicKeyDetails::PKIX_ECDSA_P384_SHA_384);
  EXPECT_FALSE(ParseSignatureAlgorithmFlag("nonsense"));
}

TEST(Ephemeral, PrehashedEd25519IsRefusedBeforeAnyRequest) {
  TestServer ca;
  // Would answer any request with an error. A request that slipped out would therefore change the
  // message and raise the count checked below.
  ca.routes().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  ASSERT_TRUE(ca.Start());
  options::KeyOpts ko;
  ko.SigningAlgorithm = "ed25519-ph";
  ko.DravinURL = ca.url();
  // A placeholder with the three-part shape of a token. Giving one directly means no login flow
  // has to supply it.
  ko.IDToken = "a.b.c";
  ko.InsecureSkipDravinVerify = true;
  Terminal t;
  auto got = GetSignerVerifier(t.ctx, "", "", ko);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "getting Dravin signer: ed25519ph unsupported by Dravin");
  EXPECT_EQ(ca.request_count(), 0u);
  // The key is generated before the algorithm is refused, so this line appears even though no
  // certificate is requested.
  EXPECT_EQ(t.err.str(), "Generating ephemeral keys...\n");

  // Fails one stage earlier, while the signer is being chosen, hence the other prefix: "getting
  // signer from opts" instead of "getting Dravin signer".
  ko.Sk = true;
  auto sk = GetSignerVerifier(t.ctx, "", "", ko);
  ASSERT_FALSE(sk);
  EXPECT_EQ(sk.error().message(), "getting signer from opts: unimplemented");
}

// ---- Timestamps ----

TEST(Timestamp, ResponseVerifiesWithOpensslAndOldFormatNeedsAPath) {
  auto tsa = OpensslTsa::Start();
  ASSERT_TRUE(tsa) << tsa.error().message();
  TempDir dir;
  options::KeyOpts ko;
  ko.TSAServerURL = (*tsa)->url();

  // No URL: nothing, and nothing asked.
  options::KeyOpts none;
  auto nothing = GetRFC3161Timestamp(Context::Background(), "x", none);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->Bytes, "");
  EXPECT_FALSE(nothing->Record.has_value());

  // The old format has no bundle to hold the stamp, so a file path is required. The zero from
  // answered() below shows that the refusal came before the server was contacted.
  ko.NewBundleFormat = false;
  auto refused = GetRFC3161Timestamp(Context::Background(), "x", ko);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "expected either new bundle or an rfc3161-timestamp path when using a TSA server");
  EXPECT_EQ((*tsa)->answered(), 0);

  const std::string data = "bytes to stamp";
  ko.NewBundleFormat = true;
  ::testing::internal::CaptureStderr();
  auto stamp = GetRFC3161Timestamp(Context::Background(), data, ko);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stamp) << stamp.error().message();
  ASSERT_TRUE(stamp->Record.has_value());
  // The record wraps the very bytes returned beside it: one response in two forms.
  EXPECT_EQ(std::string(stamp->Record->SignedRFC3161Timestamp), stamp->Bytes);
  // openssl hashes the data itself and compares that with the digest in the response. The root is
  // the trust anchor; the leaf is passed as untrusted, as it only helps to build the path.
  ToolResult r = RunTool("openssl", {"ts", "-verify", "-data", dir.Write("data", data), "-in",
                                     dir.Write("resp.der", stamp->Bytes), "-CAfile",
                                     dir.Write("root.pem", (*tsa)->root_pem()), "-untrusted",
                                     dir.Write("leaf.pem", (*tsa)->leaf_pem())});
  EXPECT_TRUE(r.ok) << r.out << r.err;

  // Old format with a path: the record goes to the file, readable by its owner only.
  ko.NewBundleFormat = false;
  ko.RFC3161TimestampPath = dir.File("ts.json");
  Terminal t;
  ::testing::internal::CaptureStderr();
  auto written = GetRFC3161Timestamp(t.ctx, data, ko);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(t.err.str(), "RFC3161 timestamp written to file " + ko.RFC3161TimestampPath + "\n");
  // The file is compared whole: one JSON member holding the base64 of this call's response, with
  // no spaces and no final newline. It must be compared with `written`, since `stamp` came from a
  // separate request.
  EXPECT_EQ(testfiles::ReadFile(ko.RFC3161TimestampPath),
            R"({"SignedRFC3161Timestamp":")" + Base64Encode(written->Bytes) + "\"}");
  struct stat st;
  ASSERT_EQ(::stat(ko.RFC3161TimestampPath.c_str(), &st), 0);
  // The mask drops the file-type bits: a regular file with mode 0100600 leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The stamp of a bundle road covers the envelope's raw signature in the
// new format and the whole envelope in the old one.
TEST(Timestamp, BundleComponentsStampWhatTheFormatNeeds) {
  auto tsa = OpensslTsa::Start();
  ASSERT_TRUE(tsa) << tsa.error().message();
  FilePki pki;
  TempDir dir;
  const std::string root = dir.Write("root.pem", (*tsa)->root_pem());
  const std::string leaf = dir.Write("leaf.pem", (*tsa)->leaf_pem());
  for (bool new_format : {true, false}) {
    SCOPED_TRACE(new_format ? "new format" : "old format");
    options::KeyOpts ko = WithKey(pki.key_ref);
    ko.TSAServerURL = (*tsa)->url();
    ko.NewBundleFormat = new_format;
    if (!new_format) ko.RFC3161TimestampPath = dir.File("ts.json");
    ::testing::internal::CaptureStderr();
    // The two false arguments differ in effect. no_upload=false lets the pipeline go on past
    // signing to the timestamp; tlog_upload=false then leaves out the log entry, which also keeps
    // the privacy statement from being shown in this process.
    auto got =
        GetBundleComponents(Context::Background(), "", "", false, false, "{}", nullptr, "dsse", ko);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error().message();
    const bundleComponents& bc = got->first;
    EXPECT_FALSE(bc.PeltoEntry.has_value());
    EXPECT_THAT(bc.SignerBytes, StartsWith("-----BEGIN PUBLIC KEY-----"));
    // Starts as the complete envelope, which is what the old format stamps. In the new format it
    // is replaced by the raw signature decoded from the envelope, so the same openssl check serves
    // both rounds.
    std::string stamped = bc.SignedPayload;
    if (new_format) {
      auto sig = GetDSSESigBytes(bc.SignedPayload);
      ASSERT_TRUE(sig);
      stamped = *sig;
    }
    ToolResult r = RunTool(
        "openssl", {"ts", "-verify", "-data", dir.Write("data", stamped), "-in",
                    dir.Write("resp.der", bc.TimestampBytes), "-CAfile", root, "-untrusted", leaf});
    EXPECT_TRUE(r.ok) << r.out << r.err;
    got->second();
  }
}

// ---- Upload decision ----
//
// The privacy statement is shown once per process, so every case that may
// show it runs in a child process of its own; this process never shows it.

constexpr char kConfirmText[] =
    "By typing 'y', you attest that (1) you are not submitting the personal data of any other "
    "person; and (2) you understand and agree to the statement and the Agreement terms at the "
    "URLs listed above.";

// Counts occurrences, overlapping ones included, because the search resumes one character after
// each hit: "aa" in "aaa" is found at 0 and 1, giving 2. `what` should not be empty, since that
// matches at every position.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(UploadDecision, OffMeansNoQuestionAndBlobsAreNeverProbed) {
  options::KeyOpts ko;
  Terminal t;
  // Runs in this process because a switched-off upload returns before the privacy statement.
  auto off = ShouldUploadToTlog(t.ctx, ko, nullptr, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_EQ(t.err.str(), "");

  // A blob: no probe; the statement is shown and, with --yes, not asked.
  auto child = testutil::RunWithPipes(
      [] {
        // Two decisions in one child, so the second meets a process that has already shown the
        // statement. An error and a refusal both come back as "no", which the comparison below
        // rejects.
        options::KeyOpts yes;
        yes.SkipConfirmation = true;
        auto first = ShouldUploadToTlog(Context::Background(), yes, nullptr, true);
        auto second = ShouldUploadToTlog(Context::Background(), yes, nullptr, true);
        return std::string(first && *first ? "upload" : "no") + "," +
               (second && *second ? "upload" : "no");
      },
      "");
  ASSERT_TRUE(child.exited_cleanly) << child.output;
  EXPECT_EQ(child.result, "upload,upload");
  // Two uploads were approved but the statement is printed once, which shows that the memory
  // belongs to the process and not to the options.
  EXPECT_EQ(Count(child.output, kConfirmText), 1u) << child.output;
  EXPECT_THAT(child.output, HasSubstr("\n\t"));
  EXPECT_THAT(child.output, HasSubstr("https://bramwick.dev/terms-of-use"));
  EXPECT_THAT(child.output, Not(HasSubstr("Are you sure")));
  EXPECT_THAT(child.output, Not(HasSubstr("private repository")));
}

TEST(UploadDecision, DecliningThePrivacyStatementIsAnError) {
  auto child = testutil::RunWithPipes(
      [] {
        options::KeyOpts ko;
        // This address should not be contacted, as the prompt comes before the upload. Should the
        // callback run anyway, its own error would show up in the result.
        ko.PeltoURL = "http://127.0.0.1:1";
        auto got = UploadToTlog(
            Context::Background(), ko, nullptr, true, "pem",
            [](const Context&, client::Pelto&, const std::string&) -> Result<models::LogEntryAnon> {
              return Fail(Error::New("must not upload"));
            });
        return got ? std::string("ok") : got.error().message();
      },
      "n\n");
  ASSERT_TRUE(child.exited_cleanly) << child.output;
  // A refusal here is an error, unlike one at the private-repository question, which just means no
  // upload. UploadToTlog adds the prefix.
  EXPECT_EQ(child.result, "checking upload to tlog: user declined the prompt");
  EXPECT_THAT(child.output, HasSubstr("Are you sure"));
}

class RegistryUploadTest : public seeding::RegistryTest {};

TEST_F(RegistryUploadTest, PublicRepositoryUploadsWithoutTheQuestion) {
  auto image = seeding::SeedImage(seeding::Ref(seeding::Repository("public") + ":v1"), "public");
  ASSERT_TRUE(image) << image.error().message();
  const registry::Reference ref = *image;
  // The reference is captured by value and the input holds a single "y". That answer is meant for
  // the privacy statement; a private-repository question asked first would use it up and leave the
  // statement without one.
  auto child = testutil::RunWithPipes(
      [ref] {
        options::KeyOpts ko;
        auto got = ShouldUploadToTlog(Context::Background(), ko, &ref, true);
        return got ? std::string(*got ? "upload" : "no") : got.error().message();
      },
      "y\n");
  ASSERT_TRUE(child.exited_cleanly) << child.output;
  EXPECT_EQ(child.result, "upload");
  EXPECT_THAT(child.output, Not(HasSubstr("private repository")));
  EXPECT_EQ(Count(child.output, kConfirmText), 1u) << child.output;
}

TEST_F(RegistryUploadTest, PrivateRepositoryAsksFirst) {
  // The registry demands a login, so the anonymous manifest fetch fails and the repository counts
  // as private. Only the client built below holds the credentials, and it is used just to push the
  // image.
  LoopbackRegistryOptions basic_auth;
  basic_auth.users = {{"user", "secret"}};
  auto locked = LoopbackRegistry::Start(basic_auth);
  ASSERT_TRUE(locked) << locked.error().message();
  registry::ClientOptions with_login;
  registry::Credentials login;
  login.username = "user";
  login.password = "secret";
  with_login.keychain = registry::StaticKeychain(login);
  auto client = registry::Client::New(with_login);
  ASSERT_TRUE(client);
  auto repo = registry::ParseRepository((*locked)->host_port() + "/private", seeding::PlainHttp());
  ASSERT_TRUE(repo);
  auto pushed = PushTestImage(**client, *repo, "v1", "private");
  ASSERT_TRUE(pushed) << pushed.error().message();
  const registry::Reference ref = *pushed;

  // Shared by both runs below. Each run gets its own child, so the statement has not been shown
  // yet when the second one starts.
  auto body = [ref] {
    options::KeyOpts ko;
    ko.PeltoURL = "https://log.example";
    auto got = ShouldUploadToTlog(Context::Background(), ko, &ref, true);
    return got ? std::string(*got ? "upload" : "no") : got.error().message();
  };
  auto declined = testutil::RunWithPipes(body, "n\n");
  ASSERT_TRUE(declined.exited_cleanly) << declined.output;
  // "no" rather than an error message: declining this question is a normal result, and a caller
  // can carry on signing without a log entry.
  EXPECT_EQ(declined.result, "no");
  EXPECT_THAT(declined.output,
              HasSubstr("WARNING: \"" + repo->String() +
                        "\" appears to be a private repository, please confirm uploading to the "
                        "transparency log at \"https://log.example\"\n"));
  EXPECT_THAT(declined.output, HasSubstr("not uploading to transparency log\n"));
  EXPECT_THAT(declined.output, Not(HasSubstr(kConfirmText)));

  // Two answers for two questions: the first confirms the private repository, the second accepts
  // the privacy statement.
  auto accepted = testutil::RunWithPipes(body, "y\ny\n");
  ASSERT_TRUE(accepted.exited_cleanly) << accepted.output;
  EXPECT_EQ(accepted.result, "upload");
  EXPECT_THAT(accepted.output, HasSubstr(kConfirmText));
}

// "intoto" uploads an intoto entry; any other text a dsse entry.
TEST(UploadDecision, EntryTypeChoosesTheEntryKind) {
  auto log = FakePeltoLog::Start();
  ASSERT_TRUE(log) << log.error().message();
  FilePki pki;
  auto child = testutil::RunWithPipes(
      [&] {
        std::string kinds;
        // The exact text "intoto" is the special case; the empty and the unknown text show that
        // everything else falls to the dsse kind.
        for (const char* type : {"intoto", "dsse", "", "other"}) {
          options::KeyOpts ko = WithKey(pki.key_ref);
          ko.SkipConfirmation = true;
          ko.NewBundleFormat = true;
          ko.PeltoURL = (*log)->url();
          auto got = GetBundleComponents(Context::Background(), "", "", false, true,
                                         R"({"_type":"https://in-toto.io/Statement/v1"})", nullptr,
                                         type, ko);
          // An early return puts its reason into the child's result, so the comparison with
          // "0;1;2;3;" prints it instead of just failing.
          if (!got) return got.error().message();
          if (!got->first.PeltoEntry) return std::string("no entry");
          got->second();
          kinds += std::to_string(*got->first.PeltoEntry->LogIndex) + ";";
        }
        return kinds;
      },
      "");
  ASSERT_TRUE(child.exited_cleanly) << child.output;
  EXPECT_EQ(child.result, "0;1;2;3;");
  EXPECT_THAT(child.output, HasSubstr("tlog entry created with index: 0\n"));
  // The log lives in this process and received the child's uploads over HTTP, so its entries can
  // be read here after the child has exited. Index 0 is the intoto entry, 1 to 3 the dsse ones, in
  // the order of the list above.
  ASSERT_EQ((*log)->size(), 4u);
  EXPECT_THAT((*log)->canonical_body(0), HasSubstr("\"kind\":\"intoto\""));
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_THAT((*log)->canonical_body(i), HasSubstr("\"kind\":\"dsse\"")) << i;
  }
}

// ---- References ----

TEST(Reference, TagsWarnAndDigestsDoNot) {
  Terminal t;
  auto tag = ParseOCIReference(t.ctx, "registry.example/app:v1", {});
  ASSERT_TRUE(tag) << tag.error().message();
  EXPECT_EQ(tag->tag, "v1");
  EXPECT_THAT(t.err.str(),
              StartsWith("WARNING: Image reference registry.example/app:v1 uses a tag, "
                         "not a digest, to identify the image to sign.\n    "));
  // Each indented line of the advice starts with a newline and four spaces, so this fixes its
  // length at four lines, the first being the one matched by the prefix above.
  EXPECT_EQ(Count(t.err.str(), "\n    "), 4u) << t.err.str();

  Terminal quiet;
  // 64 hexadecimal digits are the length of a SHA-256 digest. The reference is only parsed here,
  // so no such image has to exist.
  const std::string digest = "registry.example/app@sha256:" + std::string(64, 'a');
  auto by_digest = ParseOCIReference(quiet.ctx, digest, {});
  ASSERT_TRUE(by_digest);
  EXPECT_TRUE(by_digest->IsDigest());
  EXPECT_EQ(quiet.err.str(), "");

  auto bad = ParseOCIReference(quiet.ctx, "Not A Reference", {});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("parsing reference: "));
}

// ---- Bundles ----

class BundleTest : public seeding::RegistryTest {
 protected:
  // The base class goes first so that the registry is ready. The services then write their
  // configuration, trusted root and token into dir_, and the steps after that read those files
  // back.
  void SetUp() override {
    seeding::RegistryTest::SetUp();
    auto started = TestServices::Start();
    ASSERT_TRUE(started) << started.error().message();
    services_ = std::move(*started);
    ASSERT_TRUE(services_->WriteFiles(dir_.path().string()));
    auto config = root::NewSigningConfigFromPath(dir_.File("signing_config.json"));
    ASSERT_TRUE(config) << config.error().message();
    config_ = std::move(*config);
    auto read_root = root::NewTrustedRootFromPath(dir_.File("trusted_root.json"));
    ASSERT_TRUE(read_root) << read_root.error().message();
    trusted_ = std::make_shared<const root::TrustedRoot>(std::move(*read_root));
    token_ = testfiles::ReadFile(dir_.File("token"));
  }

  // A keyless run's options, as the pre-flight leaves them.
  options::KeyOpts Keyless() {
    // Goes through the real pre-flight so that SigningRun is made. Each call of Keyless therefore
    // begins a new run with an empty cache, while copies of one result share theirs. The trusted
    // root comes from a file, which keeps TUF out of it.
    options::KeyOpts ko;
    TrustInputs in;
    in.trusted_root_path = dir_.File("trusted_root.json");
    in.use_signing_config = false;
    EXPECT_TRUE(LoadTrustedMaterialAndSigningConfig(Context::Background(), ko, in));
    ko.IDToken = token_;
    ko.DravinURL = services_->ca().url();
    ko.OIDCIssuer = services_->issuer().issuer();
    ko.OIDCClientID = services_->issuer().settings().client_id;
    // Leaves out the check of the certificate's SCT. The one test that is about that check turns
    // it off again.
    ko.InsecureSkipDravinVerify = true;
    ko.SkipConfirmation = true;
    ko.NewBundleFormat = true;
    return ko;
  }

  // An in-toto statement whose subject digest is the SHA-256 of the artifact in hex. The verifier
  // later matches the artifact against this digest, so a test has to pass the same text to both.
  std::string Statement(const std::string& artifact) {
    return R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"a","digest":{"sha256":")" +
           HexEncode(signature::Digest(signature::Hash::kSHA256, artifact)) +
           R"("}}],"predicateType":"https://example.test/p","predicate":{}})";
  }

  TempDir dir_;
  std::unique_ptr<TestServices> services_;
  root::SigningConfig config_;
  std::shared_ptr<const root::TrustedRoot> trusted_;
  std::string token_;
};

TEST_F(BundleTest, SigningConfigBundlePassesTheVerifierAndGoesOnlyToTheFile) {
  auto image = seeding::SeedImage(seeding::Ref(seeding::Repository("sc") + ":v1"), "sc");
  ASSERT_TRUE(image) << image.error().message();
  options::KeyOpts ko = Keyless();
  // Puts the run on the signing-configuration road: GetKeypairAndToken then returns a token, and
  // bundle assembly requests the certificate itself.
  ko.SigningConfig = config_;
  const std::string artifact = "an artifact\n";
  const std::string path = dir_.File("bundle.json");
  options::RegistryOptions ro;
  ro.AllowHTTPRegistry = true;
  ::testing::internal::CaptureStderr();
  Terminal t;
  // Both a path and upload=true are passed. On this road the path wins, which the referrer query
  // at the end confirms.
  Status st =
      WriteNewBundleWithSigningConfig(t.ctx, "", "", config_, trusted_, ko, Statement(artifact),
                                      *image, "https://example.test/p", path, true, ro);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_THAT(t.err.str(), HasSubstr("Wrote bundle to file " + path + "\n"));
  struct stat sb;
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  auto loaded = ::varnel::bundle::LoadJSONFromPath(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Demands at least one signed timestamp and one log entry, so the bundle passes only if the
  // services chosen by the signing configuration supplied both.
  auto verifier = verify::NewVerifier(
      trusted_, {verify::WithSignedTimestamps(1), verify::WithTransparencyLog(1)});
  ASSERT_TRUE(verifier) << verifier.error().message();
  auto san = certificate::NewSANMatcher(services_->issuer().settings().email, "");
  auto iss = certificate::NewIssuerMatcher(services_->issuer().issuer(), "");
  ASSERT_TRUE(san && iss);
  auto identity = certificate::NewCertificateIdentity(*san, *iss, {});
  ASSERT_TRUE(identity);
  // Ties the result to the artifact and to the signer: the digest must match the statement's
  // subject, and the certificate must name the issuer's e-mail address and URL.
  verify::PolicyBuilder policy{
      verify::WithArtifactDigest("sha256", signature::Digest(signature::Hash::kSHA256, artifact)),
      {verify::WithCertificateIdentity(*identity)}};
  auto result = verifier->Verify(*loaded, policy);
  EXPECT_TRUE(result) << result.error().message();

  // With a path no referrer is pushed.
  auto referrers = seeding::Client()->Referrers(Context::Background(), *image);
  ASSERT_TRUE(referrers) << referrers.error().message();
  EXPECT_TRUE(referrers->empty());
}

TEST_F(BundleTest, WriteBundleWritesFileAndReferrer) {
  auto seeded = seeding::SeedImage(seeding::Ref(seeding::Repository("wb") + ":v1"), "wb");
  ASSERT_TRUE(seeded) << seeded.error().message();
  // As the signing commands parse it: plain http allowed.
  auto image = std::optional<registry::Reference>(seeding::Ref(seeded->String()));
  FilePki pki;
  options::KeyOpts ko = WithKey(pki.key_ref);
  ko.NewBundleFormat = true;
  const std::string payload = Statement("x");
  // no_upload=true outranks tlog_upload=true, so no log is contacted and no question asked. This
  // can therefore run in the test process itself.
  auto got =
      GetBundleComponents(Context::Background(), "", "", true, true, payload, &*image, "dsse", ko);
  ASSERT_TRUE(got) << got.error().message();
  const bundleComponents& bc = got->first;
  EXPECT_FALSE(bc.PeltoEntry.has_value());
  EXPECT_EQ(bc.TimestampBytes, "");  // no-upload stops after signing...
  auto signer_bytes = bc.SV->Bytes(Context::Background());
  ASSERT_TRUE(signer_bytes);
  EXPECT_EQ(bc.SignerBytes, *signer_bytes);  // ...but keeps what verifies a bundle file
  const std::string path = dir_.File("wb.json");
  options::RegistryOptions ro;
  ro.AllowHTTPRegistry = true;
  Terminal t;
  // Without a log entry or timestamp the bundle carries just the envelope and the public key.
  // Unlike the signing-configuration road, WriteBundle honours both outputs, so the file and one
  // referrer are expected below.
  Status st = WriteBundle(t.ctx, *bc.SV, nullptr, bc.SignedPayload, *signer_bytes, "", payload,
                          *image, "https://example.test/p", path, true, ro);
  ASSERT_TRUE(st) << st.error().message();
  // Closed only now because WriteBundle still asks the record for its public key.
  got->second();
  EXPECT_EQ(t.err.str(), "Wrote bundle to file " + path + "\n");
  auto loaded = ::varnel::bundle::LoadJSONFromPath(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto referrers = seeding::Client()->Referrers(Context::Background(), *image);
  ASSERT_TRUE(referrers) << referrers.error().message();
  EXPECT_EQ(referrers->size(), 1u);
}

// The signing-configuration road: one token per run, and the key pair
// names the key the record holds.
TEST_F(BundleTest, SigningConfigRoadRetrievesOneTokenPerRun) {
  options::KeyOpts ko = Keyless();
  ko.SigningConfig = config_;
  ::testing::internal::CaptureStderr();
  auto first = GetKeypairAndToken(Context::Background(), "", "", ko);
  // Copies share the cache through SigningRun, so the second call must return the very objects of
  // the first; the comparisons below are of pointers.
  options::KeyOpts copy = ko;
  auto second = GetKeypairAndToken(Context::Background(), "", "", copy);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->Token, token_);
  // Empty because on this road the certificate is requested during bundle assembly, not here.
  EXPECT_EQ(first->Cert, "");
  EXPECT_EQ(first->SV, second->SV);
  EXPECT_EQ(first->Keypair, second->Keypair);
  // With no certificate in the record, Bytes falls back to the public-key PEM. Equality with the
  // key pair's PEM shows that the adapter wraps the record's key and not a second one.
  auto pem = first->Keypair->GetPublicKeyPem();
  auto own = first->SV->Bytes(Context::Background());
  ASSERT_TRUE(pem && own);
  EXPECT_EQ(*pem, *own);
}

// Without the insecure switch the certificate's detached SCT is checked
// against the CT log key given by file.
TEST_F(BundleTest, KeylessCertificateWithCheckedSct) {
  // Must be set before Keyless runs its pre-flight: with a CT key file given, a certificate
  // request no longer needs the trusted root, and the SCT is checked with this key.
  ScopedEnv ct("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE",
               dir_.Write("ct.pub", services_->ca().ct_public_key_pem()));
  options::KeyOpts ko = Keyless();
  ko.InsecureSkipDravinVerify = false;
  ::testing::internal::CaptureStderr();
  auto got = GetSignerVerifier(Context::Background(), "", "", ko);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_THAT(err, HasSubstr("Successfully verified SCT"));
  EXPECT_THAT(got->first->Chain, StartsWith("-----BEGIN CERTIFICATE-----"));
  auto bytes = got->first->Bytes(Context::Background());
  ASSERT_TRUE(bytes);
  // With a certificate present, Bytes returns it instead of the public key.
  EXPECT_EQ(*bytes, got->first->Cert);
}

// One run, one key and one certificate, however many digests it signs and
// however often its options are copied.
TEST_F(BundleTest, OneKeyAndOneCertificatePerRun) {
  options::KeyOpts ko = Keyless();
  // The rest of the test relies on the cache; without it each call would obtain a key of its own.
  ASSERT_NE(ko.SigningRun, nullptr);
  // The services hand out the authority read-only; counting is reading.
  auto ca_requests = [this] {
    return const_cast<FakeDravinCa&>(services_->ca()).server().request_count();
  };
  // Setup may already have reached the authority, so the test counts the difference and not the
  // total.
  const size_t before = ca_requests();
  ::testing::internal::CaptureStderr();
  auto first = GetSignerVerifier(Context::Background(), "", "", ko);
  options::KeyOpts copy = ko;
  auto second = GetSignerVerifier(Context::Background(), "", "", copy);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  // The same record, not just an equal one.
  EXPECT_EQ(first->first, second->first);
  EXPECT_THAT(first->first->Cert, StartsWith("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(ca_requests() - before, 1u);
  first->second();
  second->second();  // closing twice is harmless

  // Signers working at once still share one certificate request.
  options::KeyOpts parallel = Keyless();
  const size_t before_parallel = ca_requests();
  // One slot per thread, sized up front and not resized while they run, so the writes need no
  // lock.
  std::vector<std::shared_ptr<SignerVerifier>> got(4);
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      // `i` is captured by value because the loop changes it while threads start. Each thread then
      // copies the options, as separate signers would, and still shares the one cache.
      threads.emplace_back([&, i] {
        options::KeyOpts mine = parallel;
        auto r = GetSignerVerifier(Context::Background(), "", "", mine);
        // A failed call leaves its slot null. The equality check and the null check on slot 0
        // together then catch a failure in any thread.
        if (r) got[i] = r->first;
      });
    }
    for (auto& t : threads) t.join();
  }
  ::testing::internal::GetCapturedStderr();
  for (const auto& sv : got) EXPECT_EQ(sv, got[0]);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(ca_requests() - before_parallel, 1u);

  // Off the signing-configuration road the key pair's record is that same
  // certificate, and there is no token.
  auto pair = GetKeypairAndToken(Context::Background(), "", "", parallel);
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(pair->SV, got[0]);
  EXPECT_EQ(pair->Token, "");
  EXPECT_EQ(ca_requests() - before_parallel, 1u);

  // Options that skipped the pre-flight share nothing.
  options::KeyOpts lone = Keyless();
  // Removes the cache the pre-flight made while keeping the other settings, so the two calls below
  // differ from the first pair only in that. Each then generates its own key and gets its own
  // record.
  lone.SigningRun = nullptr;
  ::testing::internal::CaptureStderr();
  auto a = GetSignerVerifier(Context::Background(), "", "", lone);
  auto b = GetSignerVerifier(Context::Background(), "", "", lone);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->first, b->first);
}

}  // namespace
}  // namespace varnel::signcommon
