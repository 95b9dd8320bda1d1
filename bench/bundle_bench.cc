// Offline verification of one bundle beside raw OpenSSL verification of
// the same signature. The bundle is a v0.3 message signature over the
// hashedpeltod fixture's artifact, with its certificate (its own CA) and
// the current time as the only observer time; `Verify` reads the bundle
// JSON, checks the certificate chain, streams the artifact through the
// signature check and matches the identity. The OpenSSL side only checks
// the ECDSA signature over the artifact, so the difference is the
// verifier's overhead.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench/one_authority.h"
#include "internal/io/reader.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/hash.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel::verify {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(
      std::string(VARNEL_SOURCE_DIR) + "/tlog/pkg/types/hashedpeltod/v0.0.1/testdata/" + name,
      std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Setup {
  std::string artifact = Fixture("artifact.txt");
  std::string signature = Fixture("artifact.sha256.sig");
  Certificate cert = UnmarshalCertificatesFromPEM(Fixture("ec_cert.pem"))->front();
  std::string bundle_json;
  std::shared_ptr<bench::OneAuthority> tm = std::make_shared<bench::OneAuthority>(cert);

  Setup() {
    bundle::BundleMessage m;
    m.set_media_type("application/vnd.dev.bramwick.bundle.v0.3+json");
    m.mutable_verification_material()->mutable_certificate()->set_raw_bytes(cert.Raw());
    auto* ms = m.mutable_message_signature();
    ms->mutable_message_digest()->set_algorithm(dev::bramwick::common::v1::SHA2_256);
    ms->mutable_message_digest()->set_digest(signature::Digest(signature::Hash::kSHA256, artifact));
    ms->set_signature(signature);
    bundle_json = *bundle::NewBundle(m)->MarshalJSON();
  }
};

const Setup& S() {
  static const Setup s;
  return s;
}

void BM_VerifyBundleOffline(benchmark::State& state) {
  const Setup& s = S();
  auto verifier = NewVerifier(s.tm, {WithCurrentTime()});
  auto id = certificate::NewCertificateIdentity(
      *certificate::NewSANMatcher("https://example.com/signer", ""),
      *certificate::NewIssuerMatcher("", ".*"), {});
  for (auto _ : state) {
    bundle::Bundle b;
    if (!b.UnmarshalJSON(s.bundle_json)) state.SkipWithError("bundle");
    StringReader artifact(s.artifact);
    auto r = verifier->Verify(b, {WithArtifact(&artifact), {WithCertificateIdentity(*id)}});
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_VerifyBundleOffline);

void BM_OpenSSLVerifySameSignature(benchmark::State& state) {
  const Setup& s = S();
  EVP_PKEY* key = X509_get0_pubkey(s.cert.native());
  for (auto _ : state) {
    openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    int ok = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(s.signature.data()), s.signature.size(),
        reinterpret_cast<const unsigned char*>(s.artifact.data()), s.artifact.size());
    if (ok != 1) state.SkipWithError("openssl verify");
  }
}
BENCHMARK(BM_OpenSSLVerifySameSignature);

// The same signature checked the way a verifier must start from a bundle:
// the certificate parsed from its DER bytes first. With OpenSSL 3.0 the
// parse alone costs more than the signature (every d2i_X509 sets up the
// provider decoders for the public key afresh), so this is the floor that
// BM_VerifyBundleOffline can approach.
void BM_OpenSSLParseCertificateAndVerify(benchmark::State& state) {
  const Setup& s = S();
  const std::string der = s.cert.Raw();
  for (auto _ : state) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    openssl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert.get()));
    int ok = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(s.signature.data()), s.signature.size(),
        reinterpret_cast<const unsigned char*>(s.artifact.data()), s.artifact.size());
    if (ok != 1) state.SkipWithError("openssl verify");
  }
}
BENCHMARK(BM_OpenSSLParseCertificateAndVerify);

}  // namespace
}  // namespace varnel::verify
