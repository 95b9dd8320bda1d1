/*
 * Exercises signer certificate verification from the chain check through workflow extensions and
 * identities to signed certificate timestamps (SCTs). Small helpers turn fixture files into
 * certificates, pools, log key sets and identities, and the tests feed these to the verifier,
 * often row by row from a table in which an empty error means success. Two fixture families are in
 * play: Chain() loads leaves that sit below an intermediate, Sct() loads leaves issued directly by
 * their root. Neither family verifies under the other's root, and several cases depend on that.
 * Error texts are compared as well as outcomes, so rewording a message in the verifier breaks
 * tests here.
 */
#include "pkg/varnel/cert_verify.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/encoding/encoding.h"
#include "internal/ui/env.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/test_files.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel {
namespace {

// testdata/certs/make_chains.sh (openssl ca): root.pem, inter.pem, leaf.pem
// (valid ten minutes on 2025-01-01, e-mail and URI SANs, the CA's workflow
// extensions), leaf-noeku.pem, leaf-critsan.pem, other-root.pem,
// other-leaf.pem.
Certificate Chain(const std::string& name) {
  // A fixture that cannot be read as exactly one certificate is recorded as a test failure, but
  // the helper still returns an empty Certificate, so the calling test runs on instead of
  // dereferencing an error.
  auto certs = UnmarshalCertificatesFromPEM(testfiles::ReadTestdata("certs/" + name));
  EXPECT_TRUE(certs && certs->size() == 1) << name;
  return certs && !certs->empty() ? certs->front() : Certificate();
}

// The SCT fixtures of ctutil (its testdata/make_scts.py): leaves issued
// directly by sct-root.pem; sct-embedded.pem embeds log 1's SCT,
// sct-two.pem those of logs 1 and 2, sct-plain.pem none (sct-plain.json is
// log 1's detached answer for it).
const char kSctDir[] = "../../signing/pkg/ctutil/testdata/";
std::string SctFile(const std::string& name) {
  return testfiles::ReadFile(std::string(kSctDir) + name);
}
Certificate Sct(const std::string& name) {
  auto certs = UnmarshalCertificatesFromPEM(SctFile(name));
  EXPECT_TRUE(certs && certs->size() == 1) << name;
  return certs && !certs->empty() ? certs->front() : Certificate();
}

std::shared_ptr<const TrustedTransparencyLogPubKeys> LogKeys(
    std::initializer_list<std::pair<int, tuf::StatusKind>> logs) {
  auto keys = std::make_shared<TrustedTransparencyLogPubKeys>();
  for (auto [n, status] : logs) {
    EXPECT_TRUE(keys->AddTransparencyLogPubKey(SctFile("sct-log" + std::to_string(n) + "-pub.pem"),
                                               status));
  }
  return keys;
}
constexpr auto kActive = tuf::StatusKind::kActive;
constexpr auto kExpired = tuf::StatusKind::kExpired;

CertPool Pool(std::initializer_list<Certificate> certs) {
  CertPool pool;
  for (const auto& c : certs) pool.AddCert(c);
  return pool;
}

// The exact values come first and the regular expressions last, so Id("", "", "", "x") sets the
// subject expression alone.
Identity Id(std::string issuer, std::string subject, std::string issuer_re = "",
            std::string subject_re = "") {
  Identity id;
  id.Issuer = std::move(issuer);
  id.Subject = std::move(subject);
  id.IssuerRegExp = std::move(issuer_re);
  id.SubjectRegExp = std::move(subject_re);
  return id;
}

// Tells a certificate that was checked and did not satisfy the policy from other errors, such as a
// malformed expression or an unknown log key, by looking for the VerificationFailure type within
// the error.
bool IsFailure(const Error& err) { return err.As<VerificationFailure>() != nullptr; }

// Follows the cause directly in chain failures, hence the leading full stop.
const char kCheckRoot[] =
    ". Check your TUF root (see varnel initialize) or set a custom root with env var "
    "BRAMWICK_ROOT_FILE";
const char kNoSCT[] =
    "certificate does not include required embedded SCT and no detached SCT was set";
const char kNoCTKey[] =
    "ctfe public key not found for payload. Check your TUF root (see varnel initialize) or set a "
    "custom key with env var BRAMWICK_CT_LOG_PUBLIC_KEY_FILE";

TEST(TrustedCertTest, ChainsAtNotBeforeWithCodeSigning) {
  const CertPool roots = Pool({Chain("root.pem")});
  const CertPool inters = Pool({Chain("inter.pem")});
  // Each row carries its own pools, so one leaf can be tried with the right root, without the
  // intermediate, and under an unrelated root. The last two give the same issuer error, because in
  // both the path from the leaf stops before a trusted root.
  struct Case {
    const char* leaf;
    CertPool roots, inters;
    std::string error;  // empty: verifies
  } cases[] = {
      // Expired since 2025-01-01 00:10, yet checked at its own NotBefore.
      {"leaf.pem", roots, inters, ""},
      {"leaf-critsan.pem", roots, inters, ""},
      {"leaf-noeku.pem", roots, inters, "x509: certificate specifies an incompatible key usage"},
      {"leaf.pem", roots, {}, "x509: unable to get local issuer certificate"},
      {"other-leaf.pem", roots, inters, "x509: unable to get local issuer certificate"},
      {"leaf.pem", Pool({Chain("other-root.pem")}), inters,
       "x509: unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    auto chains = TrustedCert(Chain(c.leaf), c.roots, c.inters);
    if (c.error.empty()) {
      ASSERT_TRUE(chains) << chains.error().message();
      ASSERT_EQ(chains->size(), 1u);
      // The chain runs from leaf to root: index 0 is the leaf, 1 the intermediate and 2 the root,
      // which makes three.
      ASSERT_EQ(chains->front().size(), 3u);
      EXPECT_EQ(chains->front()[0].Raw(), Chain(c.leaf).Raw());
      EXPECT_EQ(chains->front()[2].Raw(), Chain("root.pem").Raw());
    } else {
      ASSERT_FALSE(chains);
      EXPECT_EQ(chains.error().message(), "cert verification failed: " + c.error + kCheckRoot);
    }
  }
}

// An empty Certificate is an error at both entry points, with different texts: TrustedCert reports
// it as a chain failure with the root hint, while the unpacking function rejects it with a message
// of its own.
TEST(TrustedCertTest, NoCertificate) {
  auto chains = TrustedCert(Certificate(), Pool({Chain("root.pem")}), {});
  ASSERT_FALSE(chains);
  EXPECT_EQ(chains.error().message(),
            std::string("cert verification failed: no certificate to verify") + kCheckRoot);
  CheckOpts co;
  auto unpacked = ValidateAndUnpackCertWithIntermediates(Certificate(), co, nullptr);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().message(),
            "invalid certificate found on signature: nil certificate provided");
}

TEST(ValidateAndUnpackCertWithChainTest, StoresThePoolsItBuilds) {
  CheckOpts co;
  co.IgnoreSCT = true;
  // Both pools start with an unrelated root under which leaf.pem cannot verify, so success below
  // proves that the pools were replaced from the chain argument.
  co.RootCerts = Pool({Chain("other-root.pem")});
  co.IntermediateCerts = Pool({Chain("other-root.pem")});
  // The chain is passed issuer first and root last. Its last certificate becomes the root pool and
  // those before it the intermediates, and both are written back into co, so a caller's options
  // change with this call.
  auto verifier = ValidateAndUnpackCertWithChain(Chain("leaf.pem"),
                                                 {Chain("inter.pem"), Chain("root.pem")}, co);
  ASSERT_TRUE(verifier) << verifier.error().message();
  ASSERT_NE(*verifier, nullptr);
  auto key = (*verifier)->PublicKey();
  auto leaf_key = Chain("leaf.pem").PublicKey();
  ASSERT_TRUE(key && leaf_key);
  // The returned verifier must hold the leaf's key, not that of a certificate further up the
  // chain.
  EXPECT_TRUE(key->Equal(*leaf_key));
  // A size of one shows that the earlier pool content was dropped, not added to.
  ASSERT_EQ(co.RootCerts.size(), 1u);
  EXPECT_EQ(co.RootCerts.Certs()[0].Raw(), Chain("root.pem").Raw());
  ASSERT_EQ(co.IntermediateCerts.size(), 1u);
  EXPECT_EQ(co.IntermediateCerts.Certs()[0].Raw(), Chain("inter.pem").Raw());

  auto none = ValidateAndUnpackCertWithChain(Chain("leaf.pem"), {}, co);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no chain provided to validate certificate");
  // A chain that does not lead to the leaf: the pools are still replaced.
  auto wrong = ValidateAndUnpackCertWithChain(Chain("leaf.pem"), {Chain("other-root.pem")}, co);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("cert verification failed: "));
  // The one certificate given counts as the root, so nothing is left for the intermediates, and
  // inter.pem from the first call must be gone.
  EXPECT_TRUE(co.IntermediateCerts.empty());
}

