// The reader of one stored signature layer: the layer from the image model
// and its descriptor from the set's manifest, whose annotations carry the
// signature, certificate, chain, bundle and timestamp.
#pragma once

#include "internal/ociimage/image.h"
#include "internal/ociimage/manifest.h"
#include "pkg/oci/signature.h"

namespace varnel::oci::signature {

// The payload read through it stops at the descriptor's size and is checked
// against its digest, and is refused above the size limit before any byte is
// read.
SignaturePtr New(ociimage::LayerPtr layer, ociimage::Descriptor desc);

}  // namespace varnel::oci::signature
