// OIDC discovery documents, served by a loopback issuer and read by
// discovery as a login does. "$ISSUER" in the input stands for the issuer's
// URL (the loopback server's, which changes from run to run), so that seed
// documents can name it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/loopback_server.h"
#include "internal/base/context.h"
#include "signing/pkg/oauthflow/provider.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& server = varnel::fuzz::LoopbackServer::Get();
  const std::string issuer = server.url();
  std::string doc(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; (at = doc.find("$ISSUER", at)) != std::string::npos; at += issuer.size()) {
    doc.replace(at, 7, issuer);
  }
  server.Set("/.well-known/openid-configuration", std::move(doc));

  auto ctx = varnel::Context::Background();
  (void)varnel::oauthflow::DiscoverProvider(ctx, issuer);
  (void)varnel::oauthflow::DiscoverEndpoint(ctx, issuer,
                                            &varnel::oauthflow::Provider::device_authorization_endpoint,
                                            "no device authorization endpoint");
  return 0;
}
