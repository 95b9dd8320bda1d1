#include "internal/ociimage/upload.h"

#include <memory>
#include <string>

#include "internal/io/reader.h"

namespace varnel::ociimage {

Result<registry::ManifestUpload> ManifestUploadOf(const Image& image) {
  auto raw = image.RawManifest();
  if (!raw) return Fail(raw.error());
  auto media_type = image.MediaType();
  if (!media_type) return Fail(media_type.error());
  auto manifest = image.Manifest();
  if (!manifest) return Fail(manifest.error());
  auto config = image.RawConfigFile();
  if (!config) return Fail(config.error());

  registry::ManifestUpload up{std::move(*raw), std::move(*media_type), {}, {}};
  const Descriptor& c = manifest->Config;
  auto config_bytes = std::make_shared<const std::string>(std::move(*config));
  up.blobs.push_back(registry::BlobSource{
      registry::Descriptor{c.MediaType, c.Digest, c.Size, {}, {}, {}},
      [config_bytes]() -> Result<std::unique_ptr<Reader>> {
        return std::unique_ptr<Reader>(
            std::make_unique<StringReader>(StringReader::Owning(*config_bytes)));
      }});

  auto layers = image.Layers();
  if (!layers) return Fail(layers.error());
  for (size_t i = 0; i < layers->size() && i < manifest->Layers.size(); ++i) {
    const Descriptor& d = manifest->Layers[i];
    // A blob listed twice (two equal layers, or a layer equal to the
    // config) is uploaded once.
    bool seen = false;
    for (const registry::BlobSource& b : up.blobs) seen = seen || b.descriptor.digest == d.Digest;
    if (seen) continue;
    LayerPtr layer = (*layers)[i];
    up.blobs.push_back(registry::BlobSource{
        registry::Descriptor{d.MediaType, d.Digest, d.Size, {}, {}, {}},
        [layer]() { return layer->Compressed(); }});
  }
  return up;
}

}  // namespace varnel::ociimage
