// The simple-signing payload: the JSON document an old-format image
// signature signs. It names the image by its manifest digest and by the
// reference the signer claims for it, and carries the user's annotations.
//
// What callers may rely on: MarshalJSON is deterministic (the same builder
// always gives the same bytes), compact, members in a fixed order, map keys
// sorted byte by byte at every depth, and "<", ">", "&", U+2028 and U+2029
// escaped inside strings, so signatures over it can be checked byte for byte.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/json/json.h"

namespace varnel::payload {

// The fixed "type" of every payload this system makes.
inline constexpr const char* kVarnelSignatureType = "varnel container image signature";

// An image named by digest: its repository and its digest text.
struct ImageDigest {
  // Registry host ("registry.example:5000"); empty when the reference
  // carries none.
  std::string registry;
  // Repository path ("team/app").
  std::string repository;
  // "sha256:<lowercase hex>".
  std::string digest;

  // The repository's full name: "registry/repository", or the path alone
  // without a registry.
  std::string RepositoryName() const;
};

struct Identity {
  std::string DockerReference;
};

struct Image {
  std::string DockerManifestDigest;
};

struct Critical {
  payload::Identity Identity;
  payload::Image Image;
  // Always kVarnelSignatureType.
  std::string Type;
};

using Annotations = std::map<std::string, JsonValue>;

struct SimpleContainerImage {
  payload::Critical Critical;
  // Absent annotations are written as null.
  std::optional<Annotations> Optional;
};

// The payload builder.
struct Varnel {
  payload::ImageDigest ImageDigest;
  // The reference the signer claims; empty when not claimed.
  std::string ClaimedIdentity;
  std::optional<payload::Annotations> Annotations;

  // "docker-reference" is the claimed identity, else the repository's full
  // name; annotations go to "optional" unchanged.
  payload::SimpleContainerImage SimpleContainerImage() const;
  // Compact JSON of the document. Fails only for an annotation value that
  // has no JSON form.
  Result<std::string> MarshalJSON() const;
};

// The JSON of a payload document, as MarshalJSON writes it.
Result<std::string> MarshalSimpleContainerImage(const SimpleContainerImage& doc);

// Reads a payload document (member names matched exactly, else without
// regard to case; unknown members ignored; "optional" null or absent reads
// as none). Fails on invalid JSON or a member of the wrong kind.
Result<SimpleContainerImage> UnmarshalSimpleContainerImage(std::string_view json);

}  // namespace varnel::payload
