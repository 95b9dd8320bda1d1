// ID tokens, as a login or a CI environment hands them over: verified the
// way signing verifies them (signature by a published key, issuer, audience,
// expiry), against a loopback issuer that publishes the fixed key
// (fuzz/fixed_key.h), at a fixed time. Then the subject and the access-token
// hash are read from what passed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/fixed_key.h"
#include "fuzz/loopback_server.h"
#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "signing/pkg/oauthflow/claims.h"
#include "signing/pkg/oauthflow/jose.h"
#include "signing/pkg/oauthflow/provider.h"

namespace {

// 2026-01-01T00:00:00Z; the seed tokens expire in 2030.
constexpr std::chrono::system_clock::time_point kNow{std::chrono::seconds(1767225600)};

const varnel::oauthflow::Provider& FixedProvider() {
  static const auto* provider = [] {
    auto& server = varnel::fuzz::LoopbackServer::Get();
    std::string x = varnel::Base64Encode(varnel::fuzz::FixedPublicKeyBytes(),
                                         varnel::Base64Alphabet::kUrlSafe,
                                         varnel::Base64Padding::kUnpadded);
    server.Set("/jwks", R"({"keys":[{"kty":"OKP","crv":"Ed25519","kid":"fuzz-key",)"
                        R"("alg":"EdDSA","use":"sig","x":")" + x + R"("}]})");
    auto* p = new varnel::oauthflow::Provider();
    p->issuer = "https://oidc.example.dev";
    // Always the loopback server: a fuzz input never picks where we connect.
    p->jwks_uri = server.url() + "/jwks";
    return p;
  }();
  return *provider;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string token(reinterpret_cast<const char*>(data), size);

  if (auto jws = varnel::oauthflow::ParseCompactJws(token, varnel::oauthflow::kAsymmetricJwsAlgorithms)) {
    (void)varnel::oauthflow::SubjectFromUnverifiedToken(jws->payload);
  }
  auto verified = varnel::oauthflow::VerifyIDToken(varnel::Context::Background(), FixedProvider(),
                                                   token, "varnel", kNow);
  if (!verified) return 0;
  (void)varnel::oauthflow::SubjectFromToken(*verified);
  (void)varnel::oauthflow::VerifyAccessTokenHash(*verified, "access-token");
  return 0;
}