TEST(CertExtensionsTest, NamesAndRawValues) {
  CertExtensions exts(Chain("leaf.pem"));
  EXPECT_EQ(exts.GetIssuer(), "https://token.actions.example");
  EXPECT_EQ(exts.GetCertExtensionGithubWorkflowTrigger(), "push");
  EXPECT_EQ(exts.GetExtensionGithubWorkflowSha(), "0123456789abcdef");
  EXPECT_EQ(exts.GetCertExtensionGithubWorkflowName(), "release");
  EXPECT_EQ(exts.GetCertExtensionGithubWorkflowRepository(), "org/repo");
  EXPECT_EQ(exts.GetCertExtensionGithubWorkflowRef(), "refs/heads/main");
  auto all = exts.certExtensions();
  // Extensions outside the table keep their dotted identifiers and DER.
  ASSERT_TRUE(all.contains("2.5.29.37"));
  EXPECT_EQ(all["2.5.29.37"], std::string("\x30\x0a\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x03", 12));
  // An extension that is in the table is stored under its readable name instead, so looking it up
  // by its identifier finds nothing.
  EXPECT_FALSE(all.contains(std::string(CertExtensionOIDCIssuer)));
  // A missing extension reads as an empty string, not as an error.
  EXPECT_EQ(CertExtensions(Chain("leaf-critsan.pem")).GetIssuer(), "");
  EXPECT_EQ(CertExtensionMap().size(), 6u);
  EXPECT_EQ(CertExtensionMap().at("1.3.6.1.4.1.57264.1.3"), "githubWorkflowSha");
}

