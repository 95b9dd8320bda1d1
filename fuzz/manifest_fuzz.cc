// Image extraction from a Kubernetes manifest (YAML or JSON documents): any
// bytes give a list of images or an error, never a crash, and no image is
// empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/varnel/cli/manifest/manifest.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto images = varnel::manifest::getImagesFromYamlManifest(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (images) {
    for (const auto& image : *images) varnel::fuzz::Require(!image.empty(), "empty image");
  }
  return 0;
}
