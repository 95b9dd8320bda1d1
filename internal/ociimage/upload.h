// What the registry client needs to push an image of the image model: the
// manifest bytes as the model holds them (so the pushed digest is the
// model's digest), and the config and layer blobs, each once, opened only
// when the registry lacks them.
#pragma once

#include "internal/base/error.h"
#include "internal/ociimage/image.h"
#include "internal/registry/registry.h"

namespace varnel::ociimage {

// Errors of reading the manifest, config or layers are returned unchanged.
Result<registry::ManifestUpload> ManifestUploadOf(const Image& image);

// A descriptor of the image model as the registry client takes it, and one
// the client answered as the image model holds it. The client's kind has no
// URLs or platform; an answer to a HEAD has no artifact type or annotations.
registry::Descriptor RegistryDescriptorOf(const Descriptor& d);
Descriptor DescriptorOf(const registry::Descriptor& d);

}  // namespace varnel::ociimage