TEST(CheckCertificatePolicyTest, WorkflowExtensions) {
  const Certificate leaf = Chain("leaf.pem");
  struct Case {
    // A pointer to member lets one loop set a different CheckOpts field for each row.
    std::string CheckOpts::*field;
    std::string value;
    std::string message;
  } cases[] = {
      {&CheckOpts::CertGithubWorkflowTrigger, "push",
       "expected GitHub Workflow Trigger not found in certificate"},
      {&CheckOpts::CertGithubWorkflowSha, "0123456789abcdef",
       "expected GitHub Workflow SHA not found in certificate"},
      {&CheckOpts::CertGithubWorkflowName, "release",
       "expected GitHub Workflow Name not found in certificate"},
      {&CheckOpts::CertGithubWorkflowRepository, "org/repo",
       "expected GitHub Workflow Repository not found in certificate"},
      {&CheckOpts::CertGithubWorkflowRef, "refs/heads/main",
       "expected GitHub Workflow Ref not found in certificate"},
  };
  // Collects the right value of each row, so that after the loop the five expectations are also
  // checked together.
  CheckOpts all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    CheckOpts co;
    co.*c.field = c.value;
    all.*c.field = c.value;
    EXPECT_TRUE(CheckCertificatePolicy(leaf, co));
    // Two near misses per value: for "push" these are "pushx" and "ush". A comparison that
    // accepted prefixes or substrings would let one of them through, so the match has to be exact.
    for (const std::string& wrong : {c.value + "x", c.value.substr(1)}) {
      co.*c.field = wrong;
      Status st = CheckCertificatePolicy(leaf, co);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
      EXPECT_TRUE(IsFailure(st.error()));
    }
    // A certificate without the extension.
    co.*c.field = c.value;
    // An expected value with no extension to compare it to must fail like a wrong value; it must
    // not be skipped.
    Status missing = CheckCertificatePolicy(Chain("leaf-critsan.pem"), co);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), c.message);
  }
  EXPECT_TRUE(CheckCertificatePolicy(leaf, all));
  // The fields are checked in table order: the first mismatch speaks.
  all.CertGithubWorkflowSha = "other";
  // Two fields are now wrong, but only the SHA message is expected because that field is compared
  // before the ref.
  all.CertGithubWorkflowRef = "other";
  EXPECT_EQ(CheckCertificatePolicy(leaf, all).error().message(),
            "expected GitHub Workflow SHA not found in certificate");
}

