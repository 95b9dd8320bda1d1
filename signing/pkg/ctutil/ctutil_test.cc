/*
 * Tests the SCT code against certificates, log keys and log answers read from testdata. The
 * helpers load one fixture each, report a bad one through EXPECT and then return an empty value,
 * so the calling test goes on without dereferencing a failed result. The tests cover reading SCTs
 * from certificates and from JSON, then verification through a table of chains, keys and expected
 * errors, and last the comparison made by ContainsSCT.
 */
#include "signing/pkg/ctutil/ctutil.h"

#include <gtest/gtest.h>

#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/hash.h"
#include "testing/test_files.h"

namespace varnel::ctutil {
namespace {

// Fixtures: testdata/make_scts.py.
Certificate Cert(const std::string& name) {
  // The file must hold exactly one certificate; a bundle fails the expectation, though its first
  // certificate is still returned.
  auto certs = UnmarshalCertificatesFromPEM(testfiles::ReadTestdata(name));
  EXPECT_TRUE(certs && certs->size() == 1) << name;
  return certs && !certs->empty() ? certs->front() : Certificate();
}

// `n` picks the key file: LogKey(2) reads sct-log2-pub.pem.
signature::PublicKey LogKey(int n) {
  auto key =
      UnmarshalPEMToPublicKey(testfiles::ReadTestdata("sct-log" + std::to_string(n) + "-pub.pem"));
  EXPECT_TRUE(key);
  return key ? *key : signature::PublicKey();
}

// Runs both decoding steps, JSON to answer and answer to SCT, and reports the error text of the
// step that fails.
SignedCertificateTimestamp Detached(const std::string& name) {
  auto resp = UnmarshalAddChainResponse(testfiles::ReadTestdata(name));
  EXPECT_TRUE(resp) << (resp ? "" : resp.error().message());
  auto sct = ToSignedCertificateTimestamp(resp ? *resp : AddChainResponse{});
  EXPECT_TRUE(sct) << (sct ? "" : sct.error().message());
  return sct ? *sct : SignedCertificateTimestamp{};
}

SignedCertificateTimestamp FirstEmbedded(const Certificate& cert) {
  auto scts = EmbeddedSCTs(cert);
  EXPECT_TRUE(scts && !scts->empty());
  return scts && !scts->empty() ? scts->front() : SignedCertificateTimestamp{};
}

TEST(EmbeddedSCTsTest, ListsTheSCTsWithTheirLogIDs) {
  auto scts = EmbeddedSCTs(Cert("sct-two.pem"));
  ASSERT_TRUE(scts);
  ASSERT_EQ(scts->size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // A log's ID is the SHA-256 of its public key in DER, so it can be computed from the key file.
    // The SCTs are expected in list order, log 1 and then log 2.
    auto der = MarshalPublicKeyToDER(LogKey(i + 1));
    ASSERT_TRUE(der);
    EXPECT_EQ((*scts)[i].LogID, signature::Digest(signature::Hash::kSHA256, *der));
    EXPECT_EQ((*scts)[i].Timestamp, 1735732800000u);
    EXPECT_EQ((*scts)[i].HashAlgorithm, 4);
    EXPECT_EQ((*scts)[i].SignatureAlgorithm, 3);
  }
  // A certificate without the extension gives a successful, empty result.
  auto none = EmbeddedSCTs(Cert("sct-plain.pem"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The log's answer for a precertificate is the SCT the re-issued
// certificate embeds: both forms come out the same.
TEST(AddChainResponseTest, DetachedAndEmbeddedFormsAgree) {
  SignedCertificateTimestamp detached = Detached("sct-precert.json");
  SignedCertificateTimestamp embedded = FirstEmbedded(Cert("sct-embedded.pem"));
  // Comparing the wire forms covers all the fields at once, signature included.
  auto a = MarshalSCT(detached), b = MarshalSCT(embedded);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST(AddChainResponseTest, MalformedAnswers) {
  const std::string sig = "BAMAAkhp";  // hash 4, ECDSA, two bytes "hi"
  const std::string id = "CRuz28rAHjMgdf9enue5t3gwgVboF6beoQiQD8S1NQE=";
  // The signatures differ from `sig` only in the declared length or by being cut: "BAMAA2hp"
  // declares three bytes but carries two, "BAMAAWhp" declares one and carries two, and "BAM=" ends
  // after the two algorithm bytes.
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"id":"AAAA","timestamp":1,"signature":")" + sig + R"("})",
       "invalid log ID length 3, want 32"},
      {R"({"id":")" + id + R"(","signature":"BAMAA2hp"})",
       "syntax error: truncated DigitallySigned"},
      {R"({"id":")" + id + R"(","signature":"BAMAAWhp"})", "trailing data after DigitallySigned"},
      {R"({"id":")" + id + R"(","signature":"BAM="})", "syntax error: truncated DigitallySigned"},
      {R"({"id":")" + id + R"(","extensions":"%%","signature":")" + sig + R"("})",
       "invalid base64 data in Extensions: "},
  };
  for (const auto& c : cases) {
    auto resp = UnmarshalAddChainResponse(c.json);
    // The JSON itself is acceptable in these cases; the fault must show up only in the conversion
    // that follows.
    ASSERT_TRUE(resp) << c.json;
    auto sct = ToSignedCertificateTimestamp(*resp);
    ASSERT_FALSE(sct) << c.json;
    EXPECT_TRUE(sct.error().message().starts_with(c.error)) << sct.error().message();
  }
  // These fail in the JSON step already: an unfinished object, an "id" that is not base64, and a
  // negative number for an unsigned field.
  EXPECT_FALSE(UnmarshalAddChainResponse("{"));
  EXPECT_FALSE(UnmarshalAddChainResponse(R"({"id":"not base64!"})"));
  EXPECT_FALSE(UnmarshalAddChainResponse(R"({"timestamp":-1})"));
}

TEST(VerifySCTTest, Table) {
  const Certificate root = Cert("sct-root.pem");
  const Certificate embedded = Cert("sct-embedded.pem");
  const Certificate precert = Cert("sct-precert.pem");
  const Certificate plain = Cert("sct-plain.pem");
  const Certificate two = Cert("sct-two.pem");
  const SignedCertificateTimestamp embedded_sct = FirstEmbedded(embedded);
  const SignedCertificateTimestamp plain_sct = Detached("sct-plain.json");
  // One millisecond is enough to change the signed bytes, so the signature must no longer match.
  SignedCertificateTimestamp later = plain_sct;
  later.Timestamp += 1;
  SignedCertificateTimestamp with_ext = embedded_sct;
  // With changed extensions the wire form differs from the embedded one, so this case stops at the
  // embedding check and never reaches the signature.
  with_ext.Extensions = "x";
  auto second = EmbeddedSCTs(two);
  ASSERT_TRUE(second && second->size() == 2);

  struct Case {
    const char* name;
    std::vector<Certificate> chain;
    SignedCertificateTimestamp sct;
    bool embedded;
    // Number of the log whose key is used, as LogKey takes it.
    int log;
    // "*" stands for a failure whose text is not compared, used where the verifier itself refuses
    // the signature.
    std::string error;  // empty: verifies
  } cases[] = {
      {"embedded", {embedded, root}, embedded_sct, true, 1, ""},
      {"precertificate answer", {precert, root}, Detached("sct-precert.json"), false, 1, ""},
      {"certificate answer", {plain}, plain_sct, false, 1, ""},
      {"second of two", {two, root}, (*second)[1], true, 2, ""},
      {"other log's key", {embedded, root}, embedded_sct, true, 2, "*"},
      {"changed timestamp", {plain}, later, false, 1, "*"},
      {"answer for another certificate", {embedded}, plain_sct, false, 1, "*"},
      {"embedded in another certificate",
       {two, root},
       embedded_sct,
       true,
       1,
       "SCT provided is not embedded within leaf certificate"},
      {"changed extensions",
       {embedded, root},
       with_ext,
       true,
       1,
       "SCT provided is not embedded within leaf certificate"},
      {"no issuer",
       {embedded},
       embedded_sct,
       true,
       1,
       "error creating MerkleTreeLeaf: no issuer certificate available for precertificate leaf"},
      {"precertificate without issuer",
       {precert},
       Detached("sct-precert.json"),
       false,
       1,
       "error creating MerkleTreeLeaf: no issuer certificate available for precertificate leaf"},
      {"empty chain", {}, plain_sct, false, 1, "chain is empty"},
  };
  // Each case goes through VerifySCT, so making the verifier is exercised along with building the
  // leaf.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = VerifySCT(LogKey(c.log), c.chain, c.sct, c.embedded);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      if (c.error != "*") {
        EXPECT_EQ(st.error().message(), c.error);
      }
    }
  }
}

