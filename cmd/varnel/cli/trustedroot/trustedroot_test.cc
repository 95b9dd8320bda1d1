// `varnel trusted-root create` as users run it: the real executable with
// certificate chains and keys made by openssl, its document checked against
// openssl's own view of those inputs, read back by the trusted-root reader,
// and trusted by the verifier for a keyless signature of the loopback
// services.
#include "cmd/varnel/cli/trustedroot/trustedroot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/timestamping_authority.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel::trustedroot {
namespace {

using ::testing::HasSubstr;

constexpr char kStart[] = "2024-01-01T00:00:00Z";

// Extensions of the chains openssl issues below.
constexpr char kExtensions[] =
    "[ca]\n"
    "basicConstraints=critical,CA:true\n"
    "keyUsage=critical,keyCertSign,cRLSign\n"
    "[leaf]\n"
    "basicConstraints=critical,CA:false\n"
    "keyUsage=critical,digitalSignature\n"
    "extendedKeyUsage=critical,timeStamping\n";

class TrustedRootCreateTest : public ::testing::Test {
 protected:
  static ToolResult Openssl(const std::vector<std::string>& args, std::string_view in = {}) {
    return RunTool("openssl", args, in);
  }
  static ToolResult Create(std::vector<std::string> args) {
    args.insert(args.begin(), {"trusted-root", "create"});
    return RunTool(VARNEL_BINARY, args);
  }

  // A PEM public key made by openssl genpkey.
  std::string PublicKey(const std::string& name, const std::vector<std::string>& genpkey) {
    const std::string priv = dir_.File(name + ".key");
    std::vector<std::string> args = {"genpkey", "-out", priv};
    args.insert(args.end(), genpkey.begin(), genpkey.end());
    ToolResult g = Openssl(args);
    EXPECT_TRUE(g.ok) << g.err;
    const std::string pub = dir_.File(name + ".pub");
    ToolResult p = Openssl({"pkey", "-in", priv, "-pubout", "-out", pub});
    EXPECT_TRUE(p.ok) << p.err;
    return pub;
  }
  // openssl's DER of a PEM public key, and the log ID it implies.
  static std::string KeyDer(const std::string& pub) {
    ToolResult der = Openssl({"pkey", "-pubin", "-in", pub, "-outform", "DER"});
    EXPECT_TRUE(der.ok) << der.err;
    return der.out;
  }
  static std::string Sha256Hex(std::string_view data) {
    ToolResult d = Openssl({"dgst", "-sha256", "-r"}, data);
    EXPECT_TRUE(d.ok) << d.err;
    return d.out.substr(0, 64);
  }

