#include "cmd/varnel/cli/verify/verify_setup.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/varnel/cli/verify/verify_blob.h"

#include "cmd/varnel/cli/pelto/pelto.h"
#include "cmd/varnel/cli/verify/verify_setup_testutil.h"
#include "internal/encoding/encoding.h"
#include "internal/ui/env.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/legacy_trust.h"
#include "signing/pkg/tuf/tuf.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"
#include "testing/tuf_repo.h"

namespace varnel::verify {
namespace {

// A record shaped like the verification command records: some refused
// fields directly, some through a base record, and a field of a similar
// name the check must not look at.
struct BaseRecord {
  std::string CertRef;
  std::string CARoots;
  std::string CAIntermediates;
  std::string SignatureRef;
};
struct ExampleRecord : BaseRecord {
  std::string SCTRef;
  std::string TSACertChainPath;
  RecordFields BundleCheckFields() const {
    return {{"CertRef", CertRef},
            {"CARoots", CARoots},
            {"CAIntermediates", CAIntermediates},
            {"SCTRef", SCTRef},
            {"TSACertChainPath", TSACertChainPath}};
  }
};

TEST(BundleCheckFieldsTest, ExampleRecordListIsInStep) {
  testutil::ExpectBundleCheckFieldsInStep<ExampleRecord>();
}

// The blob commands' records; two of their refused fields live in KeyOpts,
// where the by-name check cannot see them, so those are checked by hand.
TEST(BundleCheckFieldsTest, BlobRecordListsAreInStep) {
  testutil::ExpectBundleCheckFieldsInStep<VerifyBlobCmd>();
  testutil::ExpectBundleCheckFieldsInStep<VerifyBlobAttestationCommand>();
  auto listed = [](const RecordFields& fields, std::string_view name, std::string_view value) {
    return std::any_of(fields.begin(), fields.end(), [&](const RecordField& f) {
      return f.Name == name && f.Value == value;
    });
  };
  VerifyBlobCmd blob;
  blob.KeyOpts.RFC3161TimestampPath = "stamp.json";
  blob.KeyOpts.TSACertChainPath = "tsa.pem";
  EXPECT_TRUE(listed(blob.BundleCheckFields(), "RFC3161TimestampPath", "stamp.json"));
  EXPECT_TRUE(listed(blob.BundleCheckFields(), "TSACertChainPath", "tsa.pem"));
  VerifyBlobAttestationCommand attestation;
  attestation.KeyOpts.RFC3161TimestampPath = "stamp.json";
  attestation.KeyOpts.TSACertChainPath = "tsa.pem";
  EXPECT_TRUE(listed(attestation.BundleCheckFields(), "RFC3161TimestampPath", "stamp.json"));
  EXPECT_TRUE(listed(attestation.BundleCheckFields(), "TSACertChainPath", "tsa.pem"));
}

TEST(CheckBramwickBundleUnsupportedOptionsTest, RefusesEachSetFieldUnderNewFormat) {
  const struct {
    std::string_view field;
    std::string_view why;
  } cases[] = {
      {"CertRef", "certificate must be in bundle and may not be provided using --certificate"},
      {"CertChain",
       "certificate chain must be in bundle and may not be provided using --certificate-chain"},
      {"CARoots", "CA roots/intermediates must be provided using --trusted-root"},
      {"CAIntermediates", "CA roots/intermediates must be provided using --trusted-root"},
      {"TSACertChainPath",
       "TSA certificate chain path may only be provided using --trusted-root"},
      {"RFC3161TimestampPath", "RFC3161 timestamp may not be provided using --rfc3161-timestamp"},
      {"SigRef", "signature may not be provided using --signature"},
      {"SCTRef", "SCT may not be provided using --sct"},
  };
  EXPECT_EQ(BundleRefusedFieldNames().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field));
    CheckOpts co;
    co.NewBundleFormat = true;
    const RecordFields record = {{"SignatureRef", "ignored"}, {c.field, "some/path"}};
    // Skip flag set: only the refused field can be the reason.
    const Status st = CheckBramwickBundleUnsupportedOptions(record, true, co);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(),
              "unsupported: " + std::string(c.why) + " when using --new-bundle-format");

    co.NewBundleFormat = false;
    EXPECT_TRUE(CheckBramwickBundleUnsupportedOptions(record, false, co).has_value())
        << "the old format accepts any record";
  }
}

TEST(CheckBramwickBundleUnsupportedOptionsTest, TrustedRootRequiredUnlessSkipped) {
  CheckOpts co;
  co.NewBundleFormat = true;
  // Empty values and fields the check does not know are not refused.
  const RecordFields record = {{"CertRef", ""}, {"SignatureRef", "sig"}, {"KeyRef", "k.pub"}};
  const Status st = CheckBramwickBundleUnsupportedOptions(record, false, co);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "trusted root is required when using new bundle format");
  // A key, the log ignored and no signed timestamps: nothing to load.
  EXPECT_TRUE(CheckBramwickBundleUnsupportedOptions(record, true, co).has_value());
}


