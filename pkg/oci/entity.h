// What can carry signatures, in a registry or an OCI layout: signed images,
// signed indexes, signature sets and files. Each extends the image model's
// image or index with its signature set, its attestation set and its named
// attachments. Values are read-only views; "changing" an entity builds new
// values around it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/ociimage/image.h"
#include "pkg/oci/signature.h"

namespace varnel::oci {

// A signature set or an attestation set: one image whose layers are the
// single signatures.
class Signatures : public ociimage::Image {
 public:
  // One Signature per layer, in manifest order.
  virtual Result<std::vector<SignaturePtr>> Get() const = 0;
};

using SignaturesPtr = std::shared_ptr<const Signatures>;

class File;

class SignedEntity {
 public:
  virtual ~SignedEntity() = default;
  // The attached artifact of that name (for example "sbom").
  virtual Result<std::shared_ptr<const File>> Attachment(const std::string& name) const = 0;
  // The attestation and signature sets. A layout answers null (no set, no
  // error) when it holds none.
  virtual Result<SignaturesPtr> Attestations() const = 0;
  virtual Result<SignaturesPtr> Signatures() const = 0;
  // The entity's own manifest digest.
  virtual Result<ociimage::Hash> Digest() const = 0;
};

class SignedImage : public SignedEntity, public ociimage::Image {
 public:
  using SignedEntity::Digest;
};

using SignedImagePtr = std::shared_ptr<const SignedImage>;

class SignedImageIndex : public SignedEntity, public ociimage::Index {
 public:
  using SignedEntity::Digest;
  // The child image or index of that digest, as a signed entity. A layout
  // answers null (and no error) when it has none.
  virtual Result<SignedImagePtr> SignedImage(const ociimage::Hash& digest) const = 0;
  virtual Result<std::shared_ptr<const SignedImageIndex>> SignedIndex(
      const ociimage::Hash& digest) const = 0;
};

using SignedImageIndexPtr = std::shared_ptr<const SignedImageIndex>;

// An artifact attached to or uploaded as an image: one layer.
class File : public oci::SignedImage {
 public:
  // The media type of the file's layer.
  virtual Result<std::string> FileMediaType() const = 0;
  // The file's bytes, refused (before reading) above the attachment size
  // limit (CheckSize).
  virtual Result<std::string> Payload() const = 0;
};

using FilePtr = std::shared_ptr<const File>;

}  // namespace varnel::oci
