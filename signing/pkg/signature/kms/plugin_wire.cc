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

namespace varnel {
// Times as the plug-ins write and read them.
template <>
struct JsonCodec<kms::cliplugin::common::Time> {
  using Time = kms::cliplugin::common::Time;
  static bool IsSet(const Time&) { return true; }
  static void Write(JsonWriter& w, const Time& t) {
    w.String(kms::cliplugin::common::FormatTime(t));
  }
  static Status Read(const JsonValue& j, Time& out, std::string_view member) {
    if (j.is_null()) return {};
    if (!j.is_string()) return Fail(json_record::TypeError(member, j, "time"));
    auto t = kms::cliplugin::common::ParseTime(j.text());
    if (!t) return Fail(json_record::TypeError(member, j, "time"));
    out = *t;
    return {};
  }
};
}  // namespace varnel

namespace varnel::kms::cliplugin::common {

// The records, described here so that the header stays free of JSON; every
// one is declared before any is defined (argument-dependent lookup must see
// them all).
#define VARNEL_PLUGIN_RECORD(T) static const JsonRecord<T>& JsonRecordOf(const T*);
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
constexpr JsonWrite kOmit = JsonWrite::kOmitEmpty;

// Records without members ("{}"), and the two public-key answers.
template <typename T>
const JsonRecord<T>& EmptyRecord() {
  static const JsonRecord<T> r(kFolded);
  return r;
}
template <typename T>
const JsonRecord<T>& PemRecord() {
  static const JsonRecord<T> r(kFolded, JsonBase64Field("publicKeyPEM", &T::publicKeyPEM));
  return r;
}

static const JsonRecord<RPCOptions>& JsonRecordOf(const RPCOptions*) {
  using R = RPCOptions;
  static const JsonRecord<R> r(kFolded, JsonField("ctxDeadline", &R::ctxDeadline, kOmit),
                               JsonField("keyVersion", &R::keyVersion),
                               JsonField("remoteVerification", &R::remoteVerification));
  return r;
}
static const JsonRecord<InitOptions>& JsonRecordOf(const InitOptions*) {
  using R = InitOptions;
  static const JsonRecord<R> r(kFolded, JsonField("ctxDeadline", &R::ctxDeadline, kOmit),
                               JsonField("protocolVersion", &R::protocolVersion),
                               JsonField("keyResourceID", &R::keyResourceID),
                               JsonField("hashFunc", &R::hashFunc),
                               JsonField("rpcOptions", &R::rpcOptions));
  return r;
}
static const JsonRecord<MessageOptions>& JsonRecordOf(const MessageOptions*) {
  using R = MessageOptions;
  static const JsonRecord<R> r(kFolded, JsonBase64Field("digest", &R::digest),
                               JsonField("hashFunc", &R::hashFunc, kOmit));
  return r;
}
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
  static const JsonRecord<R> r(kFolded, JsonField("ctxDeadline", &R::ctxDeadline, kOmit),
                               JsonField("algorithm", &R::algorithm));
  return r;
}
static const JsonRecord<PublicKeyArgs>& JsonRecordOf(const PublicKeyArgs*) {
  using R = PublicKeyArgs;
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
  static const JsonRecord<R> r(kFolded, JsonBase64Field("signature", &R::signature),
                               JsonField("verifyOptions", &R::verifyOptions));
  return r;
}
// A request's method arguments and a response share the method members,
// each present only for the method called; `first` leads them.
template <typename T, typename F>
const JsonRecord<T>& MethodRecord(JsonField<T, F> first) {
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
  return MethodRecord(JsonField("methodName", &MethodArgs::methodName));
}
static const JsonRecord<PluginArgs>& JsonRecordOf(const PluginArgs*) {
  using R = PluginArgs;
  // The method's arguments stand beside "initOptions", not inside a member.
  static const JsonRecord<R> r(kFolded, JsonField("initOptions", &R::initOptions),
                               JsonEmbedded(&R::methodArgs));
  return r;
}
static const JsonRecord<DefaultAlgorithmResp>& JsonRecordOf(const DefaultAlgorithmResp*) {
  using R = DefaultAlgorithmResp;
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
static const JsonRecord<VerifySignatureResp>& JsonRecordOf(const VerifySignatureResp*) {
  return EmptyRecord<VerifySignatureResp>();
}
static const JsonRecord<PluginResp>& JsonRecordOf(const PluginResp*) {
  return MethodRecord(JsonField("errorMessage", &PluginResp::errorMessage, kOmit));
}

// RFC 3339 as FormatTime writes it, with any number of fraction digits up to
// nine and a "Z" or numeric zone.
Result<Time> ParseTime(std::string_view text) {
  int y, mo, d, h, mi, sec, used = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) !=
          6 ||
      used != 19) {
    return Fail(Errorf("invalid time {}", Quote(text)));
  }
  std::string_view rest = text.substr(19);
  int64_t nanos = 0;
  if (!rest.empty() && rest[0] == '.') {
    size_t n = 1;
    int64_t scale = 100'000'000;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && n <= 9) {
      nanos += (rest[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    if (n == 1) return Fail(Errorf("invalid time {}", Quote(text)));
    rest.remove_prefix(n);
  }
  int64_t offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &oh, &om) != 2) {
      return Fail(Errorf("invalid time {}", Quote(text)));
    }
    offset = (rest[0] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return Fail(Errorf("invalid time {}", Quote(text)));
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  const int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(secs) +
                                                         std::chrono::nanoseconds(nanos)));
}

bool PluginResp::HasMethod(std::string_view m) const {
  if (m == kDefaultAlgorithmMethodName) return defaultAlgorithm.has_value();
  if (m == kSupportedAlgorithmsMethodName) return supportedAlgorithms.has_value();
  if (m == kCreateKeyMethodName) return createKey.has_value();
  if (m == kPublicKeyMethodName) return publicKey.has_value();
  if (m == kSignMessageMethodName) return signMessage.has_value();
  if (m == kVerifySignatureMethodName) return verifySignature.has_value();
  return false;
}

std::string FormatTime(Time t) { return FormatRfc3339Nano(t); }

std::string MarshalPluginArgs(const PluginArgs& args) { return JsonRecordOf(&args).Marshal(args); }

std::string MarshalPluginResp(const PluginResp& r) { return JsonRecordOf(&r).Marshal(r); }

Result<PluginResp> UnmarshalPluginResp(std::string_view json) {
  return JsonRecordOf(static_cast<const PluginResp*>(nullptr)).Unmarshal(json);
}

}  // namespace varnel::kms::cliplugin::common
