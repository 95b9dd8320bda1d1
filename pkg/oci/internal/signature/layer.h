// The reader of one stored signature layer: the layer from the image model
// and its descriptor from the set's manifest, whose annotations carry the
// signature, certificate, chain, bundle and timestamp.
#pragma once

#include <vector>

#include "internal/base/error.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/manifest.h"
#include "pkg/oci/signature.h"

namespace varnel::oci::signature {

// The payload read through it stops at the descriptor's size and is checked
// against its digest, and is refused above the size limit before any byte is
// read.
SignaturePtr New(ociimage::LayerPtr layer, ociimage::Descriptor desc);

// The signatures of a set's image, one per layer in manifest order, each
// with its descriptor's annotations. More than 1000 layers fail with
// MaxLayersExceeded before any layer is opened.
Result<std::vector<SignaturePtr>> List(const ociimage::Image& image);

}  // namespace varnel::oci::signature
