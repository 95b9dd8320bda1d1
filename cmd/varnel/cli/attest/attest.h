// The body of `varnel attest`: a predicate file becomes an in-toto statement
// about one container image (always addressed by its digest), signed as a
// DSSE envelope and stored in one of three ways:
//   - a new-format bundle assembled against a signing configuration, pushed
//     as a referrer of the image (or written to --bundle instead);
//   - a new-format bundle from the key's own signature, written to --bundle
//     and/or pushed as a referrer;
//   - an attestation layer ("application/vnd.dsse.envelope.v1+json",
//     annotated with its predicate type) under the image's attestation tag,
//     where an equivalent attestation is not stored twice and --replace
//     drops those of the same predicate type.
// Off the signing-configuration road, --no-upload without --bundle prints
// the envelope and stores nothing. Two combinations that would store
// something nobody asked for, or nothing at all, fail before anything is
// signed: --no-upload with --bundle in the old format (which has no bundle
// file for images, so the attestation would go to the registry), and
// --no-upload without --bundle on the signing-configuration road (the
// bundle, already logged, would be dropped).
//
// The run step calls Exec once per image with the same record; the signer
// (key, identity token, certificate) is obtained once per run through the
// per-run cache that the record's KeyOpts carries, while timestamps and log
// entries stay per image.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cmd/varnel/cli/options/registry.h"
#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel::attest {

struct AttestCommand {
  options::KeyOpts KeyOpts;
  options::RegistryOptions RegistryOptions;
  std::string CertPath;
  std::string CertChainPath;
  bool NoUpload = false;
  std::string PredicatePath;  // "-" for standard input
  std::string PredicateType;  // a short name or a URI
  bool Replace = false;
  std::chrono::nanoseconds Timeout{0};  // zero: no deadline
  bool TlogUpload = false;
  std::string PeltoEntryType;  // "dsse" or "intoto"
  bool RecordCreationTimestamp = false;

  // Attests `image` (a tag is resolved to its digest, with a warning).
  Status Exec(const Context& ctx, const std::string& image) const;
};

// The predicate stream: standard input for "-", else the file, which the
// stream closes when it goes away. Says on standard error where the payload
// comes from. An open error is returned unchanged.
Result<std::unique_ptr<Reader>> predicateReader(const Context& ctx, const std::string& path);

// The statement JSON both attest commands sign: the predicate read from
// `predicate_path` (through predicateReader), typed as given (a short name
// or a URI), about one subject named `subject` with the sha256 `hex`.
Result<std::string> StatementPayload(const Context& ctx, const std::string& predicate_path,
                                     const std::string& type, const std::string& hex,
                                     const std::string& subject);

}  // namespace varnel::attest
