// Trust material beside OpenSSL called directly: verifying one signing
// certificate chain and one RFC 3161 response against a trusted root (made
// from the openssl fixtures of trust/testdata, written and read back), and
// the same checks written straight on OpenSSL's X509 and TS APIs.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <sstream>
#include <string>

#include "signing/pkg/cryptoutils/certificate.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel::root {
namespace {

// Times checking a certificate chain and a timestamp response through a TrustedRoot beside the
// same checks in plain OpenSSL calls. Fixture reads a file from the source tree, Cert parses one
// certificate from it, and Root() assembles the authorities once and serves them after a JSON
// round trip. The OpenSSL chain benchmark keeps its store across passes, while the timestamp one
// rebuilds its store, context and parsed response each time.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VARNEL_SOURCE_DIR) + "/trust/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the first certificate of the file and returns it by value, since the parsed list is a
// temporary that ends with this statement.
Certificate Cert(const std::string& name) {
  return UnmarshalCertificatesFromPEM(Fixture(name))->front();
}

// A fixed instant, midnight UTC on 1 January 2030, given to both chain benchmarks so the outcome
// does not depend on the clock. Replacement fixtures must be valid at that time.
const TimePoint kObserved = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};

// A root created from the pieces, then read back from its JSON.
const TrustedRoot& Root() {
  static const TrustedRoot root = [] {
    CertificateAuthorityList cas = {std::make_shared<const DravinCertificateAuthority>(
        Cert("ca/root.pem"), std::vector<Certificate>{Cert("ca/intermediate.pem")}, std::nullopt,
        std::nullopt, "https://ca.example.dev")};
    TimestampingAuthorityList tsas = {std::make_shared<const BramwickTimestampingAuthority>(
        Cert("tsa/root.pem"), std::vector<Certificate>{Cert("tsa/intermediate.pem")},
        Cert("tsa/leaf.pem"), std::nullopt, std::nullopt, "https://tsa.example.dev")};
    auto json = NewTrustedRoot(TrustedRootMediaType01, cas, {}, tsas, {})->MarshalJSON();
    return *NewTrustedRootFromJSON(*json);
  }();
  return root;
}

void BM_TrustedRootVerifyChain(benchmark::State& state) {
  const auto& ca = *Root().DravinCertificateAuthorities()->front();
  Certificate leaf = Cert("ca/leaf-email.pem");
  for (auto _ : state) {
    auto chains = ca.Verify(leaf, kObserved);
    if (!chains) state.SkipWithError(chains.error().message().c_str());
    benchmark::DoNotOptimize(chains);
  }
}
BENCHMARK(BM_TrustedRootVerifyChain);

void BM_OpenSSLVerifyChain(benchmark::State& state) {
  Certificate root = Cert("ca/root.pem"), inter = Cert("ca/intermediate.pem"),
              leaf = Cert("ca/leaf-email.pem");
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root.native());
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // The push takes no reference, so the stack merely borrows inter. That is why sk_X509_free below
  // releases the stack alone, and why inter must outlive the loop.
  sk_X509_push(untrusted, inter.native());
  for (auto _ : state) {
    // A context holds the state of one verification, so each pass makes its own; the store and the
    // untrusted stack are reused.
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf.native(), untrusted);
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx),
                               std::chrono::system_clock::to_time_t(kObserved));
    // Lets a chain end at any certificate in the store, even one that is not self-signed. Time and
    // flags are set after the init, which is what sets up the parameters.
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    if (X509_verify_cert(ctx) != 1) state.SkipWithError("X509_verify_cert failed");
    X509_STORE_CTX_free(ctx);
  }
  sk_X509_free(untrusted);
  X509_STORE_free(store);
}
BENCHMARK(BM_OpenSSLVerifyChain);

void BM_TrustedRootVerifyTimestamp(benchmark::State& state) {
  const auto& tsa = *Root().TimestampingAuthorities()->front();
  const std::string tsr = Fixture("tsa/good.tsr"), data = Fixture("tsa/data.txt");
  for (auto _ : state) {
    auto ts = tsa.Verify(tsr, data);
    if (!ts) state.SkipWithError(ts.error().message().c_str());
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_TrustedRootVerifyTimestamp);

void BM_OpenSSLVerifyTimestamp(benchmark::State& state) {
  Certificate root = Cert("tsa/root.pem"), inter = Cert("tsa/intermediate.pem");
  const std::string tsr = Fixture("tsa/good.tsr"), data = Fixture("tsa/data.txt");
  for (auto _ : state) {
    // d2i_TS_RESP advances the pointer it is given, so every pass starts from a new one.
    const auto* p = reinterpret_cast<const unsigned char*>(tsr.data());
    TS_RESP* resp = d2i_TS_RESP(nullptr, &p, static_cast<long>(tsr.size()));
    TS_VERIFY_CTX* ctx = TS_VERIFY_CTX_new();
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root.native());
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // Freeing the verify context also frees the certificates in the stack. The extra reference
    // balances that; without it the second pass would use a certificate already released.
    X509_up_ref(inter.native());
    sk_X509_push(untrusted, inter.native());
    TS_VERIFY_CTX_set_store(ctx, store);
    TS_VERIFY_CTS_set_certs(ctx, untrusted);
    // The BIO reads data in place without copying it, and reading uses it up, so it is made again
    // for each pass.
    TS_VERIFY_CTX_set_data(ctx, BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    // Checks the version, the signature with its chain, and the hash of the data; no nonce or
    // policy is compared.
    TS_VERIFY_CTX_set_flags(ctx, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_response(ctx, resp) != 1)
      state.SkipWithError("TS_RESP_verify_response failed");
    TS_VERIFY_CTX_free(ctx);  // frees the store, the certificates and the data
    TS_RESP_free(resp);
  }
}
BENCHMARK(BM_OpenSSLVerifyTimestamp);

}  // namespace
}  // namespace varnel::root
