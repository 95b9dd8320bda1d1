// Composing signed entities in memory; nothing here talks to a registry.
//
// - Attaching: an entity whose signature (or attestation) set is its stored
//   set plus one new item. The stored set is read again on every call, and
//   the optional policies run each time: a duplicate detector keeps an
//   equivalent signature from being added twice, a replace operation
//   rebuilds the set instead of appending to it (the detector is asked
//   first).
// - AppendSignatures and ReplaceSignatures: new signature images over a
//   stored set. Reading the list of such a set fails with MaxLayersExceeded
//   above 1000 signatures.
// - Map: a walk over an entity and every image and index below it that can
//   replace or drop entries; a changed index is rebuilt. An index rebuilt
//   below the top no longer answers its own signature or attestation sets
//   (they are empty), as the callers have always seen.
//
// Values are read-only after construction and may be shared between tasks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/oci/entity.h"
#include "pkg/oci/signature.h"

namespace varnel::oci::mutate {

// Finds a stored signature equivalent to `sig`; null (and no error) when
// there is none.
class DupeDetector {
 public:
  virtual ~DupeDetector() = default;
  virtual Result<SignaturePtr> Find(const SignaturesPtr& stored, const SignaturePtr& sig) const = 0;
};

// The set to store instead of the stored set plus `sig`.
class ReplaceOp {
 public:
  virtual ~ReplaceOp() = default;
  virtual Result<SignaturesPtr> Replace(const SignaturesPtr& stored,
                                        const SignaturePtr& sig) const = 0;
};

struct SignOpts {
  std::shared_ptr<const DupeDetector> dd;
  std::shared_ptr<const ReplaceOp> ro;
  // The new signature image records a creation time (Now).
  bool rct = false;
};

using SignOption = std::function<void(SignOpts&)>;

SignOption WithDupeDetector(std::shared_ptr<const DupeDetector> dd);
SignOption WithReplaceOp(std::shared_ptr<const ReplaceOp> ro);
SignOption WithRecordCreationTimestamp(bool rct);

// ---------------------------------------------------------------- attaching

// By the entity's kind: an image, else an index, else an entity known by
// its digest only. Only stores its arguments; the work happens when a set is
// asked for. The attached entity has no attachments of its own:
// Attachment(name) fails with "attachment \"name\" not found".
std::shared_ptr<const SignedEntity> AttachSignatureToEntity(std::shared_ptr<const SignedEntity> se,
                                                            SignaturePtr sig,
                                                            const std::vector<SignOption>& opts);
std::shared_ptr<const SignedEntity> AttachAttestationToEntity(
    std::shared_ptr<const SignedEntity> se, SignaturePtr att, const std::vector<SignOption>& opts);

SignedImagePtr AttachSignatureToImage(SignedImagePtr si, SignaturePtr sig,
                                      const std::vector<SignOption>& opts);
SignedImagePtr AttachAttestationToImage(SignedImagePtr si, SignaturePtr att,
                                        const std::vector<SignOption>& opts);
SignedImageIndexPtr AttachSignatureToImageIndex(SignedImageIndexPtr sii, SignaturePtr sig,
                                                const std::vector<SignOption>& opts);
SignedImageIndexPtr AttachAttestationToImageIndex(SignedImageIndexPtr sii, SignaturePtr att,
                                                  const std::vector<SignOption>& opts);
std::shared_ptr<const SignedEntity> AttachSignatureToUnknown(std::shared_ptr<const SignedEntity> se,
                                                             SignaturePtr sig,
                                                             const std::vector<SignOption>& opts);
std::shared_ptr<const SignedEntity> AttachAttestationToUnknown(
    std::shared_ptr<const SignedEntity> se, SignaturePtr att, const std::vector<SignOption>& opts);

// ---------------------------------------------------------------- sets

// The stored set's image with one layer per signature appended (each layer
// carrying the signature's annotations); with `rct` the image records the
// creation time of Now. Its list is the stored list followed by `sigs`.
Result<SignaturesPtr> AppendSignatures(const SignaturesPtr& base, bool rct,
                                       const std::vector<SignaturePtr>& sigs);
// A new empty signature image holding the list of `set`, in order.
Result<SignaturesPtr> ReplaceSignatures(const SignaturesPtr& set);

// ---------------------------------------------------------------- Map

// "skip child entities": a Map function that fails with it (also wrapped)
// keeps Map from descending; Map then answers the entity that the error
// carries (see SkipChildren), or none, and no error.
const Error& ErrSkipChildren();
// ErrSkipChildren carrying the entity that Map answers in place of the
// function's result.
Error SkipChildren(std::shared_ptr<const SignedEntity> entity);

// The pass marker that Map puts on the context of the calls for an index:
// "before" its children are visited, "after" when it was rebuilt; empty for
// the calls for images.
std::string MapPass(const Context& ctx);

// Null: drop the entity from its index.
using MapFunc = std::function<Result<std::shared_ptr<const SignedEntity>>(
    const Context&, const std::shared_ptr<const SignedEntity>&)>;

Result<std::shared_ptr<const SignedEntity>> Map(const Context& ctx,
                                                std::shared_ptr<const SignedEntity> entity,
                                                const MapFunc& fn);

}  // namespace varnel::oci::mutate
