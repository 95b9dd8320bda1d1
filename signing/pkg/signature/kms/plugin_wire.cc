#include "signing/pkg/signature/kms/plugin_wire.h"

#include <ctime>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"

namespace varnel::kms::cliplugin::common {
namespace {

void WriteRPCOptions(JsonWriter& w, const RPCOptions& o) {
  w.BeginObject();
  if (o.ctxDeadline) {
    w.Key("ctxDeadline");
    w.String(FormatTime(*o.ctxDeadline));
  }
  w.Key("keyVersion");
  w.String(o.keyVersion);
  w.Key("remoteVerification");
  w.Bool(o.remoteVerification);
  w.EndObject();
}

void WriteMessageOptions(JsonWriter& w, const MessageOptions& o) {
  w.BeginObject();
  w.Key("digest");
  if (o.digest) {
    w.String(Base64Encode(*o.digest));
  } else {
    w.Null();
  }
  if (o.hashFunc) {
    w.Key("hashFunc");
    w.Int(*o.hashFunc);
  }
  w.EndObject();
}

void WriteSignOrVerifyOptions(JsonWriter& w, const RPCOptions& rpc, const MessageOptions& msg) {
  w.BeginObject();
  w.Key("rpcOptions");
  WriteRPCOptions(w, rpc);
  w.Key("messageOptions");
  WriteMessageOptions(w, msg);
  w.EndObject();
}

void WriteEmptyObject(JsonWriter& w) {
  w.BeginObject();
  w.EndObject();
}

// Decoding helpers: a member absent or null is unset; anything else must
// have the declared type.
Error TypeError(std::string_view path, std::string_view want) {
  return Errorf("json: cannot unmarshal {} into a {}", path, want);
}

Result<const JsonValue*> Object(const JsonValue& parent, std::string_view name) {
  const JsonValue* v = parent.Find(name);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) return Fail(TypeError(name, "object"));
  return v;
}

Result<std::string> String(const JsonValue& parent, std::string_view name) {
  const JsonValue* v = parent.Find(name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return Fail(TypeError(name, "string"));
  return v->text();
}

Result<std::string> Bytes(const JsonValue& parent, std::string_view name) {
  auto text = String(parent, name);
  if (!text) return text;
  auto raw = Base64Decode(*text);
  if (!raw) return Fail(Errorf("json: member {}: {}", name, raw.error()));
  return raw;
}

}  // namespace

bool PluginResp::HasMethod(std::string_view m) const {
  if (m == kDefaultAlgorithmMethodName) return defaultAlgorithm.has_value();
  if (m == kSupportedAlgorithmsMethodName) return supportedAlgorithms.has_value();
  if (m == kCreateKeyMethodName) return createKey.has_value();
  if (m == kPublicKeyMethodName) return publicKey.has_value();
  if (m == kSignMessageMethodName) return signMessage.has_value();
  if (m == kVerifySignatureMethodName) return verifySignature.has_value();
  return false;
}

std::string FormatTime(Time t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += "Z";
  return out;
}

std::string MarshalPluginArgs(const PluginArgs& args) {
  JsonWriter w;
  w.BeginObject();
  const InitOptions& init = args.initOptions;
  w.Key("initOptions");
  w.BeginObject();
  if (init.ctxDeadline) {
    w.Key("ctxDeadline");
    w.String(FormatTime(*init.ctxDeadline));
  }
  w.Key("protocolVersion");
  w.String(init.protocolVersion);
  w.Key("keyResourceID");
  w.String(init.keyResourceID);
  w.Key("hashFunc");
  w.Int(init.hashFunc);
  w.Key("rpcOptions");
  WriteRPCOptions(w, init.rpcOptions);
  w.EndObject();

  const MethodArgs& m = args.methodArgs;
  w.Key("methodName");
  w.String(m.methodName);
  if (m.defaultAlgorithm) {
    w.Key("defaultAlgorithm");
    WriteEmptyObject(w);
  }
  if (m.supportedAlgorithms) {
    w.Key("supportedAlgorithms");
    WriteEmptyObject(w);
  }
  if (m.createKey) {
    w.Key("createKey");
    w.BeginObject();
    if (m.createKey->ctxDeadline) {
      w.Key("ctxDeadline");
      w.String(FormatTime(*m.createKey->ctxDeadline));
    }
    w.Key("algorithm");
    w.String(m.createKey->algorithm);
    w.EndObject();
  }
  if (m.publicKey) {
    w.Key("publicKey");
    w.BeginObject();
    w.Key("publicKeyOptions");
    w.BeginObject();
    w.Key("rpcOptions");
    WriteRPCOptions(w, m.publicKey->publicKeyOptions.rpcOptions);
    w.EndObject();
    w.EndObject();
  }
  if (m.signMessage) {
    w.Key("signMessage");
    w.BeginObject();
    w.Key("signOptions");
    WriteSignOrVerifyOptions(w, m.signMessage->signOptions.rpcOptions,
                             m.signMessage->signOptions.messageOptions);
    w.EndObject();
  }
  if (m.verifySignature) {
    w.Key("verifySignature");
    w.BeginObject();
    w.Key("signature");
    w.String(Base64Encode(m.verifySignature->signature));
    w.Key("verifyOptions");
    WriteSignOrVerifyOptions(w, m.verifySignature->verifyOptions.rpcOptions,
                             m.verifySignature->verifyOptions.messageOptions);
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

std::string MarshalPluginResp(const PluginResp& r) {
  JsonWriter w;
  w.BeginObject();
  if (!r.errorMessage.empty()) {
    w.Key("errorMessage");
    w.String(r.errorMessage);
  }
  if (r.defaultAlgorithm) {
    w.Key("defaultAlgorithm");
    w.BeginObject();
    w.Key("defaultAlgorithm");
    w.String(r.defaultAlgorithm->defaultAlgorithm);
    w.EndObject();
  }
  if (r.supportedAlgorithms) {
    w.Key("supportedAlgorithms");
    w.BeginObject();
    w.Key("supportedAlgorithms");
    w.BeginArray();
    for (const auto& a : r.supportedAlgorithms->supportedAlgorithms) w.String(a);
    w.EndArray();
    w.EndObject();
  }
  auto pem_member = [&](const char* name, const std::string& pem) {
    w.Key(name);
    w.BeginObject();
    w.Key("publicKeyPEM");
    w.String(Base64Encode(pem));
    w.EndObject();
  };
  if (r.createKey) pem_member("createKey", r.createKey->publicKeyPEM);
  if (r.publicKey) pem_member("publicKey", r.publicKey->publicKeyPEM);
  if (r.signMessage) {
    w.Key("signMessage");
    w.BeginObject();
    w.Key("signature");
    w.String(Base64Encode(r.signMessage->signature));
    w.EndObject();
  }
  if (r.verifySignature) {
    w.Key("verifySignature");
    WriteEmptyObject(w);
  }
  w.EndObject();
  return w.Take();
}

Result<PluginResp> UnmarshalPluginResp(std::string_view json) {
  auto doc = ParseJson(json);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(TypeError("response", "object"));
  PluginResp r;
  auto msg = String(*doc, "errorMessage");
  if (!msg) return Fail(msg.error());
  r.errorMessage = std::move(*msg);

  auto obj = Object(*doc, "defaultAlgorithm");
  if (!obj) return Fail(obj.error());
  if (*obj) {
    auto a = String(**obj, "defaultAlgorithm");
    if (!a) return Fail(a.error());
    r.defaultAlgorithm = DefaultAlgorithmResp{std::move(*a)};
  }

  obj = Object(*doc, "supportedAlgorithms");
  if (!obj) return Fail(obj.error());
  if (*obj) {
    SupportedAlgorithmsResp s;
    const JsonValue* list = (*obj)->Find("supportedAlgorithms");
    if (list != nullptr && !list->is_null()) {
      if (!list->is_array()) return Fail(TypeError("supportedAlgorithms", "list"));
      for (const auto& item : list->items()) {
        if (item.is_null()) {
          s.supportedAlgorithms.emplace_back();
          continue;
        }
        if (!item.is_string()) return Fail(TypeError("supportedAlgorithms item", "string"));
        s.supportedAlgorithms.push_back(item.text());
      }
    }
    r.supportedAlgorithms = std::move(s);
  }

  for (const char* name : {kCreateKeyMethodName, kPublicKeyMethodName}) {
    obj = Object(*doc, name);
    if (!obj) return Fail(obj.error());
    if (!*obj) continue;
    auto pem = Bytes(**obj, "publicKeyPEM");
    if (!pem) return Fail(pem.error());
    if (std::string_view(name) == kCreateKeyMethodName) {
      r.createKey = CreateKeyResp{std::move(*pem)};
    } else {
      r.publicKey = PublicKeyResp{std::move(*pem)};
    }
  }

  obj = Object(*doc, "signMessage");
  if (!obj) return Fail(obj.error());
  if (*obj) {
    auto sig = Bytes(**obj, "signature");
    if (!sig) return Fail(sig.error());
    r.signMessage = SignMessageResp{std::move(*sig)};
  }

  obj = Object(*doc, "verifySignature");
  if (!obj) return Fail(obj.error());
  if (*obj) r.verifySignature = VerifySignatureResp{};
  return r;
}

}  // namespace varnel::kms::cliplugin::common
