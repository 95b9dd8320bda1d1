/*
 * Picks the one child image of an index that fits a platform text. The children that name a
 * platform are gathered into a list and filtered field by field against the parsed platform; the
 * filter must leave exactly one entry, whose digest then opens the signed image. A tie is not
 * broken by order: it is an error that lists the platforms that matched.
 */
#include "pkg/oci/platform/platform.h"

#include <algorithm>

namespace varnel::oci::platform {
namespace {

// A wanted Windows version of three numbers matches a candidate that adds a
// fourth (the build revision): 10.0.17763 matches 10.0.17763.1879.
bool OSVersionMatches(const ociimage::Platform& wanted, const std::string& have) {
  if (wanted.OSVersion.empty() || wanted.OSVersion == have) return true;
  if (wanted.OS != "windows") return false;
  // Dots count the numbers: 10.0.17763 has two and 10.0.17763.1879 has three, so the last part of
  // the candidate is cut off below and the rest compared. Other lengths had to be equal above.
  if (std::ranges::count(wanted.OSVersion, '.') != 2 || std::ranges::count(have, '.') != 3) {
    return false;
  }
  return have.substr(0, have.rfind('.')) == wanted.OSVersion;
}

// Not symmetric: an empty field in `wanted` matches anything, but an empty field in `have` fails
// against a wanted value.
bool Matches(const ociimage::Platform& have, const ociimage::Platform& wanted) {
  auto same = [](const std::string& want, const std::string& got) {
    return want.empty() || want == got;
  };
  return same(wanted.OS, have.OS) && same(wanted.Architecture, have.Architecture) &&
         same(wanted.Variant, have.Variant) && OSVersionMatches(wanted, have.OSVersion);
}

}  // namespace

std::string List::String() const {
  std::string out;
  for (const Entry& e : entries) {
    if (!out.empty()) out += ", ";
    out += e.Platform.String();
  }
  return out;
}

Result<List> GetIndexPlatforms(const SignedImageIndex& index) {
  auto manifest = index.IndexManifest();
  if (!manifest) return Fail(Errorf("fetching index manifest: {}", manifest.error()));
  List list;
  for (const ociimage::Descriptor& d : manifest->Manifests) {
    if (d.Platform) list.entries.push_back({d.Digest, *d.Platform});
  }
  return list;
}

List Matching(const List& list, const ociimage::Platform& wanted) {
  List out;
  for (const Entry& e : list.entries) {
    if (Matches(e.Platform, wanted)) out.entries.push_back(e);
  }
  return out;
}

Result<std::shared_ptr<const SignedEntity>> SignedEntityForPlatform(
    std::shared_ptr<const SignedEntity> entity, std::string_view platform) {
  // Comes before the index check, so that a plain image passes when no platform is asked for.
  if (platform.empty()) return entity;
  auto index = std::dynamic_pointer_cast<const SignedImageIndex>(entity);
  if (!index) return Fail(Errorf("specified reference is not a multiarch image"));
  auto wanted = ociimage::ParsePlatform(platform);
  if (!wanted) return Fail(Errorf("parsing platform: {}", wanted.error()));
  auto all = GetIndexPlatforms(*index);
  if (!all) return Fail(Errorf("getting available platforms: {}", all.error()));
  List matches = Matching(*all, *wanted);
  if (matches.entries.empty()) {
    return Fail(Errorf("unable to find an entity for {}", wanted->String()));
  }
  if (matches.entries.size() > 1) {
    return Fail(
        Errorf("platform spec matches more than one image architecture: {}", matches.String()));
  }
  // Refers into `matches`, which has to outlive the uses below.
  const ociimage::Hash& digest = matches.entries.front().Hash;
  auto image = index->SignedImage(digest);
  if (!image) return Fail(Errorf("searching for {} image: {}", digest.String(), image.error()));
  if (*image == nullptr) return Fail(Errorf("unable to find image {}", digest.String()));
  return std::shared_ptr<const SignedEntity>(std::move(*image));
}

}  // namespace varnel::oci::platform