  // A root CA, an intermediate CA and a time-stamping leaf, each a PEM file.
  struct Chain {
    std::string root, intermediate, leaf;
  };
  Chain MakeChain(const std::string& name) {
    const std::string ext = dir_.Write(name + ".cnf", kExtensions);
    auto key = [&](const std::string& who) {
      const std::string path = dir_.File(name + "-" + who + ".key");
      EXPECT_TRUE(Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-out", path})
                      .ok);
      return path;
    };
    Chain c{dir_.File(name + "-root.pem"), dir_.File(name + "-intermediate.pem"),
            dir_.File(name + "-leaf.pem")};
    const std::string root_key = key("root");
    ToolResult r = Openssl({"req", "-x509", "-new", "-key", root_key, "-subj",
                            "/O=Test Org/CN=" + name + " root", "-days", "30", "-config", ext,
                            "-extensions", "ca", "-out", c.root});
    EXPECT_TRUE(r.ok) << r.err;
    auto issue = [&](const std::string& who, const std::string& ca, const std::string& ca_key,
                     const std::string& section, const std::string& out, int serial) {
      const std::string k = key(who);
      const std::string csr = dir_.File(name + "-" + who + ".csr");
      ToolResult q =
          Openssl({"req", "-new", "-key", k, "-subj", "/CN=" + name + " " + who, "-out", csr});
      EXPECT_TRUE(q.ok) << q.err;
      ToolResult x = Openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                              "-set_serial", std::to_string(serial), "-days", "30", "-extfile", ext,
                              "-extensions", section, "-out", out});
      EXPECT_TRUE(x.ok) << x.err;
      return k;
    };
    const std::string inter_key = issue("intermediate", c.root, root_key, "ca", c.intermediate, 2);
    issue("leaf", c.intermediate, inter_key, "leaf", c.leaf, 3);
    return c;
  }
  std::string Concat(const std::string& name, const std::vector<std::string>& files) {
    std::string all;
    for (const auto& f : files) all += testfiles::ReadFile(f);
    return dir_.Write(name, all);
  }
  static std::string Der(const std::string& pem_file) {
    ToolResult d = Openssl({"x509", "-in", pem_file, "-outform", "DER"});
    EXPECT_TRUE(d.ok) << d.err;
    return d.out;
  }
  // openssl's notBefore in the document's form ("2026-12-18T07:30:00Z").
  static std::string NotBefore(const std::string& pem_file) {
    ToolResult d =
        Openssl({"x509", "-in", pem_file, "-noout", "-startdate", "-dateopt", "iso_8601"});
    EXPECT_TRUE(d.ok) << d.err;
    std::string t = d.out.substr(d.out.find('=') + 1, 20);  // "YYYY-MM-DD HH:MM:SSZ"
    t[10] = 'T';
    return t;
  }
  // The base64 DERs of an authority's chain in the document.
  static std::vector<std::string> ChainOf(const JsonValue& authority) {
    std::vector<std::string> out;
    const JsonValue* certs = authority.FindExactPath({"certChain", "certificates"});
    if (certs == nullptr) return out;
    for (const JsonValue& c : certs->items()) out.push_back(c.FindExact("rawBytes")->text());
    return out;
  }
  // The document a successful run printed.
  static JsonValue Document(const ToolResult& r) {
    EXPECT_TRUE(r.ok) << r.err;
    auto doc = ParseJson(r.out);
    EXPECT_TRUE(doc) << r.out;
    return doc ? *doc : JsonValue();
  }

  TempDir dir_;
};

