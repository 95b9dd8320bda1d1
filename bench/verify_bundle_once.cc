// One whole process that verifies one bundle offline, for hyperfine:
//   varnel_bench_verify_once BUNDLE.json ARTIFACT CA.pem SAN
// The CA is the only certificate authority, the current time the only
// observer time. Exit 0 when the bundle verifies, 1 (with the reason on
// standard error) when it does not. bench/commands.sh times it beside
// `openssl dgst -verify` of the same signature.
#include <cstdio>

#include "bench/one_authority.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/verify/verifier.h"

namespace {

using namespace varnel;  // NOLINT

int Run(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: varnel_bench_verify_once BUNDLE.json ARTIFACT CA.pem SAN\n", stderr);
    return 2;
  }
  auto b = bundle::LoadJSONFromPath(argv[1]);
  if (!b) {
    std::fprintf(stderr, "%s\n", b.error().message().c_str());
    return 1;
  }
  auto pem = ReadFile(argv[3]);
  if (!pem) return 1;
  auto cas = UnmarshalCertificatesFromPEM(*pem);
  if (!cas || cas->empty()) return 1;
  auto v = verify::NewVerifier(std::make_shared<bench::OneAuthority>(cas->front()),
                               {verify::WithCurrentTime()});
  auto id = certificate::NewCertificateIdentity(*certificate::NewSANMatcher(argv[4], ""),
                                                *certificate::NewIssuerMatcher("", ".*"), {});
  auto artifact = FileReader::Open(argv[2]);
  if (!v || !id || !artifact) return 1;
  auto r =
      v->Verify(*b, {verify::WithArtifact(&*artifact), {verify::WithCertificateIdentity(*id)}});
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
