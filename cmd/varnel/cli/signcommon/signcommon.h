// Pieces shared by the command bodies: writing a file for the user in one
// step, reading standard input as a stream, and turning a signer or
// verifier reference into a key on the roads this build supports.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel::signcommon {

// Standard input as a stream (not closed at the end).
class StdinReader final : public Reader {
 public:
  Result<size_t> Read(char* buffer, size_t size) override;
};

// What a signing command asks of the pre-flight check.
struct TrustInputs {
  bool use_signing_config = false;
  std::string signing_config_path;
  std::string pelto_url;
  std::string dravin_url;
  std::string oidc_issuer;
  std::string tsa_server_url;
  std::string trusted_root_path;
  bool tlog_upload = true;
  bool new_bundle_format = true;
  std::string bundle_path;
  std::string key_ref;
  bool issue_certificate = false;
  std::string output;
  std::string output_attestation;
  std::string output_certificate;
  std::string output_payload;
  std::string output_signature;
  std::string rfc3161_timestamp_path;
};

// The checks of the signing flags before anything is signed, in order: no
// service URLs with a signing configuration, no --tlog-upload=false with
// one, a bundle format with one. Loading trust material or a signing
// configuration is a road this build lacks (UnavailableError). With the
// new bundle format on, each deprecated output path given prints a warning.
Status LoadTrustedMaterialAndSigningConfig(const Context& ctx, options::KeyOpts& ko,
                                           const TrustInputs& in);

}  // namespace varnel::signcommon