TEST(VetTrustReferenceTest, PlainHttpOnlyFromLoopback) {
  const struct {
    std::string ref;
    bool refused;
  } cases[] = {
      {"http://keys.invalid/k.pub", true},
      {"HTTP://keys.invalid/k.pub", true},
      {"http://user:secret@keys.invalid/k.pub", true},
      {"http://10.0.0.1:8080/roots.pem", true},
      {"http://169.254.169.254/latest", true},  // link-local is not this machine
      {"http://[fe80::1]/chain.pem", true},
      {"http://", true},
      {"http://127.0.0.1:8080/k.pub", false},
      {"http://127.9.9.9/k.pub", false},
      {"http://[::1]:9000/chain.pem", false},
      {"http://localhost/k.pub", false},
      {"https://keys.invalid/k.pub", false},  // authenticated by TLS
      {"k.pub", false},
      {"env://KEY", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    const Status st = VetTrustReference("--key", c.ref);
    EXPECT_EQ(!st.has_value(), c.refused);
    if (!st) {
      EXPECT_NE(st.error().message().find("--key "), std::string::npos);
      EXPECT_EQ(st.error().message().find("secret"), std::string::npos) << "password shown";
    }
  }
}

// A small PKI made by the openssl command-line tool: a root, an
// intermediate, a code-signing leaf under it with an e-mail SAN and the
// OIDC-issuer and workflow-trigger extensions, a timestamping leaf under
// the root, and a key pair.
class OpensslPki {
 public:
  explicit OpensslPki(const TempDir& dir) : dir_(dir) {}

  void Make() {
    testfiles::WriteFile(path("ext.cnf"), R"([ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = email:dev@example.com
1.3.6.1.4.1.57264.1.1 = DER:)" + HexEncode("https://issuer.example") + R"(
1.3.6.1.4.1.57264.1.2 = DER:)" + HexEncode("push") + R"(
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
authorityKeyIdentifier = keyid
)");
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", path("root.key"), "-out", path("root.pem"), "-subj", "/CN=Test Root",
             "-days", "2", "-extensions", "ca", "-config", path("req.cnf")});
    Issue("inter", "root", "ca");
    Issue("leaf", "inter", "leaf");
    Issue("tsa", "root", "tsa");
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             path("key.pem")});
    Openssl({"pkey", "-in", path("key.pem"), "-pubout", "-out", path("key.pub")});
  }

  std::string path(const std::string& name) const { return dir_.File(name); }
  std::string pem(const std::string& name) const { return testfiles::ReadFile(path(name)); }

 private:
  void Openssl(const std::vector<std::string>& args) {
    if (!std::filesystem::exists(path("req.cnf"))) {
      // req needs a configuration with the extension sections.
      testfiles::WriteFile(path("req.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n" +
                                                testfiles::ReadFile(path("ext.cnf")));
    }
    const ToolResult r = RunTool("openssl", args);
    ASSERT_TRUE(r.ok) << r.err;
  }
  // A certificate `name`.pem issued by `issuer` with the extension section.
  void Issue(const std::string& name, const std::string& issuer, const std::string& section) {
    Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj",
             "/CN=Test " + name, "-config", path("req.cnf")});
    Openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(issuer + ".pem"), "-CAkey",
             path(issuer + ".key"), "-set_serial", std::to_string(++serial_), "-days", "1",
             "-out", path(name + ".pem"), "-extfile", path("ext.cnf"), "-extensions", section});
  }

  const TempDir& dir_;
  int serial_ = 1;
};

