/*
 * Checks the signature step against signatures made outside it: by the openssl CLI, or for
 * Ed25519ph by the signing core. The helpers build on each other: CliKey makes a key pair and
 * signs, Subject and StatementWith assemble in-toto JSON, and Signed wraps that in a DSSE
 * envelope. The tests feed the results to the verify functions, both with the artifact's bytes and
 * with its digest alone, and compare the outcome as text. The later tests put a real certificate
 * in front to exercise the choice of verifier.
 */
#include "trust/pkg/verify/signature.h"

#include <gtest/gtest.h>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/ed25519ph.h"
#include "signing/pkg/signature/hash.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/tool.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::verify {
namespace {

// Turns success into "ok", so success and failure are compared as one string. Tests match a prefix
// where the rest of the message comes from a lower layer.
std::string Message(const Status& st) { return st ? "ok" : st.error().message(); }

// A key made and used by the openssl CLI, so that signatures come from an
// independent implementation.
struct CliKey {
  // Holds the files that `priv` and `pub` name, so a CliKey has to stay alive while a test still
  // passes those paths to a tool.
  TempDir dir;
  std::string priv, pub;
  std::shared_ptr<signature::Verifier> verifier;

  explicit CliKey(const std::string& genpkey_args) {
    priv = dir.File("key.pem");
    pub = dir.File("pub.pem");
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return from the function and
    // can't be used in a constructor. The private key must exist before the public half can be
    // written from it.
    EXPECT_TRUE(GenerateKey(genpkey_args, priv));
    EXPECT_TRUE(WritePublicKeyPEM(priv, pub));
    verifier = *signature::LoadVerifierWithOpts(LoadPublicKeyPEM(pub));
  }
  // openssl dgst -sha256 -sign key.pem (DER ECDSA / PKCS#1 v1.5).
  std::string SignSHA256(const std::string& data) {
    // The file names "data" and "sig" are fixed, so the signature is returned as bytes and not as
    // a path that the next call would overwrite.
    std::string in = dir.Write("data", data);
    auto r = RunTool("openssl", {"dgst", "-sha256", "-sign", priv, "-out", dir.File("sig"), in});
    EXPECT_TRUE(r.ok) << r.err;
    return testfiles::ReadFile(dir.File("sig"));
  }
};

// Gives raw digest bytes, as MessageSignature and ArtifactDigest take them; the in-toto statements
// below need the hex form.
std::string SHA256(std::string_view d) { return signature::Digest(signature::Hash::kSHA256, d); }

TEST(SignatureTest, MessageSignatureArtifactAndDigest) {
  CliKey key("-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  const std::string artifact = "release tarball bytes";
  bundle::MessageSignature ms(SHA256(artifact), "SHA2_256", key.SignSHA256(artifact));

  StringReader good(artifact);
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifacts(*key.verifier, ms, {&good})), "ok");
  // A reader is used up by a verification, so each artifact check here gets its own.
  StringReader wrong("other bytes");
  EXPECT_TRUE(Message(verifySignatureWithVerifierAndArtifacts(*key.verifier, ms, {&wrong}))
                  .starts_with("could not verify message: "));
  // The contents don't matter: the expected error is about the number of artifacts.
  StringReader a("x"), b("y");
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifacts(*key.verifier, ms, {&a, &b})),
            "only one artifact can be verified with a message signature");
  EXPECT_EQ(Message(verifySignatureWithVerifier(*key.verifier, ms)),
            "artifact must be provided to verify message signature");

  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifactDigests(*key.verifier, ms,
                                                                  {{"sha256", SHA256(artifact)}})),
            "ok");
  // The algorithm text is not consulted for a message signature.
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifactDigests(*key.verifier, ms,
                                                                  {{"sha512", SHA256(artifact)}})),
            "ok");
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifactDigests(*key.verifier, ms,
                                                                  {{"sha256", SHA256("x")}})),
            "artifact does not match digest");
}

TEST(SignatureTest, PlainEd25519NeedsTheArtifact) {
  CliKey key("-algorithm ED25519");
  // The text "sig" is enough as a signature, since the expected error concerns the kind of key.
  // Plain Ed25519 signs the message itself, so a SHA-256 digest can't stand in for the artifact.
  bundle::MessageSignature ms(SHA256("a"), "SHA2_256", "sig");
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifactDigests(*key.verifier, ms,
                                                                  {{"sha256", SHA256("a")}})),
            "message signatures with ed25519 signatures can only be verified with artifacts, and "
            "not just their digest");
}

// A DSSE envelope over an in-toto statement, signed by openssl over the
// pre-authentication encoding.
bundle::Envelope Signed(CliKey& key, const std::string& statement, int signatures = 1) {
  dsse::Envelope env;
  env.PayloadType = "application/vnd.in-toto+json";
  env.Payload = Base64Encode(statement);
  // The signature covers the payload type and the raw statement, not the Base64 text stored in
  // Payload.
  const std::string sig = Base64Encode(key.SignSHA256(dsse::PAE(env.PayloadType, statement)));
  // Repeats the same valid signature, so an envelope with two of them can be refused for their
  // number and not for a bad signature.
  for (int i = 0; i < signatures; ++i) env.Signatures.push_back({"", sig});
  return bundle::Envelope(env);
}

