// Keys held in a key-management service. Such a key never enters the tool:
// every operation on it is delegated to a provider, found for a key
// reference by Get. Providers compiled into the tool register in the
// provider table at start-up (this build registers none); every other
// reference goes to a plug-in program (see plugin_client.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::kms {

// Receives every error of a CryptoSigner's Sign and Public.
using ErrorCallback = std::function<void(const Error&)>;

// A signer and verifier whose key lives in a key-management service.
class SignerVerifier : public signature::SignerVerifier {
 public:
  // Creates the key named by the reference with the given algorithm and
  // returns its public key; runs under `ctx`.
  virtual Result<signature::PublicKey> CreateKey(const Context& ctx,
                                                 const std::string& algorithm) const = 0;
  // The key as the platform's generic signer, with the signer options (the
  // hash) to use with it. `err_func` may be empty.
  virtual Result<std::pair<std::shared_ptr<signature::CryptoSigner>, signature::SignerOpts>>
  CryptoSigner(const Context& ctx, ErrorCallback err_func) const = 0;
  virtual std::string DefaultAlgorithm() const = 0;
  virtual std::vector<std::string> SupportedAlgorithms() const = 0;
};

// Constructs an in-process provider for a reference.
using ProviderInit = std::function<Result<std::shared_ptr<SignerVerifier>>(
    const Context& ctx, const std::string& key_ref, signature::Hash hash,
    const signature::RPCOptions& opts)>;

// No provider serves the reference. Message: "no kms provider found for key
// reference: <ref>".
struct ProviderNotFoundError : ErrorDetail {
  std::string ref;
};
Error NewProviderNotFoundError(const std::string& ref);

// Registers an in-process provider for references beginning with `prefix`.
// Call only at start-up, before any Get.
void AddProvider(const std::string& prefix, ProviderInit init);

// The provider for `key_ref`: a registered provider whose prefix begins the
// reference, or else the plug-in client. When the plug-in cannot serve the
// reference at all (malformed reference, program not on the search path),
// the error is "<ProviderNotFoundError>: <cause>" and carries a
// ProviderNotFoundError; any other error is returned unchanged. The plug-in
// program is not run.
Result<std::shared_ptr<SignerVerifier>> Get(const Context& ctx, const std::string& key_ref,
                                            signature::Hash hash,
                                            const signature::RPCOptions& opts = {});

}  // namespace varnel::kms
