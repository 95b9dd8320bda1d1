// Signed images and indexes kept on disk as OCI image layouts, together with
// their signature and attestation sets, for offline verification and a
// later push. Each entry of "index.json" written here carries the annotation
// "kind" that says what it is: the entity first, then its signature set,
// then its attestation set. Attachments are never written.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "pkg/oci/entity.h"

namespace varnel::oci::layout {

inline constexpr char kKindAnnotation[] = "kind";
inline constexpr char kImageKind[] = "dev.varnelproject.varnel/image";
inline constexpr char kImageIndexKind[] = "dev.varnelproject.varnel/imageIndex";
inline constexpr char kSigsKind[] = "dev.varnelproject.varnel/sigs";
inline constexpr char kAttsKind[] = "dev.varnelproject.varnel/atts";

// Start the layout afresh (a new "index.json"; blob files already there
// stay), then write the entity and its own signature and attestation sets.
// An empty set (one that was never stored) is skipped; a set whose listing
// fails is an error.
Status WriteSignedImage(const std::string& path, const SignedImage& image);
// The same for an index, with all its child images and indexes (but not
// their signature sets).
Status WriteSignedImageIndex(const std::string& path, const oci::SignedImageIndex& index);

// The layout at `path` as a signed index: its signature and attestation sets
// are the entries of those kinds (null when absent); SignedImage and
// SignedIndex of the empty digest answer the entry of the image or index
// kind (null when absent). Fails with the file-system error when the
// directory holds no "index.json".
Result<SignedImageIndexPtr> SignedImageIndex(const std::string& path);

}  // namespace varnel::oci::layout
