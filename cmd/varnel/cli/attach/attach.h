// The attach commands: material made elsewhere (a detached signature with
// its certificate, chain, timestamp and log bundle; DSSE attestation
// envelopes; new-format bundles; an SBOM) stored next to an image in a
// registry. Nothing is signed here. Each registry write is complete in
// itself: what was written before a later failure stays written.
#pragma once

#include <string>
#include <vector>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::attach {

// Attaches a detached signature to the image. When the payload path holds a
// new-format bundle, that bundle is attached as a bundle referrer instead and
// nothing else is read. The signature text is stored as given (base64, not
// decoded); "-" reads it from standard input.
Status SignatureCmd(const Context& ctx, const options::AttachSignatureOptions& o,
                    const std::string& image);

// Attaches each file in order to the image: a new-format bundle as a bundle
// referrer, else every DSSE envelope of the file (one, or several back to
// back) as an attestation, one registry write per envelope.
Status AttestationCmd(const Context& ctx, const options::RegistryOptions& ro,
                      const std::vector<std::string>& attestations, const std::string& image);

// Uploads the SBOM file as an image at the image's SBOM tag, its one layer
// of the given media type; in referrers mode "oci-1-1" as an OCI 1.1
// artifact whose subject is the image instead (see sbomCmdOCIExperimental).
// Nothing is signed.
Status SBOMCmd(const Context& ctx, const options::RegistryOptions& ro,
               const options::RegistryExperimentalOptions& rx, const std::string& sbom_path,
               const std::string& media_type, const std::string& image);

// The SBOM as a referrer of the image, stored by its digest in the image's
// repository: config media type the "sbom" artifact type, one layer of
// `media_type`. An image the registry does not hold (HEAD answers 404) gets
// a subject descriptor of size 0 with the artifact type.
Status sbomCmdOCIExperimental(const Context& ctx, const options::RegistryOptions& ro,
                              const std::string& sbom_path, const std::string& media_type,
                              const std::string& image);

// The bytes at `path`, or all of standard input for "-".
Result<std::string> signatureBytes(const std::string& path);
Result<std::string> sbomBytes(const std::string& path);

}  // namespace varnel::attach