TEST(CheckCertificatePolicyTest, Identities) {
  const Certificate leaf = Chain("leaf.pem");
  const std::string uri =
      "https://github.com/org/repo/.github/workflows/release.yml@refs/heads/main";
  const std::string issuer = "https://token.actions.example";
  // The message lists the certificate's subjects, e-mail address first and then URI, followed by
  // the issuer, so the expected text depends on the order of the names in leaf.pem.
  const std::string no_match =
      "none of the expected identities matched what was in the certificate, got subjects "
      "[signer@example.dev, " +
      uri + "] with issuer " + issuer;
  const Identity bad_issuer_re = Id("", "", "(unclosed");
  const Identity bad_subject_re = Id("", "", "", "[z-a]");
  const Identity exact = Id(issuer, "signer@example.dev");
  // Identities are tried in order and the first match ends the search. An expression is therefore
  // only found to be malformed when its identity is reached: {exact, bad_issuer_re} passes, while
  // {bad_issuer_re, exact} fails although the second entry would match. Empty fields place no
  // demand, and expressions match anywhere in the value unless anchored, so "actions" fits the
  // issuer but "^actions$" does not.
  struct Case {
    const char* name;
    std::vector<Identity> ids;
    std::string error;  // empty: accepted
  } cases[] = {
      {"no identities", {}, ""},
      {"exact", {exact}, ""},
      {"exact URI subject", {Id(issuer, uri)}, ""},
      {"exact subject, other issuer", {Id("https://other", "signer@example.dev")}, no_match},
      {"exact subject differs in case", {Id("", "Signer@example.dev")}, no_match},
      {"exact issuer only", {Id(issuer, "")}, ""},
      {"subject expression unanchored", {Id("", "", "", "example\\.dev")}, ""},
      {"subject expression anchored", {Id("", "", "", "^example\\.dev")}, no_match},
      {"issuer expression unanchored", {Id("", "", "actions")}, ""},
      {"issuer expression anchored", {Id("", "", "^actions$")}, no_match},
      {"expression wins over exact subject", {Id("", "nobody@example.dev", "", "^signer@")}, ""},
      {"exact subject ignored beside a failing expression",
       {Id("", "signer@example.dev", "", "^nobody@")},
       no_match},
      {"second identity matches", {Id("", "nobody@example.dev"), exact}, ""},
      {"malformed issuer first",
       {bad_issuer_re, exact},
       "malformed issuer in identity: (unclosed : missing ): (unclosed"},
      {"malformed issuer after a match", {exact, bad_issuer_re}, ""},
      {"malformed subject first",
       {bad_subject_re, exact},
       "malformed subject in identity: [z-a] : invalid character class range: z-a"},
      {"malformed subject after a match", {exact, bad_subject_re}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOpts co;
    co.Identities = c.ids;
    Status st = CheckCertificatePolicy(leaf, co);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      // Only a plain mismatch counts as a verification failure. A malformed expression is a
      // mistake in the options, not a verdict on the certificate, and must not carry that type.
      EXPECT_EQ(IsFailure(st.error()), c.error == no_match);
    }
  }
}

// A trusted root whose only CA is sct-root.pem and whose CT logs are `logs`.
std::shared_ptr<const root::TrustedMaterial> TrustWithCTLogs(std::initializer_list<int> logs) {
  // This authority has no intermediates and knows only the SCT root, so a leaf from the Chain()
  // family cannot verify against it.
  root::CertificateAuthorityList cas = {std::make_shared<const root::DravinCertificateAuthority>(
      Sct("sct-root.pem"), std::vector<Certificate>{}, root::OptionalTime(), root::OptionalTime(),
      "https://ca.example")};
  root::TransparencyLogMap ct_logs;
  for (int n : logs) {
    auto key = UnmarshalPEMToPublicKey(SctFile("sct-log" + std::to_string(n) + "-pub.pem"));
    EXPECT_TRUE(key);
    auto id = GetTransparencyLogID(*key);
    EXPECT_TRUE(id);
    root::TransparencyLog log;
    log.PublicKey = *key;
    // Logs are keyed by the ID computed from their public key, which is how an SCT names its log.
    ct_logs[*id] = log;
  }
  auto tr = root::NewTrustedRoot(root::TrustedRootMediaType01, cas, ct_logs, {}, {});
  EXPECT_TRUE(tr) << (tr ? "" : tr.error().message());
  return std::make_shared<root::TrustedRoot>(std::move(*tr));
}

