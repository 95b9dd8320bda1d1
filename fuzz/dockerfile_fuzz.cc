// Image extraction from a Dockerfile: any bytes give a list of images or an
// error, never a crash, and no image is empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/varnel/cli/dockerfile/dockerfile.h"
#include "fuzz/check.h"
#include "internal/io/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::StringReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  varnel::dockerfile::finderCache cache;
  auto images = cache.getImagesFromDockerfile(varnel::Context::Background(), in);
  if (images) {
    for (const auto& image : *images) varnel::fuzz::Require(!image.empty(), "empty image");
  }
  return 0;
}
