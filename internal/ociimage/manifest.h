// The JSON documents of the image model: descriptors, platforms, image
// manifests, index manifests and image configurations. Each is one record
// declaration: written with its members in a fixed order, read with the
// usual case-folded member lookup, unknown members ignored. Digests inside
// them are checked when read (ParseDigest), so none names a path outside the
// content store.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/ociimage/digest.h"

namespace varnel {

// Digests are "algorithm:hex" texts in JSON; an empty Hash is not written by
// kOmitEmpty members and reading refuses any text ParseDigest refuses.
template <>
struct JsonCodec<ociimage::Hash> {
  static bool IsSet(const ociimage::Hash& h) { return !h.hex.empty(); }
  static void Write(JsonWriter& w, const ociimage::Hash& h) {
    w.String(h.hex.empty() ? std::string() : h.String());
  }
  static Status Read(const JsonValue& j, ociimage::Hash& out, std::string_view member);
};

}  // namespace varnel

namespace varnel::ociimage {

// Media types of the image model.
inline constexpr char kOCIManifestSchema1[] = "application/vnd.oci.image.manifest.v1+json";
inline constexpr char kOCIImageIndex[] = "application/vnd.oci.image.index.v1+json";
inline constexpr char kOCIConfigJSON[] = "application/vnd.oci.image.config.v1+json";
inline constexpr char kOCILayer[] = "application/vnd.oci.image.layer.v1.tar+gzip";
inline constexpr char kOCIUncompressedLayer[] = "application/vnd.oci.image.layer.v1.tar";
inline constexpr char kDockerManifestSchema2[] =
    "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr char kDockerManifestList[] =
    "application/vnd.docker.distribution.manifest.list.v2+json";
inline constexpr char kDockerConfigJSON[] = "application/vnd.docker.container.image.v1+json";
inline constexpr char kDockerLayer[] = "application/vnd.docker.image.rootfs.diff.tar.gzip";

// The largest manifest, index or config read (4 MiB, as registries do).
inline constexpr int64_t kMaxManifestSize = 4 << 20;

// True for the OCI and Docker image manifest types; for the index types.
bool IsImageMediaType(std::string_view media_type);
bool IsIndexMediaType(std::string_view media_type);
// True for layer media types whose stored bytes are gzip-compressed.
bool IsGzipMediaType(std::string_view media_type);

struct Platform {
  std::string Architecture;
  std::string OS;
  std::string OSVersion;
  std::vector<std::string> OSFeatures;
  std::string Variant;
  std::vector<std::string> Features;

  friend bool operator==(const Platform&, const Platform&) = default;
  static const JsonRecord<Platform>& Describe();

  // The text form: the operating system, then "/" and the architecture,
  // "/" and the variant, ":" and the operating-system version, each only
  // when set ("linux/arm/v7", "windows/amd64:10.0.17763").
  std::string String() const;
};

// Reads the text form back: "os[/arch[/variant]][:osversion]"; a text with
// more than two "/" fails with "too many slashes in platform spec: %s".
Result<Platform> ParsePlatform(std::string_view text);

struct Descriptor {
  std::string MediaType;
  int64_t Size = 0;
  Hash Digest;
  std::vector<std::string> URLs;
  std::map<std::string, std::string> Annotations;
  std::optional<ociimage::Platform> Platform;
  std::string ArtifactType;

  static const JsonRecord<Descriptor>& Describe();
};

struct Manifest {
  int64_t SchemaVersion = 2;
  std::string MediaType;
  std::string ArtifactType;
  Descriptor Config;
  std::vector<Descriptor> Layers;
  std::optional<Descriptor> Subject;
  std::map<std::string, std::string> Annotations;

  static const JsonRecord<Manifest>& Describe();
};

struct IndexManifest {
  int64_t SchemaVersion = 2;
  std::string MediaType;
  std::string ArtifactType;
  std::vector<Descriptor> Manifests;
  std::optional<Descriptor> Subject;
  std::map<std::string, std::string> Annotations;

  static const JsonRecord<IndexManifest>& Describe();
};

struct History {
  std::optional<std::chrono::system_clock::time_point> Created;
  std::string CreatedBy;
  std::string Author;
  std::string Comment;
  bool EmptyLayer = false;

  static const JsonRecord<History>& Describe();
};

struct RootFS {
  std::string Type;
  std::vector<Hash> DiffIDs;

  static const JsonRecord<RootFS>& Describe();
};

// The image configuration. The runtime settings ("config") are kept as
// received; a configuration read from a store is also kept as raw bytes by
// the image that holds it, so its digest never changes by a round trip.
struct ConfigFile {
  std::string Architecture;
  std::string Author;
  std::optional<std::chrono::system_clock::time_point> Created;
  std::vector<ociimage::History> History;
  std::string OS;
  ociimage::RootFS RootFS;
  JsonValue Config;
  std::string OSVersion;
  std::string Variant;
  std::vector<std::string> OSFeatures;

  static const JsonRecord<ConfigFile>& Describe();
};

// Readers of the three documents. Errors read "parsing manifest: ...",
// "parsing index manifest: ...", "parsing config file: ...".
Result<Manifest> ParseManifest(std::string_view json);
Result<IndexManifest> ParseIndexManifest(std::string_view json);
Result<ConfigFile> ParseConfigFile(std::string_view json);

}  // namespace varnel::ociimage
