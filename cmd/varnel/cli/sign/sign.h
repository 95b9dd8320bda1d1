// The body of `varnel sign`: signs container images (an image, an index, or
// an index and every image in it) and stores the result in the registry, in
// files, or both.
//
// - New bundle format: one in-toto statement per image digest (one subject,
//   the digest, annotated with the --annotations pairs; the image-signature
//   predicate type and an empty predicate), signed into a DSSE envelope and
//   stored as a bundle referrer of the image and/or the --bundle file.
// - Old format: one simple-signing payload per claimed identity (or the
//   --payload file), signed through the signer chain (payload signer,
//   certificate, timestamp, log upload) and attached as signature layers
//   under the image's signature tag, or as referrers in oci-1-1 mode.
//
// Callers may rely on:
// - The signer (key, keyless token and certificate) is obtained once per
//   run and shared by every digest of it; timestamps and log entries are
//   made per signature. The privacy statement is shown at most once.
// - Nothing is signed when two or more images are given without
//   --recursive together with an output that names one file
//   (--output-signature, --output-payload, --bundle): the run fails first,
//   naming the flag. With --recursive every signed digest gets its own
//   files: the path, "-", and the digest with "-" for its ":".
// - The first failing image ends the run; images signed and files written
//   before it stay.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/registry/registry.h"
#include "pkg/oci/entity.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signature.h"
#include "pkg/signature/annotations.h"
#include "pkg/varnel/fetch.h"

namespace varnel::sign {

Status SignCmd(const Context& ctx, const options::RootOptions& ro, const options::KeyOpts& ko,
               const options::SignOptions& signOpts, const std::vector<std::string>& imgs);

// The reference to sign: `ref` itself for an empty attachment, the SBOM
// attachment's tag for "sbom"; any other name fails "unknown attachment
// type <name>".
Result<registry::Reference> GetAttachedImageRef(const registry::Reference& ref,
                                                const std::string& attachment,
                                                const std::vector<oci::remote::Option>& opts);

// New format: the statement of `digest` signed into a bundle and written
// where `signOpts` asks (with --recursive, to the per-digest --bundle file).
Status signDigestBundle(const Context& ctx, const registry::Reference& digest,
                        const signature::AnnotationsMap& annotations, const options::KeyOpts& ko,
                        const options::SignOptions& signOpts);

// Old format: `payload` (when not empty) or the generated payloads of
// `digest` signed and attached to `se`. With --recursive the signature,
// payload and bundle files are the per-digest ones.
Status signDigest(const Context& ctx, const registry::Reference& digest, std::string_view payload,
                  const signature::AnnotationsMap& annotations, const options::KeyOpts& ko,
                  const options::SignOptions& signOpts,
                  std::shared_ptr<const oci::SignedEntity> se);

// The older bundle-file record of one signature: its base64 signature, the
// standard base64 of its certificate's DER (empty without one), its log
// bundle.
Result<LocalSignedPayload> fetchLocalSignedPayload(const oci::Signature& sig);

}  // namespace varnel::sign
