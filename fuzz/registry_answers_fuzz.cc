// Registry answers read by the registry client: the input is served by a
// loopback registry as a manifest, a tag list and a referrers listing, and
// is also parsed as a reference text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "fuzz/loopback_server.h"
#include "internal/base/context.h"
#include "internal/registry/registry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel::registry;
  auto& server = varnel::fuzz::LoopbackServer::Get();
  static const std::string subject = "sha256:" + std::string(64, 'a');
  const std::string body(reinterpret_cast<const char*>(data), size);
  server.Set("/v2/app/manifests/v1", body);
  server.Set("/v2/app/tags/list", body);
  server.Set("/v2/app/referrers/" + subject, body);

  static const std::shared_ptr<Client> client = [] {
    ClientOptions options;
    options.max_attempts = 1;
    auto c = Client::New(options);
    varnel::fuzz::Require(c.has_value(), "making the registry client");
    return *c;
  }();
  NameOptions insecure;
  insecure.insecure = true;
  const std::string host = server.url().substr(std::string("http://").size());
  auto ref = ParseReference(host + "/app:v1", insecure);
  varnel::fuzz::Require(ref.has_value(), "parsing the loopback reference");
  const auto ctx = varnel::Context::Background();
  (void)client->GetManifest(ctx, *ref);
  (void)client->ListTags(ctx, ref->repository);
  (void)client->Referrers(ctx, DigestReference(ref->repository, *ParseDigest(subject)),
                          {"application/vnd.example"});
  (void)ParseReference(body);
  (void)ParseDigest(body);
  return 0;
}
