#include "signing/pkg/signature/payload/payload.h"

#include <string_view>

#include "internal/base/format.h"

namespace varnel::payload {
namespace {

// A JsonValue built by hand may hold a number text that is not JSON; such a
// value has no JSON form and must not reach the signed bytes.
bool IsJsonNumber(std::string_view t) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digit(i)) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == t.size();
}

Status CheckJsonForm(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNumber:
      if (!IsJsonNumber(v.text())) {
        return Fail(Errorf("json: invalid number literal {}", Quote(v.text())));
      }
      return {};
    case JsonValue::Kind::kArray:
      for (const auto& item : v.items()) {
        if (auto s = CheckJsonForm(item); !s) return s;
      }
      return {};
    case JsonValue::Kind::kObject:
      for (const auto& [name, member] : v.members()) {
        if (auto s = CheckJsonForm(member); !s) return s;
      }
      return {};
    default:
      return {};
  }
}

}  // namespace

std::string ImageDigest::RepositoryName() const {
  if (registry.empty()) return repository;
  return registry + "/" + repository;
}

payload::SimpleContainerImage Varnel::SimpleContainerImage() const {
  payload::SimpleContainerImage doc;
  doc.Critical.Identity.DockerReference =
      ClaimedIdentity.empty() ? ImageDigest.RepositoryName() : ClaimedIdentity;
  doc.Critical.Image.DockerManifestDigest = ImageDigest.digest;
  doc.Critical.Type = kVarnelSignatureType;
  doc.Optional = Annotations;
  return doc;
}

Result<std::string> Varnel::MarshalJSON() const {
  return MarshalSimpleContainerImage(SimpleContainerImage());
}

Result<std::string> MarshalSimpleContainerImage(const SimpleContainerImage& doc) {
  JsonWriter w;  // escapes <, >, & and U+2028/9, writes bad UTF-8 as U+FFFD
  w.BeginObject();
  w.Key("critical");
  w.BeginObject();
  w.Key("identity");
  w.BeginObject();
  w.Key("docker-reference");
  w.String(doc.Critical.Identity.DockerReference);
  w.EndObject();
  w.Key("image");
  w.BeginObject();
  w.Key("docker-manifest-digest");
  w.String(doc.Critical.Image.DockerManifestDigest);
  w.EndObject();
  w.Key("type");
  w.String(doc.Critical.Type);
  w.EndObject();
  w.Key("optional");
  if (!doc.Optional) {
    w.Null();
  } else {
    w.BeginObject();
    // std::map orders keys byte by byte; nested objects are sorted too.
    for (const auto& [key, value] : *doc.Optional) {
      if (auto s = CheckJsonForm(value); !s) return Fail(s.error());
      w.Key(key);
      w.Value(value, /*sort_keys=*/true);
    }
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

}  // namespace varnel::payload
