// The two attaching policies that the signing commands hand to
// pkg/oci/mutate:
//
// - the duplicate detector: a stored signature that signs the same payload
//   bytes with the same media type, carries every annotation of the new one
//   (with equal values) and verifies under the signer's own key is the new
//   signature already; the new one is not added. A malformed stored
//   signature is never a duplicate and never an error.
// - the replace operation: attaching an attestation drops the stored
//   attestations of the same predicate type and keeps the others after the
//   new one, telling on standard error what it replaced and what it kept.
//   A stored attestation that is not a DSSE envelope of an in-toto
//   statement fails it, and then nothing is replaced.
#pragma once

#include <memory>
#include <string>

#include "pkg/oci/mutate/mutate.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::remote {

std::shared_ptr<const oci::mutate::DupeDetector> NewDupeDetector(
    std::shared_ptr<const signature::Verifier> verifier);

std::shared_ptr<const oci::mutate::ReplaceOp> NewReplaceOp(std::string predicate_uri);

}  // namespace varnel::remote
