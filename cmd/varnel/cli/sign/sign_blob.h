// The body of `varnel sign-blob`: signs a file, or standard input ("-"),
// reading it exactly once through a hashing reader whose hash follows the
// key (SHA-256, SHA-384 or SHA-512).
//
// - With a signing configuration (KeyOpts::SigningConfig) the streamed
//   digest is signed as a prehash through bundle assembly, which obtains
//   certificate, timestamps and log entries from the services the
//   configuration selects; the new-format bundle goes to KeyOpts::BundlePath
//   (checked before any service is used) and its JSON is returned.
// - Without one, the key signs the stream itself; the signature is
//   optionally time-stamped and recorded in the log as a hashedpeltod entry,
//   and written as a new-format or old-format bundle, a signature file or on
//   standard output, with the signer's certificate on request.
//
// Only pure Ed25519 (--tlog-upload=false with an Ed25519 key) holds the blob
// in memory: it signs the message itself. Files are written with mode 0600,
// each whole or not at all; a file written before a later failure stays.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "pkg/varnel/keys/hash_reader.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::sign {

struct SignBlobArgs {
  std::string payload_path;  // "-" for standard input
  std::string cert_path;
  std::string chain_path;
  bool base64 = true;
  std::string output_signature;
  std::string output_certificate;
  bool tlog_upload = true;
};

// An open blob: `reader` hashes what is read through it from `source`. The
// file closes when the record goes.
struct Payload {
  std::unique_ptr<Reader> source;
  std::optional<HashReader> reader;
};

// "-" is standard input; any other path prints "Using payload from: <path>"
// and is opened read-only (its error unchanged).
Result<std::unique_ptr<Payload>> getPayload(const Context& ctx, const std::string& path,
                                            signature::Hash hash);

// The signer's certificate PEM when its bytes hold exactly one certificate;
// none otherwise. "error getting signer: %w" when the bytes cannot be had.
Result<std::optional<std::string>> extractCertificate(const Context& ctx,
                                                      const signcommon::SignerVerifier& sv);

// Returns the raw signature bytes, or on the signing-configuration road the
// bundle JSON. Errors wrap their cause with the step: "getting keypair and
// token: %w", "getting payload: %w", "reading payload: %w", "getting TSA
// client transport: %w", "signing bundle: %w", "create bundle file: %w",
// "upload to tlog: %w", "signing blob: %w", "getting timestamp: %w",
// "create signature file: %w", "create certificate file: %w"; a declined
// non-SHA-256 question returns the prompt's error.
Result<std::string> SignBlobCmd(const Context& ctx, const options::RootOptions& ro,
                                options::KeyOpts& ko, const SignBlobArgs& a);

}  // namespace varnel::sign