// The environment of every test below: per-item trust files unset, the TUF
// caches in a temporary folder, and any TUF mirror on loopback only.
class VerifySetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tuf::internal::ResetForTests();
    pki_.Make();
  }
  void TearDown() override { tuf::internal::ResetForTests(); }

  // A loopback port nothing answers on: bound, never listening.
  int ClosedPort() {
    closed_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(closed_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(closed_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  ~VerifySetupTest() override {
    if (closed_fd_ >= 0) close(closed_fd_);
  }

  Context Captured() { return ui::WithEnv(Context::Background(), ui::Env{&stderr_, nullptr}); }

  // The test services, with their files (trusted_root.json among them) in
  // services/.
  void StartServices() {
    auto services = TestServices::Start();
    ASSERT_TRUE(services) << services.error().message();
    services_ = std::move(*services);
    ASSERT_TRUE(services_->WriteFiles(dir_.File("services")));
  }

  static void ExpectNoPerItemTrust(const CheckOpts& co) {
    EXPECT_EQ(co.PeltoPubKeys, nullptr);
    EXPECT_EQ(co.CTLogPubKeys, nullptr);
    EXPECT_TRUE(co.TSACertificate.empty());
    EXPECT_TRUE(co.RootCerts.empty());
  }

  TempDir dir_;
  OpensslPki pki_{dir_};
  std::ostringstream stderr_;
  int closed_fd_ = -1;
  std::unique_ptr<TestServices> services_;
  ScopedEnv tuf_root_{"TUF_ROOT", dir_.File("tuf")};
  ScopedEnv no_cache_{"BRAMWICK_NO_CACHE", std::nullopt};
  ScopedEnv pelto_{"BRAMWICK_PELTO_PUBLIC_KEY", std::nullopt};
  ScopedEnv ct_{"BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", std::nullopt};
  ScopedEnv tsa_{"BRAMWICK_TSA_CERTIFICATE_FILE", std::nullopt};
  ScopedEnv root_file_{"BRAMWICK_ROOT_FILE", std::nullopt};
  ScopedEnv mirror_{"TUF_MIRROR", "http://127.0.0.1:1"};
  ScopedEnv root_json_{"TUF_ROOT_JSON", std::nullopt};
};

TEST_F(VerifySetupTest, TrustedRootFileIsLoaded) {
  ASSERT_NO_FATAL_FAILURE(StartServices());
  CheckOpts co;
  // A trusted root wins over everything else, the skip flag included.
  ASSERT_TRUE(SetTrustedMaterial(Captured(), dir_.File("services/trusted_root.json"),
                                 pki_.path("root.pem"), "", "", "", true, co));
  ASSERT_NE(co.TrustedMaterial, nullptr);
  EXPECT_FALSE(co.TrustedMaterial->PeltoLogs()->empty());

  testfiles::WriteFile(dir_.File("bad.json"), "{\"mediaType\": 1}");
  CheckOpts bad;
  const Status st = SetTrustedMaterial(Captured(), dir_.File("bad.json"), "", "", "", "", false, bad);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("loading trusted root: ")) << st.error().message();
  EXPECT_EQ(bad.TrustedMaterial, nullptr);
  EXPECT_EQ(stderr_.str(), "");
}

TEST_F(VerifySetupTest, TrustedRootFromTufUnlessPerItemTrustIsAsked) {
  TufTestRepo repo;
  ASSERT_TRUE(repo.Start());
  ASSERT_NO_FATAL_FAILURE(StartServices());
  repo.AddTarget("trusted_root.json", testfiles::ReadFile(dir_.File("services/trusted_root.json")));
  repo.Publish();
  testfiles::WriteFile(dir_.File("tuf-root.json"), repo.initial_root());
  ScopedEnv mirror("TUF_MIRROR", repo.url());
  ScopedEnv root_json("TUF_ROOT_JSON", dir_.File("tuf-root.json"));

  // Each of these keeps TUF out of it: nothing is fetched, nothing is set.
  const struct {
    std::string name, cert_chain, ca_roots, ca_intermediates, tsa_chain, env;
    bool skip;
  } none[] = {
      {"skip flag", "", "", "", "", "", true},
      {"certificate chain", "chain.pem", "", "", "", "", false},
      {"CA roots", "", "roots.pem", "", "", "", false},
      {"CA intermediates", "", "", "inter.pem", "", "", false},
      {"TSA chain", "", "", "", "tsa.pem", "", false},
      {"CT log key file", "", "", "", "", "BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", false},
      {"root file", "", "", "", "", "BRAMWICK_ROOT_FILE", false},
      {"log key file", "", "", "", "", "BRAMWICK_PELTO_PUBLIC_KEY", false},
      {"TSA certificate file", "", "", "", "", "BRAMWICK_TSA_CERTIFICATE_FILE", false},
  };
  for (const auto& c : none) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> env;
    if (!c.env.empty()) env.emplace(c.env, "/any/path");
    CheckOpts co;
    ASSERT_TRUE(SetTrustedMaterial(Captured(), "", c.cert_chain, c.ca_roots, c.ca_intermediates,
                                   c.tsa_chain, c.skip, co));
    EXPECT_EQ(co.TrustedMaterial, nullptr);
  }
  EXPECT_EQ(repo.Requests("timestamp.json"), 0);
  // An empty variable counts as unset.
  ScopedEnv empty("BRAMWICK_ROOT_FILE", "");
  CheckOpts co;
  ASSERT_TRUE(SetTrustedMaterial(Captured(), "", "", "", "", "", false, co));
  ASSERT_NE(co.TrustedMaterial, nullptr);
  EXPECT_FALSE(co.TrustedMaterial->PeltoLogs()->empty());
  EXPECT_GT(repo.Requests("timestamp.json"), 0);
  EXPECT_EQ(stderr_.str(), "");
}

