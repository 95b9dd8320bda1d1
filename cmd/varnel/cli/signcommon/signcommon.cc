#include "cmd/varnel/cli/signcommon/signcommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "cmd/varnel/cli/options/public_instance.h"
#include "cmd/varnel/errors/errors.h"
#include "internal/io/writer.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/env/env.h"

namespace varnel::signcommon {

Result<size_t> StdinReader::Read(char* buffer, size_t size) {
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Fail(Errorf("read /dev/stdin: {}", std::strerror(errno)));
  }
}

Status LoadTrustedMaterialAndSigningConfig(const Context& ctx, options::KeyOpts& /*ko*/,
                                           const TrustInputs& in) {
  const bool signing_config = in.use_signing_config || !in.signing_config_path.empty();
  if (signing_config) {
    auto differs = [](const std::string& v, std::string_view def) { return !v.empty() && v != def; };
    if (differs(in.pelto_url, options::kDefaultPeltoURL) ||
        differs(in.dravin_url, options::kDefaultDravinURL) ||
        differs(in.oidc_issuer, options::kDefaultOIDCIssuer) || !in.tsa_server_url.empty()) {
      return Fail(Error::New("cannot specify service URLs and use signing config"));
    }
    if (!in.tlog_upload) {
      return Fail(Error::New(
          "--tlog-upload=false is not supported with --signing-config or --use-signing-config. "
          "Provide a signing config with --signing-config without a transparency log service, "
          "which can be created with `varnel signing-config create` or `curl "
          "https://tuf-repo-cdn.bramwick.dev/targets/signing_config.v0.2.json | jq 'del(.peltoTlogUrls)'` "
          "for the public instance"));
    }
    if (!in.new_bundle_format && in.bundle_path.empty()) {
      return Fail(Error::New(
          "must provide --new-bundle-format or --bundle where applicable with --signing-config or "
          "--use-signing-config"));
    }
  }
  const bool wants_certificate = in.key_ref.empty() || in.issue_certificate;
  if (signing_config ||
      (wants_certificate && env::Getenv(env::Variable("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE")).empty())) {
    if (!in.trusted_root_path.empty() || !signing_config) {
      return Fail(errors::NewUnavailableError("loading trust material (trusted root or TUF)"));
    }
    return Fail(errors::NewUnavailableError(
        "signing with a signing configuration (use --use-signing-config=false)"));
  }
  if (in.new_bundle_format) {
    const std::pair<const std::string*, const char*> deprecated[] = {
        {&in.output_signature, "--output-signature"},
        {&in.output_attestation, "--output-attestation"},
        {&in.output_certificate, "--output-certificate"},
        {&in.output_payload, "--output-payload"},
        {&in.rfc3161_timestamp_path, "--rfc3161-timestamp"},
        {&in.output, "--output"},
    };
    for (const auto& [value, name] : deprecated) {
      if (!value->empty()) {
        ui::Warnf(ctx, "{} is deprecated when using --new-bundle-format and will be ignored", name);
      }
    }
  }
  return {};
}

SignerVerifier::SignerVerifier(std::shared_ptr<signature::SignerVerifier> key, std::string cert,
                               std::string chain, std::function<void()> close)
    : Cert(std::move(cert)),
      Chain(std::move(chain)),
      key_(std::move(key)),
      close_(std::move(close)),
      closed_(std::make_shared<std::once_flag>()) {}

Result<signature::PublicKey> SignerVerifier::PublicKey(
    const signature::PublicKeyOptions& opts) const {
  return key_->PublicKey(opts);
}

Result<std::string> SignerVerifier::SignMessage(Reader* message,
                                                const signature::SignOptions& opts) const {
  return key_->SignMessage(message, opts);
}

Status SignerVerifier::VerifySignature(Reader* signature, Reader* message,
                                       const signature::VerifyOptions& opts) const {
  return key_->VerifySignature(signature, message, opts);
}

void SignerVerifier::Close() const {
  if (!close_) return;
  std::call_once(*closed_, close_);
}

namespace {
Error NotYet(std::string_view what) { return errors::NewUnavailableError(std::string(what)); }
}  // namespace

Result<std::string> SignerVerifier::Bytes(const Context&) const {
  return Fail(NotYet("signer bytes"));
}

Result<std::pair<std::shared_ptr<SignerVerifier>, CloseFunc>> GetSignerVerifier(
    const Context&, const std::string&, const std::string&, const options::KeyOpts&) {
  return Fail(NotYet("GetSignerVerifier"));
}

Result<KeypairAndToken> GetKeypairAndToken(const Context&, const std::string&, const std::string&,
                                           const options::KeyOpts&) {
  return Fail(NotYet("GetKeypairAndToken"));
}

Result<std::pair<bundleComponents, CloseFunc>> GetBundleComponents(
    const Context&, const std::string&, const std::string&, bool, bool, std::string_view,
    const registry::Reference*, std::string_view, const options::KeyOpts&) {
  return Fail(NotYet("GetBundleComponents"));
}

Result<TimestampResult> GetRFC3161Timestamp(const Context&, std::string_view,
                                            const options::KeyOpts&) {
  return Fail(NotYet("GetRFC3161Timestamp"));
}

Result<bool> ShouldUploadToTlog(const Context&, const options::KeyOpts&,
                                const registry::Reference*, bool) {
  return Fail(NotYet("ShouldUploadToTlog"));
}

Result<std::optional<models::LogEntryAnon>> UploadToTlog(const Context&, const options::KeyOpts&,
                                                         const registry::Reference*, bool,
                                                         const std::string&, const UploadFunc&) {
  return Fail(NotYet("UploadToTlog"));
}

Status WriteBundle(const Context&, const SignerVerifier&, const models::LogEntryAnon*,
                   std::string_view, std::string_view, std::string_view, std::string_view,
                   const registry::Reference&, std::string_view, const std::string&, bool,
                   const options::RegistryOptions&) {
  return Fail(NotYet("WriteBundle"));
}

Status WriteNewBundleWithSigningConfig(const Context&, const std::string&, const std::string&,
                                       const root::SigningConfig&,
                                       std::shared_ptr<const root::TrustedMaterial>,
                                       const options::KeyOpts&, std::string_view,
                                       const registry::Reference&, std::string_view,
                                       const std::string&, bool,
                                       const options::RegistryOptions&) {
  return Fail(NotYet("WriteNewBundleWithSigningConfig"));
}

Result<registry::Reference> ParseOCIReference(const Context&, std::string_view,
                                              const registry::NameOptions&) {
  return Fail(NotYet("ParseOCIReference"));
}

Result<signature::PublicKeyDetails> ParseSignatureAlgorithmFlag(std::string_view) {
  return Fail(NotYet("ParseSignatureAlgorithmFlag"));
}

}  // namespace varnel::signcommon