// Covers the null verifier, a key no verifier can be made from, and a null SCT. The last needs a
// direct call to createLeaf, as the public functions take the SCT by reference.
TEST(VerifySCTTest, VerifierAndKeyErrors) {
  const Certificate plain = Cert("sct-plain.pem");
  const SignedCertificateTimestamp sct = Detached("sct-plain.json");
  Status st = VerifySCTWithVerifier(nullptr, {plain}, sct, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "ct.SignatureVerifier is nil");
  st = VerifySCT(signature::PublicKey(), {plain}, sct, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("error creating signature verifier: "));
  auto leaf = internal::createLeaf({plain}, nullptr, false);
  ASSERT_FALSE(leaf);
  EXPECT_EQ(leaf.error().message(), "sct is nil");
}

TEST(ContainsSCTTest, ComparesTheWireForm) {
  const Certificate two = Cert("sct-two.pem");
  auto scts = EmbeddedSCTs(two);
  ASSERT_TRUE(scts && scts->size() == 2);
  for (const auto& sct : *scts) {
    auto found = ContainsSCT(two, &sct);
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found);
  }
  SignedCertificateTimestamp changed = scts->front();
  // Flips the lowest bit of the last signature byte: the lengths stay valid and only the content
  // differs.
  changed.Signature.back() ^= 1;
  // A changed SCT, a null SCT, an empty certificate and a certificate without SCTs all give a
  // plain false, not an error.
  for (auto r : {ContainsSCT(two, &changed), ContainsSCT(two, nullptr),
                 ContainsSCT(Certificate(), &scts->front()),
                 ContainsSCT(Cert("sct-plain.pem"), &scts->front())}) {
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  SignedCertificateTimestamp short_id = scts->front();
  // With 31 bytes the SCT has no wire form to compare, so the answer is an error, unlike the cases
  // above.
  short_id.LogID.pop_back();
  auto bad = ContainsSCT(two, &short_id);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "error tls.Marshalling SCT: log ID must be 32 bytes, got 31");
}

}  // namespace
}  // namespace varnel::ctutil