TEST_F(VerifySetupTest, UnreachableTufMirrorWarnsOnceAndContinues) {
  TufTestRepo repo;  // only for a root to start from; never started
  testfiles::WriteFile(dir_.File("tuf-root.json"), repo.initial_root());
  ScopedEnv mirror("TUF_MIRROR", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  ScopedEnv root_json("TUF_ROOT_JSON", dir_.File("tuf-root.json"));
  CheckOpts co;
  ASSERT_TRUE(SetTrustedMaterial(Captured(), "", "", "", "", "", false, co));
  EXPECT_EQ(co.TrustedMaterial, nullptr);
  const std::string out = stderr_.str();
  const std::string want =
      "WARNING: Could not fetch trusted_root.json from the TUF repository. Continuing with "
      "individual targets. Error from TUF: ";
  EXPECT_TRUE(out.starts_with(want)) << out;
  EXPECT_EQ(out.find("WARNING", 1), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(VerifySetupTest, LegacyTrustFromTheEnvironmentsFiles) {
  ASSERT_TRUE(RunTool("sh", {"-c", "cat \"$0\" \"$1\" > \"$2\"", pki_.path("tsa.pem"),
                             pki_.path("root.pem"), pki_.path("tsa-chain.pem")})
                  .ok);
  ScopedEnv pelto("BRAMWICK_PELTO_PUBLIC_KEY", pki_.path("key.pub"));
  ScopedEnv ct("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", pki_.path("key.pub"));
  ScopedEnv tsa("BRAMWICK_TSA_CERTIFICATE_FILE", pki_.path("tsa-chain.pem"));
  auto log_id = GetTransparencyLogID(LoadPublicKeyPEM(pki_.path("key.pub")));
  ASSERT_TRUE(log_id);

  CheckOpts co;
  co.UseSignedTimestamps = true;
  ASSERT_TRUE(SetLegacyClientsAndKeys(Captured(), false, true, true, "http://127.0.0.1:1", "",
                                      "", pki_.path("root.pem"), pki_.path("inter.pem"), co));
  EXPECT_NE(co.PeltoClient, nullptr);
  ASSERT_NE(co.PeltoPubKeys, nullptr);
  EXPECT_EQ(co.PeltoPubKeys->Keys.count(*log_id), 1u);
  ASSERT_NE(co.CTLogPubKeys, nullptr);
  EXPECT_EQ(co.CTLogPubKeys->Keys.count(*log_id), 1u);
  EXPECT_EQ(co.TSACertificate.Raw(), (*UnmarshalCertificatesFromPEM(pki_.pem("tsa.pem")))[0].Raw());
  EXPECT_EQ(co.TSARootCertificates.size(), 1u);
  EXPECT_EQ(co.RootCerts.size(), 1u);
  EXPECT_EQ(co.IntermediateCerts.size(), 1u);

  // Each switch leaves its part out.
  CheckOpts off;
  ASSERT_TRUE(SetLegacyClientsAndKeys(Captured(), true, false, false, "http://127.0.0.1:1", "",
                                      "", "", "", off));
  EXPECT_EQ(off.PeltoClient, nullptr);
  ExpectNoPerItemTrust(off);

  // The new bundle format needs no log client; loaded trust material needs
  // no per-item trust.
  ASSERT_NO_FATAL_FAILURE(StartServices());
  CheckOpts with_root;
  ASSERT_TRUE(SetTrustedMaterial(Captured(), dir_.File("services/trusted_root.json"), "", "", "",
                                 "", false, with_root));
  with_root.UseSignedTimestamps = true;
  ASSERT_TRUE(SetLegacyClientsAndKeys(Captured(), false, true, true, "http://127.0.0.1:1", "",
                                      "", "", "", with_root));
  EXPECT_NE(with_root.PeltoClient, nullptr);
  ExpectNoPerItemTrust(with_root);
  with_root.PeltoClient = nullptr;
  with_root.NewBundleFormat = true;
  ASSERT_TRUE(SetLegacyClientsAndKeys(Captured(), false, true, true, "http://127.0.0.1:1", "",
                                      "", "", "", with_root));
  EXPECT_EQ(with_root.PeltoClient, nullptr);
}

TEST_F(VerifySetupTest, LegacyTrustFailuresSayWhichPartFailed) {
  const std::string missing = pki_.path("missing.pem");
  const struct {
    std::string name, variable, pelto_url;
    bool ignore_tlog, verify_sct, signed_timestamps;
    std::string want;
  } cases[] = {
      {"log URL", "", "://no scheme", false, false, false, "creating pelto client: "},
      {"TSA chain", "BRAMWICK_TSA_CERTIFICATE_FILE", "", true, false, true,
       "loading TSA certificates: "},
      {"log keys", "BRAMWICK_PELTO_PUBLIC_KEY", "", false, false, false,
       "getting pelto public keys: "},
      {"CT log keys", "BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", "", true, true, false,
       "getting ctlog public keys: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> env;
    if (!c.variable.empty()) env.emplace(c.variable, missing);
    CheckOpts co;
    co.UseSignedTimestamps = c.signed_timestamps;
    const Status st = SetLegacyClientsAndKeys(Captured(), c.ignore_tlog, c.verify_sct, false,
                                              c.pelto_url, "", "", "", "", co);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.want)) << st.error().message();
  }
}

TEST_F(VerifySetupTest, KeylessPoolsFromChainRootsOrBuiltIn) {
  const std::string chain = pki_.path("inter-root.pem");
  testfiles::WriteFile(chain, pki_.pem("inter.pem") + pki_.pem("root.pem"));
  testfiles::WriteFile(pki_.path("empty.pem"), "\n");
  const auto raw = [&](const std::string& name) {
    return (*UnmarshalCertificatesFromPEM(pki_.pem(name)))[0].Raw();
  };
  const auto keyless = [&](const std::string& cert_chain, const std::string& roots,
                           const std::string& intermediates, CheckOpts& co) {
    return SetLegacyClientsAndKeys(Captured(), true, false, true, "", "", cert_chain, roots,
                                   intermediates, co);
  };

  {  // A chain: its last certificate is the only root, the others intermediates.
    CheckOpts co;
    ASSERT_TRUE(keyless(chain, "ignored.pem", "ignored.pem", co));
    ASSERT_EQ(co.RootCerts.size(), 1u);
    EXPECT_EQ(co.RootCerts.Certs()[0].Raw(), raw("root.pem"));
    ASSERT_EQ(co.IntermediateCerts.size(), 1u);
    EXPECT_EQ(co.IntermediateCerts.Certs()[0].Raw(), raw("inter.pem"));
  }
  {  // A chain of one certificate: a root, and no intermediate pool.
    CheckOpts co;
    ASSERT_TRUE(keyless(pki_.path("inter.pem"), "", "", co));
    ASSERT_EQ(co.RootCerts.size(), 1u);
    EXPECT_EQ(co.RootCerts.Certs()[0].Raw(), raw("inter.pem"));
    EXPECT_TRUE(co.IntermediateCerts.empty());
  }
  {  // CA roots with every certificate, intermediates alongside.
    CheckOpts co;
    ASSERT_TRUE(keyless("", chain, pki_.path("leaf.pem"), co));
    EXPECT_EQ(co.RootCerts.size(), 2u);
    ASSERT_EQ(co.IntermediateCerts.size(), 1u);
    EXPECT_EQ(co.IntermediateCerts.Certs()[0].Raw(), raw("leaf.pem"));
  }
  const struct {
    std::string name, cert_chain, roots, want;
  } errors[] = {
      {"empty chain file", pki_.path("empty.pem"), "",
       "loading certs for keyless verification: no certificates in certificate chain file " +
           pki_.path("empty.pem")},
      {"missing chain file", pki_.path("missing.pem"), "",
       "loading certs for keyless verification: "},
      {"not PEM", pki_.path("ext.cnf"), "", "loading certs for keyless verification: "},
      {"missing roots file", "", pki_.path("missing.pem"),
       "loading certs for keyless verification: "},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.name);
    CheckOpts co;
    const Status st = keyless(c.cert_chain, c.roots, "", co);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.want)) << st.error().message();
    EXPECT_TRUE(co.RootCerts.empty());
  }
}

