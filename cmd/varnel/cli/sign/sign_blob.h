// The body of `varnel sign-blob` on the key road: the blob (a file, or "-"
// for standard input) is read once as a stream and hashed with the key's
// hash while it is read, the key signs the digest (pure Ed25519, which signs
// the message itself, reads the stream directly), and the signature is
// written to a file or printed, base64-encoded by default; an old-format
// bundle file holds it too when asked for.
//
// Roads that need services or formats this build does not have (signing
// configuration, keyless certificates, timestamps, log upload, new-format
// bundles) fail with an UnavailableError before anything is read or
// written; CheckRoads tells them in advance.
#pragma once

#include <string>

#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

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

// The first road of this call that the build lacks, as an UnavailableError.
Status CheckRoads(const options::KeyOpts& ko, const SignBlobArgs& a);

// Returns the raw signature bytes.
Result<std::string> SignBlobCmd(const Context& ctx, const options::RootOptions& ro,
                                options::KeyOpts& ko, const SignBlobArgs& a);

}  // namespace varnel::sign