TEST(ValidateAndUnpackCertTest, SCTs) {
  const CertPool roots = Pool({Sct("sct-root.pem")});
  const std::string detached = SctFile("sct-plain.json");
  // Embedded SCTs win over a detached one: the row with "{" as detached answer passes although
  // that is not valid JSON. With plain log keys each embedded SCT must verify, so sct-two.pem
  // fails when either log is unknown. Trust material replaces those keys for embedded SCTs only; a
  // detached SCT still needs CTLogPubKeys, so the row with trust material and null keys fails.
  struct Case {
    const char* name;
    const char* leaf;
    std::shared_ptr<const TrustedTransparencyLogPubKeys> keys;
    std::string sct;  // detached
    std::shared_ptr<const root::TrustedMaterial> trust;
    std::string error;  // empty: verifies
    // Compared in failing rows too, so an empty value asserts that nothing was printed. An expired
    // log key does not fail verification; it only adds the information line.
    std::string info = "";  // what standard error must read
    bool policy_failure = false;
  } cases[] = {
      {"embedded", "sct-embedded.pem", LogKeys({{1, kActive}}), "", nullptr, ""},
      {"embedded, detached ignored", "sct-embedded.pem", LogKeys({{1, kActive}}), "{", nullptr, ""},
      {"embedded, expired key", "sct-embedded.pem", LogKeys({{1, kExpired}}), "", nullptr, "",
       "**Info** Successfully verified embedded SCT using an expired verification key\n"},
      {"two embedded", "sct-two.pem", LogKeys({{1, kActive}, {2, kActive}}), "", nullptr, ""},
      {"two embedded, one log unknown", "sct-two.pem", LogKeys({{1, kActive}}), "", nullptr,
       kNoCTKey},
      {"two embedded, other unknown", "sct-two.pem", LogKeys({{2, kActive}}), "", nullptr,
       kNoCTKey},
      {"none", "sct-plain.pem", LogKeys({{1, kActive}}), "", nullptr, kNoSCT, "", true},
      {"none with trust material", "sct-plain.pem", LogKeys({{1, kActive}}), "",
       TrustWithCTLogs({1}), kNoSCT, "", true},
      {"detached", "sct-plain.pem", LogKeys({{1, kActive}}), detached, nullptr, ""},
      {"detached, expired key", "sct-plain.pem", LogKeys({{1, kExpired}}), detached, nullptr, "",
       "**Info** Successfully verified SCT using an expired verification key\n"},
      {"detached, no CT keys", "sct-plain.pem", LogKeys({}), detached, nullptr,
       "none of the CTFE keys have been found"},
      {"detached, trust material, no CT keys", "sct-plain.pem", nullptr, detached,
       TrustWithCTLogs({1}), "none of the CTFE keys have been found"},
      {"detached for another certificate", "sct-two.pem", LogKeys({{1, kActive}}), detached,
       nullptr, kNoCTKey},
      {"embedded with trust material", "sct-embedded.pem", nullptr, "", TrustWithCTLogs({1}), ""},
      {"embedded with trust material, unknown log", "sct-embedded.pem", nullptr, "",
       TrustWithCTLogs({2}), "only able to verify 0 SCT entries; unable to meet threshold of 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOpts co;
    co.RootCerts = roots;
    co.CTLogPubKeys = c.keys;
    co.SCT = c.sct;
    co.TrustedMaterial = c.trust;
    ::testing::internal::CaptureStderr();
    auto r = ValidateAndUnpackCertWithIntermediates(Sct(c.leaf), co, nullptr);
    // The capture is ended before the assertions, because a failing ASSERT leaves the function and
    // would otherwise leave standard error redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      // These leaves are issued directly by the root, so the chain is leaf and root, without an
      // intermediate.
      ASSERT_EQ(r->Chain.size(), 2u);
      EXPECT_EQ(r->Chain[1].Raw(), Sct("sct-root.pem").Raw());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      // Among these errors only a certificate with no SCT at all is a policy failure; missing log
      // keys and unknown logs are not.
      EXPECT_EQ(IsFailure(r.error()), c.policy_failure);
    }
    EXPECT_EQ(err, c.info);
  }
}