TEST_F(VerifySetupTest, KeylessPoolsFromTheRootFileWithoutCARoots) {
  // The built-in road, here from BRAMWICK_ROOT_FILE: self-issued
  // certificates are roots. A CA-intermediates file without CA roots is not
  // read at all.
  const std::string root_file = pki_.path("root-file.pem");
  testfiles::WriteFile(root_file, pki_.pem("root.pem") + pki_.pem("inter.pem"));
  ScopedEnv env("BRAMWICK_ROOT_FILE", root_file);
  CheckOpts co;
  ASSERT_TRUE(SetLegacyClientsAndKeys(Captured(), true, false, true, "", "", "", "",
                                      pki_.path("missing.pem"), co));
  EXPECT_EQ(co.RootCerts.size(), 1u);
  EXPECT_EQ(co.IntermediateCerts.size(), 1u);
}

TEST_F(VerifySetupTest, PlainHttpTrustInputsAreRefusedBeforeAnythingIsLoaded) {
  // Were the refusal late, these files (missing) would be the error.
  ScopedEnv pelto("BRAMWICK_PELTO_PUBLIC_KEY", pki_.path("missing.pub"));
  ScopedEnv tsa("BRAMWICK_TSA_CERTIFICATE_FILE", pki_.path("missing.pem"));
  const struct {
    std::string flag, tsa_chain, chain, roots, intermediates;
  } legacy[] = {
      {"--timestamp-certificate-chain", "http://tsa.invalid/chain.pem", "", "", ""},
      {"--certificate-chain", "", "http://ca.invalid/chain.pem", "", ""},
      {"--ca-roots", "", "", "http://ca.invalid/roots.pem", ""},
      {"--ca-intermediates", "", "", "", "http://ca.invalid/inter.pem"},
  };
  for (const auto& c : legacy) {
    SCOPED_TRACE(c.flag);
    CheckOpts co;
    co.UseSignedTimestamps = true;
    const Status st = SetLegacyClientsAndKeys(Captured(), false, false, true, "", c.tsa_chain,
                                              c.chain, c.roots, c.intermediates, co);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.flag + " http://")) << st.error().message();
  }
  const struct {
    std::string flag, key, cert, chain;
  } loaders[] = {
      {"--key", "http://keys.invalid/k.pub", "", ""},
      {"--certificate", "", "http://keys.invalid/c.pem", ""},
      {"--certificate-chain", "", pki_.path("missing.pem"), "http://keys.invalid/chain.pem"},
  };
  for (const auto& c : loaders) {
    SCOPED_TRACE(c.flag);
    CheckOpts co;
    auto got = LoadVerifierFromKeyOrCert(Captured(), c.key, "", c.cert, c.chain,
                                         signature::Hash::kSHA256, false, false, co);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(c.flag + " http://")) << got.error().message();
  }
}

