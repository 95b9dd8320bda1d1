// Choosing one platform's image from a multi-platform index: the copy and
// download commands use it for their platform flag. A wanted platform names
// an operating system, an architecture, a variant and an operating-system
// version; what it leaves empty matches anything, so a wanted "linux" is
// ambiguous in an index of several Linux images.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/ociimage/manifest.h"
#include "pkg/oci/entity.h"

namespace varnel::oci::platform {

struct Entry {
  ociimage::Hash Hash;  // the child's manifest digest
  ociimage::Platform Platform;
};

// The children of an index that name a platform, in manifest order.
struct List {
  std::vector<Entry> entries;
  // Each platform's text form, joined with ", ".
  std::string String() const;
};

// Fails with "fetching index manifest: %w".
Result<List> GetIndexPlatforms(const SignedImageIndex& index);

// The entries matching `wanted`, in list order.
List Matching(const List& list, const ociimage::Platform& wanted);

// The child image of `entity` for the platform text ("os/arch[/variant]
// [:osversion]"); an empty text answers the entity itself. Errors:
// "specified reference is not a multiarch image", "parsing platform: %w",
// "getting available platforms: %w", "unable to find an entity for %s",
// "platform spec matches more than one image architecture: %s",
// "searching for %s image: %w", "unable to find image %s".
Result<std::shared_ptr<const SignedEntity>> SignedEntityForPlatform(
    std::shared_ptr<const SignedEntity> entity, std::string_view platform);

}  // namespace varnel::oci::platform
