// The body of `varnel bundle create`: a new-format bundle (media type
// version 0.3) put together from pieces made earlier (the artifact, a raw
// signature or a DSSE envelope, an older blob-bundle file, the signer's
// certificate or public key, an RFC 3161 timestamp) and the artifact's entry
// in the transparency log, which is looked up there.
//
// Callers may rely on: nothing is written unless the bundle was assembled
// and validated; the file (--out) is created or truncated with mode 0600 and
// holds the compact JSON without a final line end; without --out the JSON and
// a line end go to standard output. Without --ignore-tlog a log address is
// required, checked before any file is read.
//
// The artifact is hashed as a stream (files and standard input are never
// held whole for their digest); only a raw signature's log search, whose
// proposed entry is built from the artifact itself, reads it into memory.
#pragma once

#include <optional>
#include <string>

#include "cmd/varnel/cli/options/other.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/signer.h"
#include "tlog/pkg/generated/client/pelto_client.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::cli::bundle {

using CreateCmd = options::BundleCreateOptions;

// Reads the pieces `cmd` names, assembles the bundle and writes it.
Status Exec(const Context& ctx, const CreateCmd& cmd);

// The bundle of `artifact` ("-" is standard input, else a file or URL):
// - content: the first signature of `envelope` with its payload when the
//   envelope has any (the others are dropped, with a warning saying how
//   many), else a message signature of `sig` over the artifact's
//   SHA-256;
// - verification material: `cert` (DER), else the hint of `verifier`'s key
//   (standard base64 of the SHA-256 of its PKIX DER), else none; the RFC
//   3161 `timestamp` when not empty; unless `ignore_tlog`, the one entry
//   `pelto` finds for the signature (none: "unable to find tlog entry";
//   more: "too many tlog entries; should only have 1").
// Errors of readers, decoders, the log search and the bundle's validation
// come back unchanged. Without `ignore_tlog` a null `pelto` is refused.
Result<::varnel::bundle::Bundle> AssembleNewBundle(
    const Context& ctx, const std::string& sig, const std::string& timestamp,
    const dsse::Envelope& envelope, const std::string& artifact,
    const std::optional<Certificate>& cert, bool ignore_tlog, const signature::Verifier* verifier,
    ::varnel::client::Pelto* pelto);

}  // namespace varnel::cli::bundle