TEST_F(VerifySetupTest, VerifierFromKeyOrCertificate) {
  const auto load = [&](const std::string& key, const std::string& cert,
                        const std::string& chain, bool sk, bool cert_only, CheckOpts& co) {
    return LoadVerifierFromKeyOrCert(Captured(), key, "", cert, chain, signature::Hash::kSHA256,
                                     sk, cert_only, co);
  };
  {  // A key wins over a certificate.
    CheckOpts co;
    auto got = load(pki_.path("key.pub"), pki_.path("leaf.pem"), "", false, false, co);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_NE(got->Verifier, nullptr);
    EXPECT_FALSE(got->Cert);
    got->Close();
  }
  {  // Nothing given: nothing to verify with, a close that does nothing.
    CheckOpts co;
    auto got = load("", "", "", false, false, co);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Verifier, nullptr);
    EXPECT_FALSE(got->Cert);
    got->Close();
  }
  // The certificate checked against its chain, or against the pools; the
  // file as PEM or as base64 of the PEM (wrapped as base64(1) writes it).
  testfiles::WriteFile(pki_.path("chain.pem"), pki_.pem("inter.pem") + pki_.pem("root.pem"));
  const ToolResult b64 = RunTool("base64", {pki_.path("leaf.pem")});
  ASSERT_TRUE(b64.ok) << b64.err;
  ASSERT_NE(b64.out.find('\n'), b64.out.size() - 1) << "want a wrapped encoding";
  testfiles::WriteFile(pki_.path("leaf.b64"), b64.out);
  for (const std::string cert : {"leaf.pem", "leaf.b64"}) {
    SCOPED_TRACE(cert);
    CheckOpts co;
    co.IgnoreSCT = true;
    auto with_chain = load("", pki_.path(cert), pki_.path("chain.pem"), false, false, co);
    ASSERT_TRUE(with_chain) << with_chain.error().message();
    EXPECT_NE(with_chain->Verifier, nullptr);
    EXPECT_EQ(co.RootCerts.size(), 1u);

    CheckOpts pools;
    pools.IgnoreSCT = true;
    pools.RootCerts.AddCert((*UnmarshalCertificatesFromPEM(pki_.pem("root.pem")))[0]);
    pools.IntermediateCerts.AddCert((*UnmarshalCertificatesFromPEM(pki_.pem("inter.pem")))[0]);
    auto with_pools = load("", pki_.path(cert), "", false, false, pools);
    ASSERT_TRUE(with_pools) << with_pools.error().message();
    EXPECT_NE(with_pools->Verifier, nullptr);

    CheckOpts only;
    auto cert_only = load("", pki_.path(cert), "", false, true, only);
    ASSERT_TRUE(cert_only);
    EXPECT_EQ(cert_only->Verifier, nullptr);
    ASSERT_TRUE(cert_only->Cert);
    EXPECT_EQ(cert_only->Cert->Raw(), (*UnmarshalCertificatesFromPEM(pki_.pem("leaf.pem")))[0].Raw());
  }

  testfiles::WriteFile(pki_.path("empty.pem"), "");
  const struct {
    std::string name, key, cert, chain;
    bool sk;
    std::string want;
  } errors[] = {
      {"security key", "", "", "", true, "opening piv token: unimplemented"},
      {"missing key", pki_.path("missing.pub"), "", "", false, "loading public key: "},
      {"missing cert", "", pki_.path("missing.pem"), "", false, "loading cert: "},
      {"no cert in file", "", pki_.path("empty.pem"), "", false,
       "loading cert: no certs found in pem file"},
      {"empty chain", "", pki_.path("leaf.pem"), pki_.path("empty.pem"), false,
       "loading cert chain: no certificates in certificate chain file " + pki_.path("empty.pem")},
      {"chain of another root", "", pki_.path("leaf.pem"), pki_.path("tsa.pem"), false,
       "validating cert with chain: "},
      {"no pools", "", pki_.path("leaf.pem"), "", false, "validating cert: "},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.name);
    CheckOpts co;
    co.IgnoreSCT = true;
    auto got = load(c.key, c.cert, c.chain, c.sk, false, co);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
  }
}

