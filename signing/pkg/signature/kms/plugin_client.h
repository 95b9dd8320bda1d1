// The KMS plug-in client: implements kms::SignerVerifier by running the
// program "bramwick-kms-<plugin name>" from the search path, one child
// process per operation, with the arguments "v1" and the JSON request, the
// message (if any) streamed to its standard input and its standard error
// passed to ours while it runs (a plug-in asking for a PIN or a touch is
// seen at once). The child is killed when the operation's context ends.
//
// What callers may rely on:
//   - A plug-in reports failure only through "errorMessage"; its exit status
//     does not decide the outcome, but an answer counts as success only when
//     it carries the member of the method called, so a plug-in that dies
//     after printing "{}" never passes for a valid signature.
//   - The plug-in name is a bare program name: a name with "/" is refused,
//     so a reference can never point the client at an arbitrary path.
//   - A client holds no process or connection between calls; copies are
//     independent and may be used from several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/kms/kms.h"
#include "signing/pkg/signature/kms/plugin_wire.h"
#include "signing/pkg/signature/options.h"

namespace varnel::kms::cliplugin {

inline constexpr const char* kPluginBinaryPrefix = "bramwick-kms-";

// Sentinels; test with Error::Is.
const Error& ErrorInputKeyResourceID();  // "parsing input key resource id"
const Error& ErrorExecutingPlugin();     // "error executing plugin program"
const Error& ErrorResponseParse();       // "parsing plugin response"
const Error& ErrorPluginReturnError();   // "plugin returned error"

class PluginClient final : public kms::SignerVerifier {
 public:
  PluginClient(std::string executable, common::InitOptions init_options)
      : executable_(std::move(executable)), initOptions_(std::move(init_options)) {}

  const std::string& executable() const { return executable_; }
  const common::InitOptions& initOptions() const { return initOptions_; }

  // Runs one operation: encodes the request, runs the program under `ctx`
  // with `input` (none: empty) streamed to its standard input a chunk at a
  // time, passes its standard error to the user's terminal as it comes, and
  // decodes its answer.
  Result<common::PluginResp> invokePlugin(const Context& ctx, Reader* input,
                                          const common::MethodArgs& method_args) const;

  // Both end the process with status 1 after a log line on standard error
  // when the plug-in fails: they have no error result.
  std::string DefaultAlgorithm() const override;
  std::vector<std::string> SupportedAlgorithms() const override;

  Result<signature::PublicKey> CreateKey(const Context& ctx,
                                         const std::string& algorithm) const override;
  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts = {}) const override;
  Result<std::string> SignMessage(Reader* message,
                                  const signature::SignOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const signature::VerifyOptions& opts = {}) const override;
  // Fails with the context's error when `ctx` has already ended.
  Result<std::pair<std::shared_ptr<signature::CryptoSigner>, signature::SignerOpts>> CryptoSigner(
      const Context& ctx, ErrorCallback err_func) const override;

 private:
  std::string executable_;
  common::InitOptions initOptions_;
};

// The platform signer over a plug-in client. Sign ignores the random source
// and signs the given digest; Public returns the key, or none on failure.
// Every failure goes to the error callback first, when there is one.
class CryptoSigner final : public signature::CryptoSigner {
 public:
  CryptoSigner(PluginClient client, Context ctx, ErrorCallback err_func)
      : client_(std::move(client)), ctx_(std::move(ctx)), errFunc_(std::move(err_func)) {}

  signature::PublicKey Public() const override;
  Result<std::string> Sign(Reader* rand, const std::string* digest,
                           const signature::SignerOpts* opts) const override;

 private:
  PluginClient client_;
  Context ctx_;  // kept as given; Sign and Public do not use it
  ErrorCallback errFunc_;
};

// Makes the client for "<plugin name>://<key resource id>": checks that the
// context is live, that the reference has that form (else a wrapped
// ErrorInputKeyResourceID) and that the program is on the search path (else
// the search path's not-found error). The program is not run.
Result<PluginClient> LoadSignerVerifier(const Context& ctx, const std::string& key_ref,
                                        signature::Hash hash,
                                        const signature::RPCOptions& opts = {});

}  // namespace varnel::kms::cliplugin
