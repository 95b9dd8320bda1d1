/*
 * Maps the image model's JSON documents to structs and back. Each Describe returns a table, built
 * once on first use, that ties member names to fields; the Parse functions run Unmarshal on such a
 * table and put the document's kind before the error. Digests at every level pass through the Hash
 * codec, so a malformed one fails the whole document. The rest sorts media types and converts
 * platforms to and from their text form.
 */
#include "internal/ociimage/manifest.h"

#include <string>
#include <vector>

#include "internal/base/strings.h"

namespace varnel {

// Null leaves `out` as it was and an empty text clears it, both without error. A parsed document
// can therefore hold an empty Hash, and code that needs a digest must check `hex` first.
Status JsonCodec<ociimage::Hash>::Read(const JsonValue& j, ociimage::Hash& out,
                                       std::string_view member) {
  if (j.is_null()) return {};
  if (!j.is_string()) return Fail(json_record::TypeError(member, j, "digest text"));
  if (j.text().empty()) {
    out = {};
    return {};
  }
  auto h = ociimage::ParseDigest(j.text());
  // The {:?} format quotes the name, as in: json: member "digest": followed by ParseDigest's
  // error.
  if (!h) return Fail(Errorf("json: member {:?}: {}", std::string(member), h.error()));
  out = std::move(*h);
  return {};
}

}  // namespace varnel