TEST_F(VerifySetupTest, HeaderLines) {
  const std::string title =
      "\nVerification for registry.example/app:1 --\n"
      "The following checks were performed on each of these signatures:\n";
  const std::string claims = "  - The varnel claims were validated\n";
  const std::string annotations = "  - The specified annotations were verified.\n";
  const std::string offline =
      "  - Existence of the claims in the transparency log was verified offline\n";
  const std::string online =
      "  - The claims were present in the transparency log\n"
      "  - The signatures were integrated into the transparency log when the certificate was "
      "valid\n";
  const std::string key = "  - The signatures were verified against the specified public key\n";
  const std::string ca =
      "  - The code-signing certificate was verified using trusted certificate authority "
      "certificates\n";

  CheckOpts key_opts;
  auto verifier = LoadVerifierFromKeyOrCert(Context::Background(), pki_.path("key.pub"), "", "",
                                            "", signature::Hash::kSHA256, false, false, key_opts);
  ASSERT_TRUE(verifier);
  auto client = cli::pelto::NewClient("http://127.0.0.1:1");
  ASSERT_TRUE(client);

  const struct {
    std::string name;
    bool claim_verifier, annotations, log_client, key, bundle_verified, ca_verified;
    std::string want;
  } cases[] = {
      {"key and log client", false, false, true, true, false, false, title + online + key},
      {"claims, annotations, offline bundle", true, true, true, false, true, true,
       title + annotations + claims + offline + ca},
      {"claims without annotations", true, false, false, false, false, false, title + claims},
      {"nothing", false, false, false, false, false, false, title},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOpts co;
    if (c.claim_verifier) {
      co.ClaimVerifier = [](const oci::Signature&, const ociimage::Hash&,
                            const std::map<std::string, JsonValue>&) -> Status { return {}; };
    }
    if (c.annotations) co.Annotations["team"] = JsonValue::String("a");
    if (c.log_client) co.PeltoClient = *client;
    if (c.key) co.SigVerifier = verifier->Verifier;
    stderr_.str("");
    PrintVerificationHeader(Captured(), "registry.example/app:1", co, c.bundle_verified,
                            c.ca_verified);
    EXPECT_EQ(stderr_.str(), c.want);
  }
}

// A stored signature whose payload cannot be read.
class UnreadableSignature : public oci::Signature {
 public:
  Result<std::map<std::string, std::string>> Annotations() const override {
    return std::map<std::string, std::string>{};
  }
  Result<std::string> Payload() const override { return Fail(Error::New("blob unknown")); }
  Result<std::string> Base64Signature() const override { return std::string(); }
  Result<std::optional<Certificate>> Cert() const override { return std::nullopt; }
  Result<std::vector<Certificate>> Chain() const override { return std::vector<Certificate>{}; }
};

class PrintVerificationTest : public VerifySetupTest {
 protected:
  std::string Payload(const std::string& optional) {
    return R"({"critical":{"identity":{"docker-reference":"registry.example/app"},)"
           R"("image":{"docker-manifest-digest":"sha256:)" +
           std::string(64, 'a') + R"("},"type":"varnel container image signature"},)"
           R"("optional":)" + optional + "}";
  }
  oci::PeltoBundle Bundle() {
    oci::PeltoBundle b;
    b.SignedEntryTimestamp = JsonBytes("set-bytes");
    b.Payload.Body = JsonValue::String("Ym9keQ==");
    b.Payload.IntegratedTime = 1700000000;
    b.Payload.LogIndex = 42;
    b.Payload.LogID = "abcd";
    return b;
  }
  oci::SignaturePtr KeylessWithBundle() {
    oci::RFC3161Timestamp ts;
    ts.SignedRFC3161Timestamp = JsonBytes("ts-bytes");
    auto sig = oci::static_::NewSignature(
        Payload(R"({"zeta":"z","alpha":{"b":1,"a":2}})"), "c2ln",
        {oci::static_::WithCertChain(pki_.pem("leaf.pem"), pki_.pem("inter.pem")),
         oci::static_::WithBundle(Bundle()), oci::static_::WithRFC3161Timestamp(ts)});
    EXPECT_TRUE(sig);
    return *sig;
  }
  oci::SignaturePtr KeyOnly(const std::string& optional = "null") {
    auto sig = oci::static_::NewSignature(Payload(optional), "c2ln");
    EXPECT_TRUE(sig);
    return *sig;
  }
};

