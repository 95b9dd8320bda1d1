// The empty signature set: an image with no layers whose Get answers an
// empty list. Its media types are OCI, or Docker when
// VARNEL_DOCKER_MEDIA_TYPES is on (consulted each time a set is made), so
// the switch decides the media types of every set written from scratch.
#pragma once

#include "pkg/oci/entity.h"

namespace varnel::oci::empty {

// A new empty set. Never fails.
SignaturesPtr Signatures();

// True when `sigs` is a set made by Signatures (not a stored set that
// happens to have no layers).
bool IsEmptySet(const oci::Signatures& sigs);

}  // namespace varnel::oci::empty
