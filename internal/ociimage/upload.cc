/*
 * Converts descriptors between the image model and the registry client, and prepares an image for
 * pushing. ManifestUploadOf reads the manifest and config at once but gives each blob a function
 * that opens it later, with the config first and the layers after it in manifest order.
 */
#include "internal/ociimage/upload.h"

#include <memory>
#include <string>

#include "internal/io/reader.h"

namespace varnel::ociimage {

registry::Descriptor RegistryDescriptorOf(const Descriptor& d) {
  registry::Descriptor out;
  out.media_type = d.MediaType;
  out.digest = d.Digest;
  out.size = d.Size;
  out.artifact_type = d.ArtifactType;
  out.annotations = d.Annotations;
  return out;
}

Descriptor DescriptorOf(const registry::Descriptor& d) {
  Descriptor out;
  out.MediaType = d.media_type;
  out.Size = d.size;
  out.Digest = d.digest;
  out.ArtifactType = d.artifact_type;
  out.Annotations = d.annotations;
  return out;
}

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
  // Shared because the opener runs after this function has returned; each call makes a new reader
  // from the start.
  auto config_bytes = std::make_shared<const std::string>(std::move(*config));
  up.blobs.push_back(registry::BlobSource{
      RegistryDescriptorOf(c),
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
    // The config is already in the list, so a layer equal to it is found too. Layers A, B, A give
    // config, A, B.
    for (const registry::BlobSource& b : up.blobs) seen = seen || b.descriptor.digest == d.Digest;
    if (seen) continue;
    // The opener keeps its own copy of the pointer, since `layers` ends with this function.
    LayerPtr layer = (*layers)[i];
    up.blobs.push_back(registry::BlobSource{
        RegistryDescriptorOf(d),
        [layer]() { return layer->Compressed(); }});
  }
  return up;
}

}  // namespace varnel::ociimage