// `subjects` is pasted between the array brackets, so several subjects need commas between them
// and an empty string gives an empty subject list.
std::string StatementWith(const std::string& subjects) {
  return R"({"_type":"https://in-toto.io/Statement/v1","subject":[)" + subjects +
         R"(],"predicateType":"https://example.dev/p","predicate":{}})";
}

// Takes the inside of the digest object: "sha256":"00" becomes
// {"name":"a","digest":{"sha256":"00"}}.
std::string Subject(const std::string& digests) {
  return R"({"name":"a","digest":{)" + digests + "}}";
}

TEST(SignatureTest, EnvelopeTable) {
  CliKey key("-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  const std::string artifact = "artifact";
  const std::string h256 = HexEncode(SHA256(artifact));
  const std::string h512 = HexEncode(signature::Digest(signature::Hash::kSHA512, artifact));
  struct Case {
    const char* name;
    std::string statement;
    // Both expected results are prefixes of the message, which lets the "not hex" case leave out
    // the decoder's own text.
    std::string artifact_result;
    std::string digest_result;  // for ("sha256", SHA-256 of the artifact)
  };
  std::string many;
  // One more than the limit of 1024. Every subject carries the matching digest, so the count has
  // to be what fails the case.
  for (int i = 0; i < 1025; ++i) many += (i ? "," : "") + Subject(R"("sha256":")" + h256 + "\"");
  std::string many_digests;
  // Gives d0 to d32, 33 names against a limit of 32.
  for (int i = 0; i < 33; ++i)
    many_digests += (i ? "," : "") + ("\"d" + std::to_string(i) + "\":\"00\"");
  // The two paths can disagree on one statement. In the "disjoint" case the artifact can be hashed
  // with SHA-512 and matches the second subject, while the given SHA-256 digest meets just "00"
  // and fails. The digest errors differ too: "digests does not match" when no subject has a sha256
  // entry, as with sha1 alone or no subjects, and "digest does not match any" when one has it with
  // another value.
  const Case cases[] = {
      {"sha256 subject", StatementWith(Subject(R"("sha256":")" + h256 + "\"")), "ok", "ok"},
      {"match in second subject",
       StatementWith(Subject(R"("sha256":"00")") + "," +
                     Subject(R"("sha256":")" + h256 + R"(","sha512":"11")")),
       "ok", "ok"},
      {"disjoint sha512 match",
       StatementWith(Subject(R"("sha256":"00")") + "," + Subject(R"("sha512":")" + h512 + "\"")),
       "ok", "provided artifact digest does not match any digest in statement"},
      {"sha1 only", StatementWith(Subject(R"("sha1":"00")")),
       "unable to determine hash functions: no supported digest algorithms found",
       "provided artifact digests does not match digests in statement"},
      {"no subjects", StatementWith(""), "no subjects found in statement",
       "provided artifact digests does not match digests in statement"},
      {"not hex",
       StatementWith(Subject(R"("sha256":"zz")") + "," + Subject(R"("sha256":")" + h256 + "\"")),
       "ok", "could not verify artifact: unable to decode subject digest: "},
      {"no match", StatementWith(Subject(R"("sha256":"00")")),
       "provided artifact digests do not match digests in statement",
       "provided artifact digest does not match any digest in statement"},
      {"too many subjects", StatementWith(many), "too many subjects: 1025 > 1024",
       "too many subjects: 1025 > 1024"},
      {"too many digests", StatementWith(Subject(many_digests)), "too many digests: 33 > 32",
       "too many digests: 33 > 32"},
  };
  for (const auto& c : cases) {
    bundle::Envelope env = Signed(key, c.statement);
    StringReader in(artifact);
    EXPECT_TRUE(Message(verifySignatureWithVerifierAndArtifacts(*key.verifier, env, {&in}))
                    .starts_with(c.artifact_result))
        << c.name << ": "
        << Message(verifySignatureWithVerifierAndArtifacts(*key.verifier, env, {&in}));
    std::string got = Message(verifySignatureWithVerifierAndArtifactDigests(
        *key.verifier, env, {{"sha256", SHA256(artifact)}}));
    EXPECT_TRUE(got.starts_with(c.digest_result)) << c.name << ": " << got;
  }
}

