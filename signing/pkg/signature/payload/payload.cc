#include "signing/pkg/signature/payload/payload.h"

#include <string_view>

#include "internal/base/format.h"
#include "internal/json/json.h"
#include "internal/json/record.h"

namespace varnel::payload {
namespace {

// A JsonValue built by hand may hold a number text that is not JSON; such a
// value has no JSON form and must not reach the signed bytes.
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

// The records of the signed document, described here so that the header
// stays free of JSON. Members in this order; "optional" is null when absent
// and its values are written as a map decoder reads them back.
static const JsonRecord<Identity>& JsonRecordOf(const Identity*);
static const JsonRecord<Image>& JsonRecordOf(const Image*);
static const JsonRecord<Critical>& JsonRecordOf(const Critical*);
static const JsonRecord<SimpleContainerImage>& JsonRecordOf(const SimpleContainerImage*);

static const JsonRecord<Identity>& JsonRecordOf(const Identity*) {
  static const JsonRecord<Identity> r(JsonLookup::kFolded,
                                      JsonField("docker-reference", &Identity::DockerReference));
  return r;
}
static const JsonRecord<Image>& JsonRecordOf(const Image*) {
  static const JsonRecord<Image> r(
      JsonLookup::kFolded, JsonField("docker-manifest-digest", &Image::DockerManifestDigest));
  return r;
}
static const JsonRecord<Critical>& JsonRecordOf(const Critical*) {
  static const JsonRecord<Critical> r(JsonLookup::kFolded,
                                      JsonField("identity", &Critical::Identity),
                                      JsonField("image", &Critical::Image),
                                      JsonField("type", &Critical::Type));
  return r;
}
static const JsonRecord<SimpleContainerImage>& JsonRecordOf(const SimpleContainerImage*) {
  static const JsonRecord<SimpleContainerImage> r(
      JsonLookup::kFolded, JsonField("critical", &SimpleContainerImage::Critical),
      JsonField("optional", &SimpleContainerImage::Optional));
  return r;
}

Result<std::string> MarshalSimpleContainerImage(const SimpleContainerImage& doc) {
  if (doc.Optional) {
    for (const auto& [key, value] : *doc.Optional) {
      if (auto s = CheckJsonForm(value); !s) return Fail(s.error());
    }
  }
  // Escapes <, >, & and U+2028/9, writes bad UTF-8 as U+FFFD.
  return JsonRecordOf(&doc).Marshal(doc);
}

Result<SimpleContainerImage> UnmarshalSimpleContainerImage(std::string_view json) {
  return JsonRecordOf(static_cast<const SimpleContainerImage*>(nullptr)).Unmarshal(json);
}

}  // namespace varnel::payload
