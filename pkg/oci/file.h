// A File made of a signed one-layer image and its layer: the image
// operations and signature sets are the image's, FileMediaType and Payload
// the layer's. Payload refuses a layer above the size limit (CheckSize)
// before reading a byte.
#pragma once

#include "internal/ociimage/image.h"
#include "pkg/oci/entity.h"

namespace varnel::oci {

// Which stream of the layer Payload reads.
enum class FilePayload { kStored, kUncompressed };

FilePtr NewLayerFile(SignedImagePtr image, ociimage::LayerPtr layer, FilePayload payload);

}  // namespace varnel::oci
