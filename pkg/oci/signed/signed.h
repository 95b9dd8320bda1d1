// A plain image or index seen as a signed entity with no signature storage:
// its signature and attestation sets are new empty sets, it has no
// attachments ("unimplemented"), and everything else is the wrapped value's.
#pragma once

#include "internal/ociimage/image.h"
#include "pkg/oci/entity.h"

namespace varnel::oci::signed_ {

SignedImagePtr Image(ociimage::ImagePtr image);
// Children are wrapped the same way.
SignedImageIndexPtr ImageIndex(ociimage::IndexPtr index);

}  // namespace varnel::oci::signed_