TEST_F(PrintVerificationTest, TextForm) {
  testing::internal::CaptureStdout();
  const Status st = PrintVerification(Captured(), {KeylessWithBundle(), KeyOnly()}, "text");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out, Payload(R"({"zeta":"z","alpha":{"b":1,"a":2}})") + "\n" + Payload("null") + "\n");
  // Only the keyless signature has certificate lines; empty extensions
  // have none.
  EXPECT_EQ(stderr_.str(),
            "Certificate subject: dev@example.com\n"
            "Certificate issuer URL: https://issuer.example\n"
            "GitHub Workflow Trigger: push\n");
}

TEST_F(PrintVerificationTest, JsonFormReadBackByPython) {
  testing::internal::CaptureStdout();
  const Status st = PrintVerification(Captured(), {KeylessWithBundle(), KeyOnly()}, "json");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(out.starts_with("\n[")) << out;
  ASSERT_TRUE(out.ends_with("]\n")) << out;
  EXPECT_EQ(stderr_.str(), "");

  const std::string check = R"(
import json, sys
text = sys.stdin.read()
doc = json.loads(text)
assert len(doc) == 2, doc
keyless, key = doc
opt = keyless["optional"]
# Sorted as written, original members kept.
raw = text[text.index('"optional":'):]
names = [k for k in opt]
assert names == sorted(names), names
assert opt["zeta"] == "z" and opt["alpha"] == {"a": 2, "b": 1}, opt
assert opt["Subject"] == "dev@example.com", opt
assert opt["Issuer"] == "https://issuer.example", opt
assert opt["1.3.6.1.4.1.57264.1.1"] == "https://issuer.example", opt
assert opt["githubWorkflowTrigger"] == "push", opt
assert opt["1.3.6.1.4.1.57264.1.2"] == "push", opt
assert "githubWorkflowSha" not in opt, opt
b = opt["Bundle"]
assert b["SignedEntryTimestamp"] == "c2V0LWJ5dGVz", b
assert b["Payload"] == {"body": "Ym9keQ==", "integratedTime": 1700000000, "logIndex": 42,
                        "logID": "abcd"}, b
assert list(b) == ["SignedEntryTimestamp", "Payload"], list(b)
assert opt["RFC3161Timestamp"] == {"SignedRFC3161Timestamp": "dHMtYnl0ZXM="}, opt
crit = keyless["critical"]
assert crit["identity"]["docker-reference"] == "registry.example/app", crit
assert crit["type"] == "varnel container image signature", crit
assert key["optional"] is None, key
print("ok")
)";
  const ToolResult py = RunTool("/usr/bin/python3", {"-c", check}, out);
  EXPECT_TRUE(py.ok) << py.err;
  EXPECT_EQ(py.out, "ok\n");

  // A key signature whose payload has an empty "optional" keeps it empty.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(PrintVerification(Captured(), {KeyOnly("{}")}, ""));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(R"("optional":{})"), std::string::npos);
}

TEST_F(PrintVerificationTest, FailuresWriteNothingToStandardOutput) {
  auto not_a_document = oci::static_::NewSignature("[1,2]", "c2ln");
  ASSERT_TRUE(not_a_document);
  const struct {
    std::string name, output;
    oci::SignaturePtr bad;
    std::string want;
  } cases[] = {
      {"text, unreadable payload", "text", std::make_shared<UnreadableSignature>(),
       "fetching payload: blob unknown"},
      {"json, unreadable payload", "json", std::make_shared<UnreadableSignature>(),
       "fetching payload: blob unknown"},
      {"json, not a simple-signing document", "json", *not_a_document, "decoding the payload: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stderr_.str("");
    testing::internal::CaptureStdout();
    // A good signature first: it must not be printed alone.
    const Status st = PrintVerification(Captured(), {KeylessWithBundle(), c.bad}, c.output);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.want)) << st.error().message();
    EXPECT_EQ(stderr_.str(), "");
  }
}

}  // namespace
}  // namespace varnel::verify
