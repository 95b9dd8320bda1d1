// The records of the KMS plug-in protocol, version "v1", and their JSON.
// Outside programs implement the other end, so the bytes are fixed:
// members in the order given here; byte fields in standard base64 with "="
// fill; times as RFC 3339 text in UTC with fractional seconds down to
// nanoseconds when present; members marked optional are left out when unset,
// all others are always written.
//
// The request travels as the program's second argument, the message (when
// there is one) on its standard input; the response is the program's whole
// standard output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::kms::cliplugin::common {

using Time = std::chrono::system_clock::time_point;

inline constexpr const char* kProtocolVersion = "v1";

inline constexpr const char* kDefaultAlgorithmMethodName = "defaultAlgorithm";
inline constexpr const char* kSupportedAlgorithmsMethodName = "supportedAlgorithms";
inline constexpr const char* kCreateKeyMethodName = "createKey";
inline constexpr const char* kPublicKeyMethodName = "publicKey";
inline constexpr const char* kSignMessageMethodName = "signMessage";
inline constexpr const char* kVerifySignatureMethodName = "verifySignature";

struct RPCOptions {
  std::optional<Time> ctxDeadline;
  std::string keyVersion;
  bool remoteVerification = false;
};

struct InitOptions {
  std::optional<Time> ctxDeadline;
  std::string protocolVersion = kProtocolVersion;
  std::string keyResourceID;
  int hashFunc = 0;
  common::RPCOptions rpcOptions;
};

struct MessageOptions {
  // Written as null when no digest was given.
  std::optional<std::string> digest;
  std::optional<int> hashFunc;
};

struct SignOptions {
  common::RPCOptions rpcOptions;
  common::MessageOptions messageOptions;
};

struct VerifyOptions {
  common::RPCOptions rpcOptions;
  common::MessageOptions messageOptions;
};

struct PublicKeyOptions {
  common::RPCOptions rpcOptions;
};

struct DefaultAlgorithmArgs {};
struct SupportedAlgorithmsArgs {};
struct CreateKeyArgs {
  std::optional<Time> ctxDeadline;
  std::string algorithm;
};
struct PublicKeyArgs {
  common::PublicKeyOptions publicKeyOptions;
};
struct SignMessageArgs {
  common::SignOptions signOptions;
};
struct VerifySignatureArgs {
  std::string signature;
  common::VerifyOptions verifyOptions;
};

// Exactly one of the method members is set, the one `methodName` names.
struct MethodArgs {
  std::string methodName;
  std::optional<DefaultAlgorithmArgs> defaultAlgorithm;
  std::optional<SupportedAlgorithmsArgs> supportedAlgorithms;
  std::optional<CreateKeyArgs> createKey;
  std::optional<PublicKeyArgs> publicKey;
  std::optional<SignMessageArgs> signMessage;
  std::optional<VerifySignatureArgs> verifySignature;
};

// The request: the init options, then the method's members at the same level.
struct PluginArgs {
  common::InitOptions initOptions;
  common::MethodArgs methodArgs;
};

struct DefaultAlgorithmResp {
  std::string defaultAlgorithm;
};
struct SupportedAlgorithmsResp {
  std::vector<std::string> supportedAlgorithms;
};
struct CreateKeyResp {
  std::string publicKeyPEM;
};
struct PublicKeyResp {
  std::string publicKeyPEM;
};
struct SignMessageResp {
  std::string signature;
};
struct VerifySignatureResp {};

// The response: an error message, or the member of the method called.
struct PluginResp {
  std::string errorMessage;
  std::optional<DefaultAlgorithmResp> defaultAlgorithm;
  std::optional<SupportedAlgorithmsResp> supportedAlgorithms;
  std::optional<CreateKeyResp> createKey;
  std::optional<PublicKeyResp> publicKey;
  std::optional<SignMessageResp> signMessage;
  std::optional<VerifySignatureResp> verifySignature;

  // Whether the member of `method_name` is present.
  bool HasMethod(std::string_view method_name) const;
};

// RFC 3339 in UTC, fractional seconds without trailing zeros
// ("2026-12-17T19:14:21.5Z").
std::string FormatTime(Time t);

// The request's JSON ("<", ">", "&" escaped).
std::string MarshalPluginArgs(const PluginArgs& args);
// The response's JSON, as a plug-in writes it (for plug-ins and tests).
std::string MarshalPluginResp(const PluginResp& resp);

// Reads a response. Member names match exactly or else without regard to
// case, undeclared members are ignored, null leaves a member unset; a member
// of the wrong type or a byte field that is not base64 is an error.
Result<PluginResp> UnmarshalPluginResp(std::string_view json);

}  // namespace varnel::kms::cliplugin::common