TEST(SignatureTest, EnvelopeSignatureChecks) {
  CliKey key("-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  // The digest "00" fits no artifact, which is fine here: verifySignatureWithVerifier is given
  // none to compare.
  const std::string statement = StatementWith(Subject(R"("sha256":"00")"));
  EXPECT_EQ(Message(verifySignatureWithVerifier(*key.verifier, Signed(key, statement))), "ok");
  EXPECT_EQ(Message(verifySignatureWithVerifier(*key.verifier, Signed(key, statement, 2))),
            "exactly one signature is required");
  // The envelope is validly signed, but by a different key, so the signature check itself must
  // fail.
  CliKey other("-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  EXPECT_TRUE(Message(verifySignatureWithVerifier(*other.verifier, Signed(key, statement)))
                  .starts_with("could not verify envelope: "));
}

TEST(SignatureTest, MultihasherOnePass) {
  auto h = multihasher::New({signature::Hash::kSHA256, signature::Hash::kSHA512});
  ASSERT_TRUE(h);
  // Both sums are compared with one-shot digests of the same 200000 bytes, so a piece skipped,
  // repeated or fed to just one hash would show.
  std::string big(200000, 'q');
  StringReader in(big);
  ASSERT_TRUE(h->Copy(in));
  auto sum = h->Sum();
  EXPECT_EQ(sum[signature::Hash::kSHA256], SHA256(big));
  EXPECT_EQ(sum[signature::Hash::kSHA512], signature::Digest(signature::Hash::kSHA512, big));
  EXPECT_EQ(multihasher::New({}).error().message(), "no hash functions specified");
}

}  // namespace
}  // namespace varnel::verify

namespace varnel::verify {
namespace {

// Older bundles signed SHA-256 digests with P-384 keys: compatibility mode
// tries the default (SHA-384) verifier, says so once, then SHA-256.
TEST(SignatureTest, CompatibilityVerifierForP384) {
  CliKey key("-algorithm EC -pkeyopt ec_paramgen_curve:P-384");
  auto req = RunTool("openssl", {"req", "-new", "-x509", "-key", key.priv, "-subj", "/CN=p384",
                                 "-days", "1", "-out", key.dir.File("cert.pem")});
  ASSERT_TRUE(req.ok) << req.err;
  Certificate cert =
      (*UnmarshalCertificatesFromPEM(testfiles::ReadFile(key.dir.File("cert.pem")))).front();
  const std::string artifact = "old bundle artifact";
  // SignSHA256 signs a SHA-256 digest although the key is P-384, which is the mismatch the
  // fallback exists for.
  bundle::MessageSignature ms(SHA256(artifact), "SHA2_256", key.SignSHA256(artifact));

  auto compat = compatSignatureVerifier(cert, true, false);
  ASSERT_TRUE(compat) << compat.error().message();
  StringReader in(artifact);
  // Capture has to start before the verification, since the notice is written during it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifacts(**compat, ms, {&in})), "ok");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to verify signature with default verifier, trying compatibility verifier\n");

  // Same certificate and signature with compatibility off: no SHA-256 attempt follows, so
  // verification must fail.
  auto strict = compatSignatureVerifier(cert, false, false);
  ASSERT_TRUE(strict);
  StringReader again(artifact);
  EXPECT_NE(Message(verifySignatureWithVerifierAndArtifacts(**strict, ms, {&again})), "ok");
}

}  // namespace
}  // namespace varnel::verify

namespace varnel::verify {
namespace {

// An Ed25519 certificate (openssl) on a message signature verifies the
// pre-hashed variant, made here by the signing core's Ed25519ph signer;
// the pre-hashed verifier also accepts the SHA-512 digest alone.
TEST(SignatureTest, Ed25519CertificateUsesEd25519ph) {
  CliKey key("-algorithm ED25519");
  auto req = RunTool("openssl", {"req", "-new", "-x509", "-key", key.priv, "-subj", "/CN=ed",
                                 "-days", "1", "-out", key.dir.File("cert.pem")});
  ASSERT_TRUE(req.ok) << req.err;
  Certificate cert =
      (*UnmarshalCertificatesFromPEM(testfiles::ReadFile(key.dir.File("cert.pem")))).front();
  const std::string artifact(100000, 'e');
  signature::ED25519phSigner signer(LoadPrivateKeyPEM(key.priv));
  StringReader to_sign(artifact);
  auto sig = signer.SignMessage(&to_sign);
  ASSERT_TRUE(sig) << sig.error().message();
  const std::string sha512 = signature::Digest(signature::Hash::kSHA512, artifact);
  // Ed25519ph signs the SHA-512 digest of the message, so the bundle's digest is SHA-512 too. That
  // is also why the digest alone is enough further down, unlike in PlainEd25519NeedsTheArtifact.
  bundle::MessageSignature ms(sha512, "SHA2_512", *sig);

  // The last argument says this is not an envelope; the pre-hashed variant is expected for message
  // signatures.
  auto v = compatSignatureVerifier(cert, true, false);
  ASSERT_TRUE(v) << v.error().message();
  StringReader in(artifact);
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifacts(**v, ms, {&in})), "ok");
  EXPECT_EQ(Message(verifySignatureWithVerifierAndArtifactDigests(**v, ms, {{"sha512", sha512}})),
            "ok");
  StringReader other("not it");
  EXPECT_NE(Message(verifySignatureWithVerifierAndArtifacts(**v, ms, {&other})), "ok");
}

}  // namespace
}  // namespace varnel::verify