// Every key family a log may have: the log ID is the SHA-256 of openssl's
// DER of the key, the key details name the family, and both log kinds are
// written. The document read back gives each log its signature hash.
TEST_F(TrustedRootCreateTest, LogIDsAreTheKeysPKIXDigest) {
  struct Case {
    std::string name;
    std::vector<std::string> genpkey;
    std::string details;
    signature::Hash hash;
  } cases[] = {
      {"p256",
       {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
       "PKIX_ECDSA_P256_SHA_256",
       signature::Hash::kSHA256},
      {"p384",
       {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"},
       "PKIX_ECDSA_P384_SHA_384",
       signature::Hash::kSHA384},
      {"p521",
       {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"},
       "PKIX_ECDSA_P521_SHA_512",
       signature::Hash::kSHA512},
      {"ed25519", {"-algorithm", "ED25519"}, "PKIX_ED25519", signature::Hash::kSHA512},
      {"rsa",
       {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"},
       "PKIX_RSA_PKCS1V15_2048_SHA256",
       signature::Hash::kSHA256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pub = PublicKey(c.name, c.genpkey);
    const std::string id_hex = Sha256Hex(KeyDer(pub));
    const std::string out = dir_.File(c.name + ".json");
    ToolResult r = Create(
        {"--pelto", "url=https://log.example,public-key=" + pub + ",start-time=" + kStart, "--ctfe",
         "url=https://ct.example, public-key = " + pub + " ,start-time=2024-02-01T00:00:00.5+01:00",
         "--out", out});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, "");
    auto doc = ParseJson(testfiles::ReadFile(out));
    ASSERT_TRUE(doc);
    for (const char* kind : {"tlogs", "ctlogs"}) {
      const JsonValue* logs = doc->FindExact(kind);
      ASSERT_NE(logs, nullptr) << kind;
      ASSERT_EQ(logs->items().size(), 1u) << kind;
      const JsonValue& log = logs->items()[0];
      EXPECT_EQ(HexEncode(*Base64Decode(log.FindExactPath({"logId", "keyId"})->text())), id_hex);
      EXPECT_EQ(log.FindExactPath({"publicKey", "keyDetails"})->text(), c.details);
      EXPECT_EQ(log.FindExactPath({"publicKey", "rawBytes"})->text(), Base64Encode(KeyDer(pub)));
      EXPECT_EQ(log.FindExactPath({"hashAlgorithm"})->text(), "SHA2_256");
    }
    EXPECT_EQ(doc->FindExact("tlogs")->items()[0].FindExactPath({"baseUrl"})->text(),
              "https://log.example");
    EXPECT_EQ(doc->FindExact("ctlogs")
                  ->items()[0]
                  .FindExactPath({"publicKey", "validFor", "start"})
                  ->text(),
              "2024-01-31T23:00:00.500Z");
    auto read = root::NewTrustedRootFromPath(out);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->PeltoLogs()->count(id_hex), 1u);
    EXPECT_EQ(read->PeltoLogs()->at(id_hex).SignatureHashFunc, c.hash);
  }
}

// The file has mode 0600 and no final line end; standard output gets the
// same document with one.
TEST_F(TrustedRootCreateTest, OutputFileAndStandardOutput) {
  const std::string pub = PublicKey("k", {"-algorithm", "ED25519"});
  const std::string spec = "url=https://log.example,public-key=" + pub + ",start-time=" + kStart;
  const std::string out = dir_.File("root.json");
  // An earlier file is replaced whole, whatever its mode was.
  dir_.Write("root.json", "an older, longer file that must not leave a tail behind");
  ::chmod(out.c_str(), 0644);
  ToolResult to_file = Create({"--pelto", spec, "--out", out});
  ASSERT_TRUE(to_file.ok) << to_file.err;
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string written = testfiles::ReadFile(out);
  ASSERT_FALSE(written.empty());
  EXPECT_NE(written.back(), '\n');
  ToolResult to_stdout = Create({"--pelto", spec});
  ASSERT_TRUE(to_stdout.ok) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, written + "\n");
}

// A given origin makes the log ID the checkpoint key hash: for Ed25519 the
// SHA-256 of the origin, a line end, 0x01 and the raw key; an empty origin
// in a setting still counts, while the older flag's empty origin
// after the comma keeps the PKIX ID. Two settings of one key give one
// log, the later one.
TEST_F(TrustedRootCreateTest, CheckpointOriginsAndRepeatedKeys) {
  const std::string pub = PublicKey("ed", {"-algorithm", "ED25519"});
  const std::string der = KeyDer(pub);
  const std::string raw = der.substr(der.size() - 32);
  const std::string pkix_id = Sha256Hex(der);
  auto note_id = [&](const std::string& origin) { return Sha256Hex(origin + "\n\x01" + raw); };
  auto ids = [](const JsonValue& doc) {
    std::vector<std::string> out;
    for (const JsonValue& log : doc.FindExact("tlogs")->items()) {
      out.push_back(HexEncode(*Base64Decode(log.FindExactPath({"logId", "keyId"})->text())));
    }
    return out;
  };
  const std::string base = "url=https://log.example,public-key=" + pub + ",start-time=" + kStart;
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {"spec origin",
       {"--pelto", base + ",origin=log2025-1.example"},
       {note_id("log2025-1.example")}},
      {"spec empty origin", {"--pelto", base + ",origin="}, {note_id("")}},
      {"old flag origin",
       {"--pelto-key", pub + ",log2025-1.example"},
       {note_id("log2025-1.example")}},
      {"old flag empty origin", {"--pelto-key", pub + ","}, {pkix_id}},
      {"old flag no origin", {"--pelto-key", pub}, {pkix_id}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JsonValue doc = Document(Create(c.args));
    EXPECT_EQ(ids(doc), c.want);
  }
  // The later of two settings of one key wins.
  JsonValue twice =
      Document(Create({"--pelto", base, "--pelto",
                       "url=https://second.example,public-key=" + pub + ",start-time=" + kStart}));
  ASSERT_EQ(twice.FindExact("tlogs")->items().size(), 1u);
  EXPECT_EQ(twice.FindExact("tlogs")->items()[0].FindExactPath({"baseUrl"})->text(),
            "https://second.example");
  // The older flags: a log without a start time starts at the Unix epoch;
  // the parallel lists give start, end and URL.
  JsonValue old = Document(Create({"--ctfe-key", pub}));
  const JsonValue& ct = old.FindExact("ctlogs")->items()[0];
  EXPECT_EQ(ct.FindExactPath({"publicKey", "validFor", "start"})->text(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(ct.FindExactPath({"publicKey", "validFor", "end"}), nullptr);
  JsonValue dated =
      Document(Create({"--pelto-key", pub, "--pelto-start-time", kStart, "--pelto-end-time",
                       "2025-01-01T00:00:00Z", "--pelto-url", "https://old.example"}));
  const JsonValue& log = dated.FindExact("tlogs")->items()[0];
  EXPECT_EQ(log.FindExactPath({"publicKey", "validFor", "start"})->text(), kStart);
  EXPECT_EQ(log.FindExactPath({"publicKey", "validFor", "end"})->text(), "2025-01-01T00:00:00Z");
  EXPECT_EQ(log.FindExactPath({"baseUrl"})->text(), "https://old.example");
}

// Chains as openssl issued them: a CA chain (intermediate, root) keeps its
// order and starts at the root's notBefore; a TSA chain starts with its leaf
// (from the leaf's notBefore in a setting, from the root's with the
// older flag); a single leaf is its own root; a chain that starts with a CA
// is refused in both forms, and the older flag wants two certificates.
TEST_F(TrustedRootCreateTest, CertificateChains) {
  const Chain c = MakeChain("ca");
  const std::string ca_chain = Concat("ca-chain.pem", {c.intermediate, c.root});
  const std::string tsa_chain = Concat("tsa-chain.pem", {c.leaf, c.intermediate, c.root});
  const std::string ca_first = Concat("ca-first.pem", {c.root, c.intermediate, c.leaf});
  const std::string root_der = Base64Encode(Der(c.root));
  const std::string inter_der = Base64Encode(Der(c.intermediate));
  const std::string leaf_der = Base64Encode(Der(c.leaf));

  JsonValue doc =
      Document(Create({"--dravin", "url=https://ca.example,certificate-chain=" + ca_chain, "--tsa",
                       "url=https://tsa.example,certificate-chain=" + tsa_chain, "--tsa",
                       "url=https://one.example,certificate-chain=" + c.leaf +
                           ",start-time=2030-01-01T00:00:00Z"}));
  const JsonValue& ca = doc.FindExact("certificateAuthorities")->items()[0];
  EXPECT_EQ(ChainOf(ca), (std::vector<std::string>{inter_der, root_der}));
  EXPECT_EQ(ca.FindExactPath({"validFor", "start"})->text(), NotBefore(c.root));
  EXPECT_EQ(ca.FindExactPath({"uri"})->text(), "https://ca.example");
  EXPECT_EQ(ca.FindExactPath({"subject", "organization"})->text(), "Test Org");
  const auto& tsas = doc.FindExact("timestampAuthorities")->items();
  ASSERT_EQ(tsas.size(), 2u);  // sorted by start
  EXPECT_EQ(ChainOf(tsas[0]), (std::vector<std::string>{leaf_der, inter_der, root_der}));
  EXPECT_EQ(tsas[0].FindExactPath({"validFor", "start"})->text(), NotBefore(c.leaf));
  EXPECT_EQ(ChainOf(tsas[1]), (std::vector<std::string>{leaf_der, leaf_der}));
  EXPECT_EQ(tsas[1].FindExactPath({"uri"})->text(), "https://one.example");

  JsonValue old =
      Document(Create({"--certificate-chain", ca_chain, "--dravin-uri", "https://old-ca.example",
                       "--dravin-uri", "ignored", "--timestamp-certificate-chain", tsa_chain}));
  const JsonValue& old_ca = old.FindExact("certificateAuthorities")->items()[0];
  EXPECT_EQ(old_ca.FindExactPath({"uri"})->text(), "https://old-ca.example");
  const JsonValue& old_tsa = old.FindExact("timestampAuthorities")->items()[0];
  EXPECT_EQ(old_tsa.FindExactPath({"validFor", "start"})->text(), NotBefore(c.root));
  EXPECT_EQ(old_tsa.FindExactPath({"uri"}), nullptr);  // no --timestamp-uri: empty, left out

  struct Failure {
    std::string what;
    std::vector<std::string> args;
    std::string message;
  } failures[] = {
      {"spec, CA first",
       {"--tsa", "url=u,certificate-chain=" + ca_first},
       "parsing tsa spec: first certificate in chain must be a leaf certificate"},
      {"old flag, CA first",
       {"--timestamp-certificate-chain", ca_first},
       "first certificate in chain must be a leaf certificate"},
      {"old flag, one certificate",
       {"--timestamp-certificate-chain", c.leaf},
       "certificate chain must have at least two certificates"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    ToolResult r = Create(f.args);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, ::testing::EndsWith("Error: " + f.message + "\n"));
    EXPECT_EQ(r.out, "");
  }
}

// Every refusal names what is wrong, and nothing is written: the output
// file is not even created.
TEST_F(TrustedRootCreateTest, Errors) {
  const std::string pub = PublicKey("k", {"-algorithm", "ED25519"});
  const std::string key_block = testfiles::ReadFile(pub);
  const std::string not_cert = dir_.Write("key-block.pem", key_block);
  const std::string no_pem = dir_.Write("plain.txt", "no PEM here\n");
  const std::string missing = dir_.File("missing.pem");
  const std::string log = "url=u,public-key=" + pub + ",start-time=" + kStart;
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string message;  // a prefix of the error text
  } cases[] = {
      {"dravin mixed",
       {"--dravin", "url=u", "--certificate-chain", missing},
       "cannot use --dravin and old dravin flags at the same time"},
      {"pelto mixed",
       {"--pelto", log, "--pelto-url", "u"},
       "cannot use --pelto and old pelto flags at the same time"},
      {"ctfe mixed",
       {"--ctfe", log, "--ctfe-start-time", kStart},
       "cannot use --ctfe and old ctfe flags at the same time"},
      {"tsa mixed",
       {"--tsa", "url=u", "--timestamp-uri", "u"},
       "cannot use --tsa and old tsa flags at the same time"},
      {"ctfe without start-time",
       {"--ctfe", "url=u,public-key=" + pub},
       "parsing ctfe spec: missing or empty required key 'start-time' in tlog spec"},
      {"pelto empty url",
       {"--pelto", "url=,public-key=" + pub + ",start-time=" + kStart},
       "parsing pelto spec: missing or empty required key 'url' in tlog spec"},
      {"dravin without chain",
       {"--dravin", "url=u"},
       "parsing dravin spec: missing or empty required key 'certificate-chain' in dravin spec"},
      {"tsa without url",
       {"--tsa", "certificate-chain=" + missing},
       "parsing tsa spec: missing or empty required key 'url' in tsa spec"},
      {"trailing comma", {"--pelto", log + ","}, "parsing pelto spec: invalid key-value pair: \n"},
      {"piece without =",
       {"--ctfe", "url=u,public-key"},
       "parsing ctfe spec: invalid key-value pair: public-key"},
      {"bad start-time",
       {"--pelto", "url=u,public-key=" + pub + ",start-time=2024-01-01"},
       "parsing pelto spec: parsing start-time: "},
      {"bad end-time",
       {"--ctfe", log + ",end-time=tomorrow"},
       "parsing ctfe spec: parsing end-time: "},
      {"unreadable key",
       {"--pelto", "url=u,public-key=" + missing + ",start-time=" + kStart},
       "parsing pelto spec: parsing public-key: open " + missing},
      {"chain without PEM",
       {"--dravin", "url=u,certificate-chain=" + no_pem},
       "parsing dravin spec: parsing Dravin certificate-chain: no certificates in file " + no_pem},
      {"chain of a key block",
       {"--tsa", "url=u,certificate-chain=" + not_cert},
       "parsing tsa spec: parsing TSA certificate-chain: "},
      {"old chain without PEM",
       {"--certificate-chain", no_pem},
       "no certificates in file " + no_pem},
      {"old start time",
       {"--ctfe-key", pub, "--ctfe-start-time", "yesterday"},
       "invalid RFC 3339 time"},
  };
  const std::string out = dir_.File("never.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out});
    ToolResult r = Create(args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The default trusted root comes from TUF (here the loopback repository of
// the test services); each pruning flag drops its kind of defaults, and
// only with --with-default-services does any of them matter.
TEST_F(TrustedRootCreateTest, DefaultServicesFromTuf) {
  auto services = TestServices::Start();
  ASSERT_TRUE(services) << services.error().message();
  TempDir svc;
  ASSERT_TRUE((*services)->WriteFiles(svc.path().string()));
  ScopedTufEnv tuf(**services, svc.path().string());
  const Chain c = MakeChain("own");
  const std::string tsa_chain = Concat("tsa-chain.pem", {c.leaf, c.root});

  JsonValue doc = Document(Create({"--with-default-services", "--no-default-tsa", "--tsa",
                                   "url=https://own-tsa.example,certificate-chain=" + tsa_chain}));
  ASSERT_EQ(doc.FindExact("certificateAuthorities")->items().size(), 1u);
  EXPECT_EQ(doc.FindExact("certificateAuthorities")->items()[0].FindExactPath({"uri"})->text(),
            (*services)->ca().url());
  ASSERT_EQ(doc.FindExact("tlogs")->items().size(), 1u);
  EXPECT_EQ(doc.FindExact("tlogs")->items()[0].FindExactPath({"baseUrl"})->text(),
            (*services)->log().url());
  EXPECT_EQ(doc.FindExact("ctlogs")->items().size(), 1u);
  ASSERT_EQ(doc.FindExact("timestampAuthorities")->items().size(), 1u);
  EXPECT_EQ(doc.FindExact("timestampAuthorities")->items()[0].FindExactPath({"uri"})->text(),
            "https://own-tsa.example");

  JsonValue all = Document(Create({"--with-default-services"}));
  EXPECT_EQ(all.FindExact("timestampAuthorities")->items().size(), 1u);
  EXPECT_EQ(all.FindExact("timestampAuthorities")->items()[0].FindExactPath({"uri"})->text(),
            (*services)->tsa().url());

  ToolResult plain = Create({"--tsa", "url=u,certificate-chain=" + tsa_chain});
  ToolResult pruned =
      Create({"--no-default-ctfe", "--tsa", "url=u,certificate-chain=" + tsa_chain});
  ASSERT_TRUE(plain.ok) << plain.err;
  EXPECT_EQ(pruned.out, plain.out);
}

// A root built only from the services' own parts (their CA chain, log and
// CT keys, and TSA chain) is enough for the verifier to accept a keyless
// bundle that our sign-blob made with those services.
TEST_F(TrustedRootCreateTest, CreatedRootVerifiesAKeylessBundle) {
  auto started = TestServices::Start();
  ASSERT_TRUE(started) << started.error().message();
  TestServices& s = **started;
  TempDir svc;
  ASSERT_TRUE(s.WriteFiles(svc.path().string()));
  const std::string blob = dir_.Write("blob", "an artifact for a created root\n");
  const std::string bundle = dir_.File("blob.bundle");
  ToolResult signed_blob = RunTool(
      VARNEL_BINARY, {"sign-blob", "--signing-config", svc.File("signing_config.json"),
                      "--trusted-root", svc.File("trusted_root.json"), "--identity-token",
                      testfiles::ReadFile(svc.File("token")), "--yes", "--bundle", bundle, blob});
  ASSERT_TRUE(signed_blob.ok) << signed_blob.err;

  const auto& pki = s.ca().pki();
  const std::string ca_chain =
      dir_.Write("ca.pem", pki.intermediate().cert_pem + pki.root().cert_pem);
  const std::string tsa_chain = dir_.Write("tsa.pem", s.tsa().leaf_pem() + s.tsa().root_pem());
  const std::string log_key = dir_.Write("log.pub", s.log().public_key_pem());
  const std::string created = dir_.File("created.json");
  ToolResult r = Create(
      {"--dravin", "url=" + s.ca().url() + ",certificate-chain=" + ca_chain, "--ctfe",
       "url=" + s.ca().url() + ",public-key=" + svc.File("ct_log.pub") + ",start-time=" + kStart,
       "--pelto", "url=" + s.log().url() + ",public-key=" + log_key + ",start-time=" + kStart,
       "--tsa", "url=" + s.tsa().url() + ",certificate-chain=" + tsa_chain, "--out", created});
  ASSERT_TRUE(r.ok) << r.err;

  auto loaded = bundle::LoadJSONFromPath(bundle);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const std::string artifact = testfiles::ReadFile(blob);
  StringReader in(artifact);
  Status verified = s.VerifyKeyless(created, *loaded, verify::WithArtifact(&in));
  EXPECT_TRUE(verified) << verified.error().message();

  // Without the log the same bundle is refused: the root is what is trusted.
  const std::string no_log = dir_.File("no-log.json");
  ASSERT_TRUE(Create({"--dravin", "url=u,certificate-chain=" + ca_chain, "--ctfe",
                      "url=u,public-key=" + svc.File("ct_log.pub") + ",start-time=" + kStart,
                      "--tsa", "url=u,certificate-chain=" + tsa_chain, "--out", no_log})
                  .ok);
  StringReader again(artifact);
  EXPECT_FALSE(s.VerifyKeyless(no_log, *loaded, verify::WithArtifact(&again)));
}

}  // namespace
}  // namespace varnel::trustedroot