namespace varnel::ociimage {

// The match is exact: another letter case or an added parameter such as "; charset=utf-8" gives
// false. An empty type is neither image nor index.
bool IsImageMediaType(std::string_view m) {
  return m == kOCIManifestSchema1 || m == kDockerManifestSchema2;
}
bool IsIndexMediaType(std::string_view m) {
  return m == kOCIImageIndex || m == kDockerManifestList;
}
// The plain tar type kOCIUncompressedLayer is absent on purpose of the test: its bytes are stored
// without gzip. The two types spelled out here are the gzip layers marked as not for distribution.
bool IsGzipMediaType(std::string_view m) {
  return m == kOCILayer || m == kDockerLayer ||
         m == "application/vnd.oci.image.layer.nondistributable.v1.tar+gzip" ||
         m == "application/vnd.docker.image.rootfs.foreign.diff.tar.gzip";
}

// The order of the fields is the order they are written in, here and in the tables below, so
// moving one changes the bytes and digest of newly written documents. "architecture" and "os" lack
// kOmitEmpty and are written even when empty.
const JsonRecord<Platform>& Platform::Describe() {
  static const JsonRecord<Platform> record(
      JsonLookup::kFolded, JsonField("architecture", &Platform::Architecture),
      JsonField("os", &Platform::OS),
      JsonField("os.version", &Platform::OSVersion, JsonWrite::kOmitEmpty),
      JsonField("os.features", &Platform::OSFeatures, JsonWrite::kOmitEmpty),
      JsonField("variant", &Platform::Variant, JsonWrite::kOmitEmpty),
      JsonField("features", &Platform::Features, JsonWrite::kOmitEmpty));
  return record;
}

// OSFeatures and Features are not part of the text, so platforms that differ only there give the
// same string.
std::string Platform::String() const {
  std::string out = OS;
  if (!Architecture.empty()) out += "/" + Architecture;
  if (!Variant.empty()) out += "/" + Variant;
  if (!OSVersion.empty()) out += ":" + OSVersion;
  return out;
}

Result<Platform> ParsePlatform(std::string_view text) {
  Platform p;
  // "windows/amd64:10.0.17763" splits into "windows/amd64" and "10.0.17763". The parts are views
  // into `text`, so each is copied into the result. Using parts[0] relies on Split returning at
  // least one part.
  std::vector<std::string_view> parts = Split(TrimAscii(text), ":");
  if (parts.size() == 2) p.OSVersion = std::string(parts[1]);
  std::vector<std::string_view> names = Split(parts[0], "/");
  // Two slashes give three names, as in "linux/arm/v7"; a fourth name is one slash too many. The
  // names themselves are not compared with known systems.
  if (names.size() > 3) return Fail(Errorf("too many slashes in platform spec: {}", text));
  p.OS = std::string(names[0]);
  if (names.size() > 1) p.Architecture = std::string(names[1]);
  if (names.size() > 2) p.Variant = std::string(names[2]);
  return p;
}

const JsonRecord<Descriptor>& Descriptor::Describe() {
  static const JsonRecord<Descriptor> record(
      JsonLookup::kFolded, JsonField("mediaType", &Descriptor::MediaType),
      JsonField("size", &Descriptor::Size), JsonField("digest", &Descriptor::Digest),
      JsonField("urls", &Descriptor::URLs, JsonWrite::kOmitEmpty),
      JsonField("annotations", &Descriptor::Annotations, JsonWrite::kOmitEmpty),
      JsonField("platform", &Descriptor::Platform, JsonWrite::kOmitEmpty),
      JsonField("artifactType", &Descriptor::ArtifactType, JsonWrite::kOmitEmpty));
  return record;
}

// "config" and "layers" are written even when empty, while an unset "subject" is left out.
const JsonRecord<Manifest>& Manifest::Describe() {
  static const JsonRecord<Manifest> record(
      JsonLookup::kFolded, JsonField("schemaVersion", &Manifest::SchemaVersion),
      JsonField("mediaType", &Manifest::MediaType, JsonWrite::kOmitEmpty),
      JsonField("artifactType", &Manifest::ArtifactType, JsonWrite::kOmitEmpty),
      JsonField("config", &Manifest::Config), JsonField("layers", &Manifest::Layers),
      JsonField("subject", &Manifest::Subject, JsonWrite::kOmitEmpty),
      JsonField("annotations", &Manifest::Annotations, JsonWrite::kOmitEmpty));
  return record;
}

const JsonRecord<IndexManifest>& IndexManifest::Describe() {
  static const JsonRecord<IndexManifest> record(
      JsonLookup::kFolded, JsonField("schemaVersion", &IndexManifest::SchemaVersion),
      JsonField("mediaType", &IndexManifest::MediaType, JsonWrite::kOmitEmpty),
      JsonField("artifactType", &IndexManifest::ArtifactType, JsonWrite::kOmitEmpty),
      JsonField("manifests", &IndexManifest::Manifests),
      JsonField("subject", &IndexManifest::Subject, JsonWrite::kOmitEmpty),
      JsonField("annotations", &IndexManifest::Annotations, JsonWrite::kOmitEmpty));
  return record;
}

// A false "empty_layer" is not written, and a missing one reads as false, the field's default.
// Entries where it is true made no layer, so history can be longer than "diff_ids".
const JsonRecord<History>& History::Describe() {
  static const JsonRecord<History> record(
      JsonLookup::kFolded, JsonField("created", &History::Created, JsonWrite::kOmitEmpty),
      JsonField("created_by", &History::CreatedBy, JsonWrite::kOmitEmpty),
      JsonField("author", &History::Author, JsonWrite::kOmitEmpty),
      JsonField("comment", &History::Comment, JsonWrite::kOmitEmpty),
      JsonField("empty_layer", &History::EmptyLayer, JsonWrite::kOmitEmpty));
  return record;
}

// These digests are of the uncompressed layer tars, in layer order, unlike the digests in the
// manifest's "layers", which cover the stored bytes.
const JsonRecord<RootFS>& RootFS::Describe() {
  static const JsonRecord<RootFS> record(JsonLookup::kFolded, JsonField("type", &RootFS::Type),
                                         JsonField("diff_ids", &RootFS::DiffIDs));
  return record;
}

// Members not listed here are lost on reading, so writing a parsed configuration again can change
// its digest.
const JsonRecord<ConfigFile>& ConfigFile::Describe() {
  static const JsonRecord<ConfigFile> record(
      JsonLookup::kFolded, JsonField("architecture", &ConfigFile::Architecture),
      JsonField("author", &ConfigFile::Author, JsonWrite::kOmitEmpty),
      JsonField("created", &ConfigFile::Created, JsonWrite::kOmitEmpty),
      JsonField("history", &ConfigFile::History, JsonWrite::kOmitEmpty),
      JsonField("os", &ConfigFile::OS), JsonField("rootfs", &ConfigFile::RootFS),
      JsonField("config", &ConfigFile::Config, JsonWrite::kOmitEmpty),
      JsonField("os.version", &ConfigFile::OSVersion, JsonWrite::kOmitEmpty),
      JsonField("variant", &ConfigFile::Variant, JsonWrite::kOmitEmpty),
      JsonField("os.features", &ConfigFile::OSFeatures, JsonWrite::kOmitEmpty));
  return record;
}

// Checks only that the JSON fits the record: schemaVersion and mediaType are not compared with
// anything, and kMaxManifestSize is left to the caller.
Result<Manifest> ParseManifest(std::string_view json) {
  auto m = Manifest::Describe().Unmarshal(json);
  if (!m) return Fail(Errorf("parsing manifest: {}", m.error()));
  return m;
}

Result<IndexManifest> ParseIndexManifest(std::string_view json) {
  auto m = IndexManifest::Describe().Unmarshal(json);
  if (!m) return Fail(Errorf("parsing index manifest: {}", m.error()));
  return m;
}

Result<ConfigFile> ParseConfigFile(std::string_view json) {
  auto c = ConfigFile::Describe().Unmarshal(json);
  if (!c) return Fail(Errorf("parsing config file: {}", c.error()));
  return c;
}

}  // namespace varnel::ociimage