TEST(ValidateAndUnpackCertTest, OrderOfChecks) {
  CheckOpts co;
  co.RootCerts = Pool({Sct("sct-root.pem")});
  // The identity is checked before the SCT.
  co.Identities = {Id("", "nobody@example.dev")};
  // This certificate has no SCT and none is supplied, so the SCT check would fail as well. Getting
  // the identity message shows which check ran first.
  auto r = ValidateAndUnpackCertWithIntermediates(Sct("sct-plain.pem"), co, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("none of the expected identities matched"));
  // With IgnoreSCT a certificate without SCTs passes.
  co.Identities = {Id("", "signer@example.dev")};
  co.IgnoreSCT = true;
  EXPECT_TRUE(ValidateAndUnpackCertWithIntermediates(Sct("sct-plain.pem"), co, nullptr));
  // A leaf trusted as its own root leaves a chain of one: no issuer for the SCT.
  co.IgnoreSCT = false;
  // The SCT and the log key set below are good, which leaves the missing issuer as the sole reason
  // for the failure.
  co.RootCerts = Pool({Sct("sct-plain.pem")});
  co.SCT = SctFile("sct-plain.json");
  co.CTLogPubKeys = LogKeys({{1, kActive}});
  r = ValidateAndUnpackCertWithIntermediates(Sct("sct-plain.pem"), co, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "certificate chain must contain at least a certificate and its issuer");
  // The chain is checked first; intermediates come from the argument.
  CheckOpts chain_co;
  chain_co.RootCerts = Pool({Chain("root.pem")});
  chain_co.IgnoreSCT = true;
  // Neither the options nor the null argument supply the intermediate, so the path from leaf.pem
  // cannot reach root.pem.
  r = ValidateAndUnpackCertWithIntermediates(Chain("leaf.pem"), chain_co, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("cert verification failed: x509: unable to get"));
  const CertPool inters = Pool({Chain("inter.pem")});
  // The same options now succeed through the pool argument alone; chain_co.IntermediateCerts is
  // still empty.
  r = ValidateAndUnpackCertWithIntermediates(Chain("leaf.pem"), chain_co, &inters);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Chain.size(), 3u);
}

TEST(ValidateAndUnpackCertTest, ChainRoads) {
  const CertPool inters = Pool({Chain("inter.pem")});
  CheckOpts co;
  co.RootCerts = Pool({Chain("root.pem")});
  co.IgnoreSCT = true;
  // Empty subject, critical SAN: the chain check handles the SAN, and the
  // identity is matched against it.
  co.Identities = {Id("", "nobody@example.dev")};
  auto r = ValidateAndUnpackCertWithIntermediates(Chain("leaf-critsan.pem"), co, &inters);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Chain.size(), 3u);
  // With trust material its authorities are used, not RootCerts.
  co.TrustedMaterial = TrustWithCTLogs({1});
  co.Identities.clear();
  // RootCerts still holds root.pem and the intermediate is passed in, so this leaf would verify if
  // those roots were consulted. The failure shows that they are not, and the next call shows the
  // reverse: a leaf whose root is found only in the trust material passes.
  r = ValidateAndUnpackCertWithIntermediates(Chain("leaf.pem"), co, &inters);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "leaf certificate verification failed");
  r = ValidateAndUnpackCertWithIntermediates(Sct("sct-plain.pem"), co, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Chain.size(), 2u);
}

