// The body of `varnel attest-blob`: an in-toto statement about a file (made
// from a predicate file and the file's SHA-256, hashed while it is read, or
// from --hash without reading the file), or a ready statement file, signed
// as a DSSE envelope. With a signing configuration the envelope goes into a
// new-format bundle assembled against its services; otherwise the envelope,
// its timestamp and log entry are written as a new-format or old-format
// bundle file, the envelope to --output-signature or standard output, the
// statement to --output-attestation and the signer's certificate to
// --output-certificate.
//
// Files are written with mode 0600, each whole or not at all; a file
// written before a later failure stays. The signer (key, identity token,
// certificate) comes from the run's cache that KeyOpts carries.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::attest {

struct AttestBlobCommand {
  options::KeyOpts KeyOpts;
  std::string CertPath;
  std::string CertChainPath;
  std::string ArtifactHash;  // hex; when set the blob is not read
  std::string StatementPath;
  std::string PredicatePath;  // "-" for standard input
  std::string PredicateType;  // a short name or a URI
  bool TlogUpload = false;
  std::chrono::nanoseconds Timeout{0};  // zero: no deadline
  std::string OutputSignature;
  std::string OutputAttestation;
  std::string OutputCertificate;
  std::string PeltoEntryType;  // "dsse" or "intoto"

  // `artifact` may be empty when a statement file is given. Errors:
  // KeyParseError, "one of --predicate or --statement must be set",
  // "unknown value for pelto-entry-type", "could not read statement: %w",
  // "invalid statement: %w", "getting predicate reader: %w", "getting
  // bundle components: %w", "create bundle file: %w", "create signature
  // file: %w", "create certificate file: %w"; the others unchanged.
  Status Exec(const Context& ctx, const std::string& artifact) const;
};

// The predicate type of a statement document; "invalid statement: %w" when
// it is not a statement (JSON null included).
Result<std::string> validateStatement(std::string_view statement);

}  // namespace varnel::attest
