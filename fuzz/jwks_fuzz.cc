// JWK sets, as an issuer publishes them: every key read is tried on a token
// signed with the fixed key (fuzz/fixed_key.h) under each algorithm, as
// ID-token verification does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/fixed_key.h"
#include "internal/encoding/encoding.h"
#include "signing/pkg/oauthflow/jose.h"

namespace {

std::string B64Url(std::string_view s) {
  return varnel::Base64Encode(s, varnel::Base64Alphabet::kUrlSafe,
                              varnel::Base64Padding::kUnpadded);
}

// Built on the first call and kept for the life of the process, so later inputs pay for no
// signing. Callers share the one object.
const varnel::oauthflow::Jws& FixedToken() {
  static const auto* jws = [] {
    std::string input = B64Url(R"({"alg":"EdDSA","kid":"fuzz-key"})") + "." +
                        B64Url(R"({"iss":"https://oidc.example.dev","sub":"fuzz"})");
    // The signature covers the encoded header and payload joined by their dot, so it is made over
    // that text before the third part is appended.
    std::string token = input + "." + B64Url(varnel::fuzz::SignWithFixedKey(input));
    auto parsed = varnel::oauthflow::ParseCompactJws(token, varnel::oauthflow::kAsymmetricJwsAlgorithms);
    varnel::fuzz::Require(parsed.has_value(), "parsing the fixed token");
    return new varnel::oauthflow::Jws(std::move(*parsed));
  }();
  return *jws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = varnel::oauthflow::ParseJwks(text);
  if (!keys) return 0;
  // A copy, since the loop overwrites alg and the shared token must stay as built for the next
  // input.
  varnel::oauthflow::Jws jws = FixedToken();
  for (const auto& key : *keys) {
    for (std::string_view alg : varnel::oauthflow::kAsymmetricJwsAlgorithms) {
      // The signature stays the Ed25519 one, so a key also meets algorithm names that do not fit
      // it.
      jws.alg = std::string(alg);
      (void)varnel::oauthflow::VerifyJwsSignature(jws, key.key);
    }
  }
  return 0;
}
