#include "signing/pkg/signature/dsse/envelope.h"

#include <array>
#include <span>
#include <utility>
#include <string_view>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"

namespace varnel::dsse {
namespace {

Result<std::string> StringMember(const JsonValue& obj, std::string_view name,
                                 std::span<const std::string_view> declared) {
  const JsonValue* v = obj.FindField(name, declared);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) {
    return Fail(Errorf("json: cannot unmarshal envelope member \"{}\" into a string", name));
  }
  return v->text();
}

}  // namespace

std::string PAE(std::string_view payload_type, std::string_view payload) {
  return fmt::format("DSSEv1 {} {} {} {}", payload_type.size(), payload_type, payload.size(),
                     payload);
}

Result<std::string> DecodeB64(std::string_view text) {
  // Envelopes from other producers use either alphabet, padded or not.
  Result<std::string> first = Base64Decode(text);
  if (first) return first;
  for (auto [alphabet, padding] :
       {std::pair{Base64Alphabet::kUrlSafe, Base64Padding::kPadded},
        std::pair{Base64Alphabet::kStandard, Base64Padding::kUnpadded},
        std::pair{Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded}}) {
    if (auto r = Base64Decode(text, alphabet, padding)) return r;
  }
  return first;
}

Result<std::string> Envelope::DecodeB64Payload() const { return DecodeB64(Payload); }

Result<Envelope> ParseEnvelope(std::string_view json) {
  auto doc = ParseJson(json);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error::New("json: cannot unmarshal envelope: not an object"));
  static constexpr std::array<std::string_view, 3> kEnvelope = {"payloadType", "payload",
                                                                "signatures"};
  static constexpr std::array<std::string_view, 2> kSignature = {"keyid", "sig"};
  Envelope env;
  auto type = StringMember(*doc, "payloadType", kEnvelope);
  if (!type) return Fail(type.error());
  env.PayloadType = std::move(*type);
  auto payload = StringMember(*doc, "payload", kEnvelope);
  if (!payload) return Fail(payload.error());
  env.Payload = std::move(*payload);
  const JsonValue* sigs = doc->FindField("signatures", kEnvelope);
  if (sigs != nullptr && !sigs->is_null()) {
    if (!sigs->is_array()) {
      return Fail(Error::New("json: cannot unmarshal envelope member \"signatures\" into a list"));
    }
    for (const auto& item : sigs->items()) {
      Signature s;
      if (!item.is_null()) {
        if (!item.is_object()) {
          return Fail(Error::New("json: cannot unmarshal envelope signature: not an object"));
        }
        auto keyid = StringMember(item, "keyid", kSignature);
        if (!keyid) return Fail(keyid.error());
        auto sig = StringMember(item, "sig", kSignature);
        if (!sig) return Fail(sig.error());
        s.KeyID = std::move(*keyid);
        s.Sig = std::move(*sig);
      }
      env.Signatures.push_back(std::move(s));
    }
  }
  return env;
}

std::string MarshalEnvelope(const Envelope& envelope) {
  JsonWriter w;
  w.BeginObject();
  w.Key("payloadType");
  w.String(envelope.PayloadType);
  w.Key("payload");
  w.String(envelope.Payload);
  w.Key("signatures");
  w.BeginArray();
  for (const auto& s : envelope.Signatures) {
    w.BeginObject();
    w.Key("keyid");
    w.String(s.KeyID);
    w.Key("sig");
    w.String(s.Sig);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace varnel::dsse
