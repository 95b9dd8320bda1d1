/*
 * Runs each KMS operation as one run of an external program and turns its JSON answer into a typed
 * result. LoadSignerVerifier splits the key reference into a program name and a key id, and stores
 * them in a PluginClient with settings that accompany every request. Each operation fills the
 * MethodArgs member named by its methodName and hands it to invokePlugin, the single place where
 * the program is started and its answer checked. Operations may read their own response member
 * without testing it, because invokePlugin succeeds only when that member is present. CryptoSigner
 * wraps a copy of the client and reduces signing to a digest passed as an option.
 */
#include "signing/pkg/signature/kms/plugin_client.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/process/process.h"
#include "internal/ui/messages.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/kms/plugin_options.h"

namespace varnel::kms::cliplugin {
namespace {

using common::MethodArgs;
using common::PluginResp;

// "signal: killed", as a shell user would recognise it.
Error SignalError(int sig) {
  // A signal number without a description is printed as the number itself.
  std::string name = strsignal(sig) != nullptr ? strsignal(sig) : fmt::format("{}", sig);
  // Only the first letter is lowered: "Segmentation fault" becomes "segmentation fault". The test
  // keeps name[0] from being written on an empty string.
  if (!name.empty()) name[0] = AsciiToLower(name[0]);
  return Errorf("signal: {}", name);
}

// The two methods without an error result stop the program, as a fatal log
// line would: local date and time, then the error.
[[noreturn]] void Fatal(const Error& err) {
  ui::Logf(Context::Background(), "{}", err.message());
  // These two methods have no error result: failing ends the process.
  std::exit(1);
}

// A null reader counts as an empty stream, so VerifySignature sends an empty signature for it
// instead of failing here.
Result<std::string> ReadStream(Reader* r) {
  if (r == nullptr) return std::string();
  return ReadAll(*r);
}

}  // namespace

// Each sentinel is one object built on first use and returned by reference. Errors made below take
// it as the first argument of Errorf, which puts its text in front and lets callers test for it.
const Error& ErrorInputKeyResourceID() {
  static const Error e = Error::Sentinel("parsing input key resource id");
  return e;
}
const Error& ErrorExecutingPlugin() {
  static const Error e = Error::Sentinel("error executing plugin program");
  return e;
}
const Error& ErrorResponseParse() {
  static const Error e = Error::Sentinel("parsing plugin response");
  return e;
}
const Error& ErrorPluginReturnError() {
  static const Error e = Error::Sentinel("plugin returned error");
  return e;
}

// The order of the checks decides which sentinel the caller sees: first running the program, then
// a killing signal, then unreadable output, then an error the plug-in states, and last a missing
// method member.
Result<PluginResp> PluginClient::invokePlugin(const Context& ctx, Reader* input,
                                              const MethodArgs& method_args) const {
  ProcessSpec spec;
  spec.program = executable_;
  spec.args = {common::kProtocolVersion,
               common::MarshalPluginArgs({initOptions_, method_args})};
  // The message goes straight from the caller's stream to the plug-in, so a
  // large message is never held in memory.
  StringReader nothing("");
  // The reader is only pointed to, so `nothing` is declared in this scope to outlive the run.
  spec.stdin_reader = input != nullptr ? input : &nothing;
  // The plug-in's prompts and diagnostics belong to the user, as they come.
  spec.stderr_sink = [](std::string_view bytes) { ui::PassThrough(bytes); };
  auto run = RunProcess(ctx, spec);
  if (!run) return Fail(Errorf("{}: {}", ErrorExecutingPlugin(), run.error()));
  // Tested before the output is parsed, so a killed plug-in fails even if it had already printed a
  // complete answer.
  if (run->term_signal) {
    return Fail(Errorf("{}: {}", ErrorExecutingPlugin(), SignalError(*run->term_signal)));
  }
  // A non-zero exit status is not itself a failure: the answer decides.
  auto resp = common::UnmarshalPluginResp(run->stdout_data);
  if (!resp) return Fail(Errorf("{}: {}", ErrorResponseParse(), resp.error()));
  // This must come before the HasMethod test: a failing plug-in may send only "errorMessage",
  // which would otherwise be reported as a malformed response and lose its text.
  if (!resp->errorMessage.empty()) {
    return Fail(Errorf("{}: {}", ErrorPluginReturnError(), resp->errorMessage));
  }
  // Success must be stated: an answer without the method's member (such as
  // "{}" from a plug-in that failed half way) is malformed, never a pass.
  if (!resp->HasMethod(method_args.methodName)) {
    return Fail(Errorf("{}: {}", ErrorResponseParse(),
                       Errorf("response has no \"{}\" member", method_args.methodName)));
  }
  return resp;
}

// The background context sets no time limit on this run, since the signature offers no way to pass
// one.
std::string PluginClient::DefaultAlgorithm() const {
  MethodArgs args;
  args.methodName = common::kDefaultAlgorithmMethodName;
  // The argument record has no members, but it must be engaged: an unset optional is left out of
  // the request, while this one is written as "{}".
  args.defaultAlgorithm.emplace();
  auto resp = invokePlugin(Context::Background(), nullptr, args);
  if (!resp) Fatal(resp.error());
  return resp->defaultAlgorithm->defaultAlgorithm;
}

std::vector<std::string> PluginClient::SupportedAlgorithms() const {
  MethodArgs args;
  args.methodName = common::kSupportedAlgorithmsMethodName;
  args.supportedAlgorithms.emplace();
  auto resp = invokePlugin(Context::Background(), nullptr, args);
  if (!resp) Fatal(resp.error());
  return resp->supportedAlgorithms->supportedAlgorithms;
}

// The deadline is used twice: sent in the arguments so the plug-in can plan for it, and enforced
// on the child through `ctx`. A key that does not parse returns the PEM parser's error, without
// ErrorResponseParse in front.
Result<signature::PublicKey> PluginClient::CreateKey(const Context& ctx,
                                                     const std::string& algorithm) const {
  MethodArgs args;
  args.methodName = common::kCreateKeyMethodName;
  args.createKey = common::CreateKeyArgs{WallDeadline(ctx), algorithm};
  auto resp = invokePlugin(ctx, nullptr, args);
  if (!resp) return Fail(resp.error());
  return UnmarshalPEMToPublicKey(resp->createKey->publicKeyPEM);
}

Result<signature::PublicKey> PluginClient::PublicKey(
    const signature::PublicKeyOptions& opts) const {
  MethodArgs args;
  args.methodName = common::kPublicKeyMethodName;
  args.publicKey = common::PublicKeyArgs{PackPublicKeyOptions(opts)};
  // The option list is read twice: packed into the request, where only the context's deadline
  // survives, and here for the full context that governs the child.
  auto resp = invokePlugin(ContextOf(opts), nullptr, args);
  if (!resp) return Fail(resp.error());
  return UnmarshalPEMToPublicKey(resp->publicKey->publicKeyPEM);
}

Result<std::string> PluginClient::SignMessage(Reader* message,
                                              const signature::SignOptions& opts) const {
  MethodArgs args;
  args.methodName = common::kSignMessageMethodName;
  args.signMessage = common::SignMessageArgs{PackSignOptions(opts)};
  auto resp = invokePlugin(ContextOf(opts), message, args);
  if (!resp) return Fail(resp.error());
  return std::move(resp->signMessage->signature);
}

// The signature is read whole because it travels inside the JSON request; standard input is taken
// by the message. No result is read from the answer: its mere presence, checked by invokePlugin,
// means the signature was accepted.
Status PluginClient::VerifySignature(Reader* signature, Reader* message,
                                     const signature::VerifyOptions& opts) const {
  auto sig = ReadStream(signature);
  if (!sig) return Fail(sig.error());
  MethodArgs args;
  args.methodName = common::kVerifySignatureMethodName;
  args.verifySignature = common::VerifySignatureArgs{std::move(*sig), PackVerifyOptions(opts)};
  auto resp = invokePlugin(ContextOf(opts), message, args);
  if (!resp) return Fail(resp.error());
  return {};
}

Result<std::pair<std::shared_ptr<signature::CryptoSigner>, signature::SignerOpts>>
PluginClient::CryptoSigner(const Context& ctx, ErrorCallback err_func) const {
  if (auto err = ctx.Err()) return Fail(*err);
  // Turns the number stored by LoadSignerVerifier back into the hash it came from.
  signature::SignerOpts opts(static_cast<signature::Hash>(initOptions_.hashFunc));
  // The signer gets a copy of this client, so it may outlive it. The qualified type name is needed
  // because the plain one finds this method.
  return std::pair<std::shared_ptr<signature::CryptoSigner>, signature::SignerOpts>(
      std::make_shared<cliplugin::CryptoSigner>(*this, ctx, std::move(err_func)), opts);
}

signature::PublicKey CryptoSigner::Public() const {
  // Empty options mean a background context and no key version.
  auto key = client_.PublicKey({});
  if (!key) {
    if (errFunc_) errFunc_(key.error());
    return {};
  }
  return *key;
}

Result<std::string> CryptoSigner::Sign(Reader* /*rand*/, const std::string* digest,
                                       const signature::SignerOpts* opts) const {
  signature::SignOptions sign_opts;
  if (opts != nullptr) sign_opts.push_back(signature::WithCryptoSignerOpts(*opts));
  // The digest travels as an option and the message stream stays empty. A null digest becomes an
  // empty string, which the packing code leaves unset.
  sign_opts.push_back(signature::WithDigest(digest != nullptr ? *digest : std::string()));
  StringReader empty("");
  auto sig = client_.SignMessage(&empty, sign_opts);
  if (!sig && errFunc_) errFunc_(sig.error());
  return sig;
}

Result<PluginClient> LoadSignerVerifier(const Context& ctx, const std::string& key_ref,
                                        signature::Hash hash,
                                        const signature::RPCOptions& opts) {
  if (auto err = ctx.Err()) return Fail(*err);
  size_t sep = key_ref.find("://");
  if (sep == std::string::npos) {
    return Fail(Errorf("{}: expected format: [plugin name]://[key ref], got: {}",
                       ErrorInputKeyResourceID(), key_ref));
  }
  std::string name = key_ref.substr(0, sep);
  // The name picks a program from the search path; with a "/" it would be
  // a path of the caller's choosing instead.
  if (name.find('/') != std::string::npos) {
    return Fail(Errorf("{}: plugin name must not contain \"/\", got: {}",
                       ErrorInputKeyResourceID(), key_ref));
  }
  std::string executable = kPluginBinaryPrefix + name;
  // Looked up now so that a missing program is reported at load and not by the first operation.
  if (!LookPath(executable)) return Fail(NotFoundError(executable));

  common::InitOptions init;
  // This deadline is fixed at load and repeated in every request; the child's own lifetime follows
  // the context of each operation.
  init.ctxDeadline = WallDeadline(ctx);
  init.keyResourceID = key_ref.substr(sep + 3);
  init.hashFunc = static_cast<int>(hash);
  init.rpcOptions = PackRPCOptions(opts);
  return PluginClient(std::move(executable), std::move(init));
}

}  // namespace varnel::kms::cliplugin
