/*
 * Defines the JSON form of each request and response record and converts between the two. Every
 * record type has a JsonRecordOf overload, chosen by pointer type, that returns a description
 * built once and listing its members; nested records are described by their own overloads.
 * Marshalling walks from PluginArgs or PluginResp down through these descriptions, and
 * unmarshalling a response does the reverse. HasMethod then tells whether a response carries the
 * member of a given method.
 */
#include "signing/pkg/signature/kms/plugin_wire.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#include "internal/base/format.h"
#include "internal/base/rfc3339.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"

namespace varnel::kms::cliplugin::common {
Result<Time> ParseTime(std::string_view text);
}  // namespace varnel::kms::cliplugin::common


namespace varnel::kms::cliplugin::common {

// The records, described here so that the header stays free of JSON; every
// one is declared before any is defined (argument-dependent lookup must see
// them all).
#define VARNEL_PLUGIN_RECORD(T) static const JsonRecord<T>& JsonRecordOf(const T*);
// A new record type needs a line here as well as its definition below.
VARNEL_PLUGIN_RECORD(RPCOptions)
VARNEL_PLUGIN_RECORD(InitOptions)
VARNEL_PLUGIN_RECORD(MessageOptions)
VARNEL_PLUGIN_RECORD(SignOptions)
VARNEL_PLUGIN_RECORD(VerifyOptions)
VARNEL_PLUGIN_RECORD(PublicKeyOptions)
VARNEL_PLUGIN_RECORD(DefaultAlgorithmArgs)
VARNEL_PLUGIN_RECORD(SupportedAlgorithmsArgs)
VARNEL_PLUGIN_RECORD(CreateKeyArgs)
VARNEL_PLUGIN_RECORD(PublicKeyArgs)
VARNEL_PLUGIN_RECORD(SignMessageArgs)
VARNEL_PLUGIN_RECORD(VerifySignatureArgs)
VARNEL_PLUGIN_RECORD(MethodArgs)
VARNEL_PLUGIN_RECORD(PluginArgs)
VARNEL_PLUGIN_RECORD(DefaultAlgorithmResp)
VARNEL_PLUGIN_RECORD(SupportedAlgorithmsResp)
VARNEL_PLUGIN_RECORD(CreateKeyResp)
VARNEL_PLUGIN_RECORD(PublicKeyResp)
VARNEL_PLUGIN_RECORD(SignMessageResp)
VARNEL_PLUGIN_RECORD(VerifySignatureResp)
VARNEL_PLUGIN_RECORD(PluginResp)
#undef VARNEL_PLUGIN_RECORD

constexpr JsonLookup kFolded = JsonLookup::kFolded;
// Used for members whose absence carries meaning, such as an unset deadline or the methods that
// were not called.
constexpr JsonWrite kOmit = JsonWrite::kOmitEmpty;

// Records without members ("{}"), and the two public-key answers.
template <typename T>
const JsonRecord<T>& EmptyRecord() {
  // One static per T, so each record type gets its own description even though all of them are
  // written as "{}".
  static const JsonRecord<T> r(kFolded);
  return r;
}
template <typename T>
const JsonRecord<T>& PemRecord() {
  // The PEM text is carried as base64 and not as a plain JSON string: the bytes "abc" would be
  // written "YWJj". Both key answers share this form, so a change here alters both.
  static const JsonRecord<T> r(kFolded, JsonBase64Field("publicKeyPEM", &T::publicKeyPEM));
  return r;
}

static const JsonRecord<RPCOptions>& JsonRecordOf(const RPCOptions*) {
  using R = RPCOptions;
  // Only the deadline disappears when unset. The other two are always written, so default options
  // give a key version of "" and a remoteVerification of false.
  static const JsonRecord<R> r(kFolded, JsonField("ctxDeadline", &R::ctxDeadline, kOmit),
                               JsonField("keyVersion", &R::keyVersion),
                               JsonField("remoteVerification", &R::remoteVerification));
  return r;
}
static const JsonRecord<InitOptions>& JsonRecordOf(const InitOptions*) {
  using R = InitOptions;
  // Sent with every request. It can hold two deadlines: its own, from the context given at load,
  // and one inside rpcOptions, from the options given at load. Here hashFunc is always written,
  // because a client always has a hash.
  static const JsonRecord<R> r(kFolded, JsonField("ctxDeadline", &R::ctxDeadline, kOmit),
                               JsonField("protocolVersion", &R::protocolVersion),
                               JsonField("keyResourceID", &R::keyResourceID),
                               JsonField("hashFunc", &R::hashFunc),
                               JsonField("rpcOptions", &R::rpcOptions));
  return r;
}
static const JsonRecord<MessageOptions>& JsonRecordOf(const MessageOptions*) {
  using R = MessageOptions;
  // A missing hashFunc tells the plug-in that the call named no hash. The digest is raw bytes,
  // which JSON strings cannot hold, hence base64.
  static const JsonRecord<R> r(kFolded, JsonBase64Field("digest", &R::digest),
                               JsonField("hashFunc", &R::hashFunc, kOmit));
  return r;
}
// Signing and verifying take the same two groups of options, so one description serves both; T
// must have members of these names.
template <typename T>
const JsonRecord<T>& OptionsRecord() {
  static const JsonRecord<T> r(kFolded, JsonField("rpcOptions", &T::rpcOptions),
                               JsonField("messageOptions", &T::messageOptions));
  return r;
}
static const JsonRecord<SignOptions>& JsonRecordOf(const SignOptions*) {
  return OptionsRecord<SignOptions>();
}
static const JsonRecord<VerifyOptions>& JsonRecordOf(const VerifyOptions*) {
  return OptionsRecord<VerifyOptions>();
}
static const JsonRecord<PublicKeyOptions>& JsonRecordOf(const PublicKeyOptions*) {
  using R = PublicKeyOptions;
  // There is no messageOptions member, since fetching a key involves no message or digest.
  static const JsonRecord<R> r(kFolded, JsonField("rpcOptions", &R::rpcOptions));
  return r;
}
static const JsonRecord<DefaultAlgorithmArgs>& JsonRecordOf(const DefaultAlgorithmArgs*) {
  return EmptyRecord<DefaultAlgorithmArgs>();
}
static const JsonRecord<SupportedAlgorithmsArgs>& JsonRecordOf(const SupportedAlgorithmsArgs*) {
  return EmptyRecord<SupportedAlgorithmsArgs>();
}
static const JsonRecord<CreateKeyArgs>& JsonRecordOf(const CreateKeyArgs*) {
  using R = CreateKeyArgs;
  // This deadline comes from the context passed to CreateKey and is separate from the one in
  // InitOptions.
  static const JsonRecord<R> r(kFolded, JsonField("ctxDeadline", &R::ctxDeadline, kOmit),
                               JsonField("algorithm", &R::algorithm));
  return r;
}
static const JsonRecord<PublicKeyArgs>& JsonRecordOf(const PublicKeyArgs*) {
  using R = PublicKeyArgs;
  // The options sit one level further down: {"publicKeyOptions":{"rpcOptions":{...}}}.
  static const JsonRecord<R> r(kFolded, JsonField("publicKeyOptions", &R::publicKeyOptions));
  return r;
}
static const JsonRecord<SignMessageArgs>& JsonRecordOf(const SignMessageArgs*) {
  using R = SignMessageArgs;
  static const JsonRecord<R> r(kFolded, JsonField("signOptions", &R::signOptions));
  return r;
}
static const JsonRecord<VerifySignatureArgs>& JsonRecordOf(const VerifySignatureArgs*) {
  using R = VerifySignatureArgs;
  // Base64 again because a signature is arbitrary bytes; SignMessageResp returns it in the same
  // form.
  static const JsonRecord<R> r(kFolded, JsonBase64Field("signature", &R::signature),
                               JsonField("verifyOptions", &R::verifyOptions));
  return r;
}
// A request's method arguments and a response share the method members,
// each present only for the method called; `first` leads them.
template <typename T, typename F>
const JsonRecord<T>& MethodRecord(JsonField<T, F> first) {
  // The static is built on the first call for each T, and `first` is used only then; later calls
  // build the argument and drop it. This works because each T is always passed the same leading
  // member. A new method needs a member here, in both T types, and a branch in HasMethod.
  static const JsonRecord<T> r(
      kFolded, std::move(first),
      JsonField(kDefaultAlgorithmMethodName, &T::defaultAlgorithm, kOmit),
      JsonField(kSupportedAlgorithmsMethodName, &T::supportedAlgorithms, kOmit),
      JsonField(kCreateKeyMethodName, &T::createKey, kOmit),
      JsonField(kPublicKeyMethodName, &T::publicKey, kOmit),
      JsonField(kSignMessageMethodName, &T::signMessage, kOmit),
      JsonField(kVerifySignatureMethodName, &T::verifySignature, kOmit));
  return r;
}
static const JsonRecord<MethodArgs>& JsonRecordOf(const MethodArgs*) {
  // The name is written without kOmit, so a request always says which method it calls, next to
  // that method's argument member.
  return MethodRecord(JsonField("methodName", &MethodArgs::methodName));
}
// Since the members of MethodArgs land on the top level, a method name must not equal
// "initOptions". The request has the shape {"initOptions":{...},"methodName":"...", then the
// method's own member}.
static const JsonRecord<PluginArgs>& JsonRecordOf(const PluginArgs*) {
  using R = PluginArgs;
  // The method's arguments stand beside "initOptions", not inside a member.
  static const JsonRecord<R> r(kFolded, JsonField("initOptions", &R::initOptions),
                               JsonEmbedded(&R::methodArgs));
  return r;
}
static const JsonRecord<DefaultAlgorithmResp>& JsonRecordOf(const DefaultAlgorithmResp*) {
  using R = DefaultAlgorithmResp;
  // The answer is an object inside the method's member, which is why the client dereferences the
  // method member first and then reads the field.
  static const JsonRecord<R> r(kFolded, JsonField("defaultAlgorithm", &R::defaultAlgorithm));
  return r;
}
static const JsonRecord<SupportedAlgorithmsResp>& JsonRecordOf(const SupportedAlgorithmsResp*) {
  using R = SupportedAlgorithmsResp;
  static const JsonRecord<R> r(kFolded, JsonField("supportedAlgorithms", &R::supportedAlgorithms));
  return r;
}
static const JsonRecord<CreateKeyResp>& JsonRecordOf(const CreateKeyResp*) {
  return PemRecord<CreateKeyResp>();
}
static const JsonRecord<PublicKeyResp>& JsonRecordOf(const PublicKeyResp*) {
  return PemRecord<PublicKeyResp>();
}
static const JsonRecord<SignMessageResp>& JsonRecordOf(const SignMessageResp*) {
  using R = SignMessageResp;
  static const JsonRecord<R> r(kFolded, JsonBase64Field("signature", &R::signature));
  return r;
}
// Nothing is carried here: a plug-in accepts a signature by sending this member at all, and
// refuses it through "errorMessage".
static const JsonRecord<VerifySignatureResp>& JsonRecordOf(const VerifySignatureResp*) {
  return EmptyRecord<VerifySignatureResp>();
}
static const JsonRecord<PluginResp>& JsonRecordOf(const PluginResp*) {
  // A successful answer is written without "errorMessage"; an empty text and no error are the same
  // thing to the client.
  return MethodRecord(JsonField("errorMessage", &PluginResp::errorMessage, kOmit));
}

Result<Time> ParseTime(std::string_view text) { return ParseRfc3339Time(text); }

// Presence is what counts, not content: a member holding "{}" gives true. An unknown name gives
// false, so invokePlugin treats the answer as malformed.
bool PluginResp::HasMethod(std::string_view m) const {
  if (m == kDefaultAlgorithmMethodName) return defaultAlgorithm.has_value();
  if (m == kSupportedAlgorithmsMethodName) return supportedAlgorithms.has_value();
  if (m == kCreateKeyMethodName) return createKey.has_value();
  if (m == kPublicKeyMethodName) return publicKey.has_value();
  if (m == kSignMessageMethodName) return signMessage.has_value();
  if (m == kVerifySignatureMethodName) return verifySignature.has_value();
  return false;
}

// ParseTime and this function both use RFC 3339 text and must change together.
std::string FormatTime(Time t) { return FormatRfc3339Nano(t); }

// The address serves only to pick the overload for PluginArgs; the value itself is passed to
// Marshal.
std::string MarshalPluginArgs(const PluginArgs& args) { return JsonRecordOf(&args).Marshal(args); }

std::string MarshalPluginResp(const PluginResp& r) { return JsonRecordOf(&r).Marshal(r); }

Result<PluginResp> UnmarshalPluginResp(std::string_view json) {
  // The null pointer is never followed: it carries only the type that selects the overload, as
  // there is no object yet. A parse failure comes back as the error that invokePlugin wraps in
  // ErrorResponseParse.
  return JsonRecordOf(static_cast<const PluginResp*>(nullptr)).Unmarshal(json);
}

}  // namespace varnel::kms::cliplugin::common