TEST(VerifySCTTest, Errors) {
  std::ostringstream out;
  // Points the context's standard error at a string, so that the test can check what is printed
  // without capturing the process's own stream.
  const Context ctx = ui::WithEnv(Context::Background(), {.Stderr = &out});
  auto pem = [](const Certificate& c) { return *MarshalCertificateToPEM(c); };
  const std::string embedded = pem(Sct("sct-embedded.pem"));
  const std::string plain = pem(Sct("sct-plain.pem"));
  const std::string root = pem(Sct("sct-root.pem"));
  const std::string detached = SctFile("sct-plain.json");
  auto log1 = LogKeys({{1, kActive}});
  // Log 1's ID with log 2's key.
  auto swapped = std::make_shared<TrustedTransparencyLogPubKeys>(*log1);
  // Works on a copy, so log1 stays intact for the other rows. The map key is still log 1's ID, so
  // the lookup succeeds and only the signature check can fail.
  swapped->Keys.begin()->second.PubKey = LogKeys({{2, kActive}})->Keys.begin()->second.PubKey;
  std::string other_sig = detached;
  // The 26 characters are the quoted name (11), the colon and space (2) and the number (13).
  // Changing the last digit keeps the JSON valid but alters signed data. If the fixture spelled
  // this differently, find would return npos and replace would throw.
  other_sig.replace(other_sig.find("\"timestamp\": 1735732800000"), 26,
                    "\"timestamp\": 1735732800001");

  // An empty sct makes the call rely on what the certificate embeds, so a certificate with neither
  // gives "no SCT found". The wrong-issuer row passes a leaf as the chain: the signature over an
  // embedded SCT also covers the issuer's key, so a different issuer breaks it.
  struct Case {
    const char* name;
    std::string cert, chain, sct;
    const TrustedTransparencyLogPubKeys* keys;
    std::string error;  // empty: verifies; ends with "*": prefix
  } cases[] = {
      {"no key set", plain, root, detached, nullptr, "none of the CTFE keys have been found"},
      {"empty chain", plain, "", detached, log1.get(), "no certificate chain found"},
      {"chain not PEM", plain, "junk", detached, log1.get(), "error during PEM decoding"},
      {"no SCT at all", plain, root, "", log1.get(), "no SCT found"},
      {"answer not JSON", plain, root, "{", log1.get(), "unmarshal"},
      {"answer of wrong shape", plain, root, R"({"id":"AAAA"})", log1.get(), "invalid log ID*"},
      {"detached", plain, root, detached, log1.get(), ""},
      {"detached, changed", plain, root, other_sig, log1.get(), "error verifying SCT"},
      {"detached, wrong key", plain, root, detached, swapped.get(), "error verifying SCT"},
      {"embedded", embedded, root, "", log1.get(), ""},
      {"embedded, wrong key", embedded, root, "", swapped.get(), "error verifying embedded SCT: *"},
      {"embedded, wrong issuer", embedded, plain, "", log1.get(),
       "error verifying embedded SCT: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = VerifySCT(ctx, c.cert, c.chain, c.sct, c.keys);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else if (c.error.ends_with('*')) {
      ASSERT_FALSE(st);
      // Drops the star before comparing, so "invalid log ID*" accepts a message that begins with
      // "invalid log ID", whatever detail follows.
      EXPECT_TRUE(st.error().message().starts_with(c.error.substr(0, c.error.size() - 1)))
          << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // None of the rows uses an expired key, so neither successes nor failures may have printed
  // anything.
  EXPECT_EQ(out.str(), "");

  // An embedded SCT cannot be checked without the issuer, so a chain of one is refused even though
  // the certificate and the log key are good.
  Status one = VerifyEmbeddedSCT(ctx, {Sct("sct-embedded.pem")}, log1.get());
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(),
            "certificate chain must contain at least a certificate and its issuer");
  EXPECT_TRUE(VerifyEmbeddedSCT(ctx, {Sct("sct-embedded.pem"), Sct("sct-root.pem")}, log1.get()));
  EXPECT_EQ(out.str(), "");

  // The information line goes to the context's standard error.
  auto expired = LogKeys({{1, kExpired}});
  EXPECT_TRUE(VerifySCT(ctx, plain, root, detached, expired.get()));
  EXPECT_EQ(out.str(), "**Info** Successfully verified SCT using an expired verification key\n");
}

TEST(ContainsSCTTest, ReadsTheSCTList) {
  // The fallback is the opposite of the expected answer here and in the next line, so an error
  // fails the test instead of passing for a result.
  EXPECT_EQ(ContainsSCT(Sct("sct-embedded.pem").Raw()).value_or(false), true);
  EXPECT_EQ(ContainsSCT(Sct("sct-plain.pem").Raw()).value_or(true), false);
  // Unreadable input must be an error, not the answer "no SCT".
  EXPECT_FALSE(ContainsSCT("not a certificate"));
}

TEST(GetCTPublicKeyTest, LooksUpByHexLogID) {
  auto keys = LogKeys({{1, kExpired}});
  ctutil::SignedCertificateTimestamp sct;
  // The key set is indexed by the log ID in hex while an SCT carries the raw bytes, so the map key
  // is decoded to build a matching SCT.
  sct.LogID = *HexDecode(keys->Keys.begin()->first);
  auto key = internal::getCTPublicKey(sct, keys.get());
  ASSERT_TRUE(key);
  // The lookup does not reject an expired key; it hands the status back with the key and leaves
  // the decision to the caller.
  EXPECT_EQ(key->Status, kExpired);
  // Flipping a single bit is enough to name a log that is not in the set.
  sct.LogID[0] ^= 1;
  auto missing = internal::getCTPublicKey(sct, keys.get());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), kNoCTKey);
}

}  // namespace
}  // namespace varnel
