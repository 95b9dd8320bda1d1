// KMS plug-in responses: the whole standard output of an outside program.
// What is read must write out and read back the same, and the public key a
// response carries goes through the PEM key reader, as the client does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/kms/plugin_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace wire = varnel::kms::cliplugin::common;
  using varnel::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto resp = wire::UnmarshalPluginResp(text);
  if (!resp) return 0;
  for (const char* method :
       {wire::kDefaultAlgorithmMethodName, wire::kSupportedAlgorithmsMethodName,
        wire::kCreateKeyMethodName, wire::kPublicKeyMethodName, wire::kSignMessageMethodName,
        wire::kVerifySignatureMethodName}) {
    (void)resp->HasMethod(method);
  }
  if (resp->publicKey) (void)varnel::UnmarshalPEMToPublicKey(resp->publicKey->publicKeyPEM);
  if (resp->createKey) (void)varnel::UnmarshalPEMToPublicKey(resp->createKey->publicKeyPEM);

  std::string written = wire::MarshalPluginResp(*resp);
  auto again = wire::UnmarshalPluginResp(written);
  Require(again.has_value(), "written response does not read back");
  Require(wire::MarshalPluginResp(*again) == written, "written response is not stable");
  return 0;
}
