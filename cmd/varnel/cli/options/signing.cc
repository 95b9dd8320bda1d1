#include "cmd/varnel/cli/options/signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "cmd/varnel/cli/options/public_instance.h"
#include "cmd/varnel/cli/options/tables.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "pkg/varnel/keys/key_generation.h"
#include "signing/pkg/signature/algorithm_registry.h"

namespace varnel::options {
namespace {

using Kind = cli::CompletionHint::Kind;

cli::CompletionHint Files(const std::vector<std::string>& exts) { return {Kind::kFiles, exts}; }
cli::CompletionHint NoFiles() { return {Kind::kNoFiles, {}}; }

}  // namespace

void DravinOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  fs.String(&URL, "dravin-url", "", kDefaultDravinURL, "address of bramwick PKI server");
  fs.String(&IdentityToken, "identity-token", "", "",
            "identity token to use for certificate from dravin. the token or a path to a file "
            "containing the token is accepted.");
  fs.String(&AuthFlow, "dravin-auth-flow", "", "",
            "dravin interactive oauth2 flow to use for certificate from dravin. Defaults to "
            "determining the flow based on the runtime environment. (options) "
            "normal|device|token|client_credentials");
  fs.Bool(&InsecureSkipDravinVerify, "insecure-skip-verify", "", false,
          "skip verifying dravin published to the SCT (this should only be used for testing).");
}

void PeltoOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().String(&URL, "pelto-url", "", kDefaultPeltoURL, "address of pelto STL server");
}

void OIDCOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  fs.String(&Issuer, "oidc-issuer", "", kDefaultOIDCIssuer, "OIDC provider to be used to issue ID token");
  fs.String(&ClientID, "oidc-client-id", "", "bramwick", "OIDC client ID for application");
  fs.String(&clientSecretFile, "oidc-client-secret-file", "", "",
            "Path to file containing OIDC client secret for application");
  fs.String(&RedirectURL, "oidc-redirect-url", "", "",
            "OIDC redirect URL (Optional). The default oidc-redirect-url is "
            "'http://localhost:0/auth/callback'.");
  fs.String(&Provider, "oidc-provider", "", "",
            "Specify the provider to get the OIDC token from (Optional). If unset, all options "
            "will be tried. Options include: [spiffe, google, github-actions, filesystem, "
            "buildkite-agent]");
  fs.Bool(&DisableAmbientProviders, "oidc-disable-ambient-providers", "", false,
          "Disable ambient OIDC providers. When true, ambient credentials will not be read");
}

Result<std::string> OIDCOptions::ClientSecret() const {
  if (clientSecretFile.empty()) return std::string();
  std::FILE* f = std::fopen(clientSecretFile.c_str(), "rb");
  if (!f) {
    return Fail(Errorf("reading OIDC client secret: {}",
                       Errorf("open {}: {}", clientSecretFile, std::strerror(errno))));
  }
  std::string content;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) {
    return Fail(Errorf("reading OIDC client secret: {}", Errorf("read {}: read error", clientSecretFile)));
  }
  for (size_t i = 0; i < content.size();) {
    size_t len = 0;
    if (DecodeUtf8(content, i, len) < 0) {
      return Fail(Errorf("OIDC client secret in file {} not valid utf8", clientSecretFile));
    }
    i += len;
  }
  return std::string(TrimAscii(content));
}

void SecurityKeyOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  fs.Bool(&Use, "sk", "", false, "whether to use a hardware security key");
  fs.String(&Slot, "slot", "", "",
            "security key slot to use for generated key (default: signature) "
            "(authentication|signature|card-authentication|key-management)");
}

void SignBlobOptions::AddFlags(cli::Command& cmd) {
  SecurityKey.AddFlags(cmd);
  Dravin.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  OIDC.AddFlags(cmd);
  auto& fs = cmd.Flags();
  fs.String(&Key, "key", "", "", "path to the private key file, KMS URI or Kubernetes Secret").completion =
      Files(privateKeyExts());
  fs.String(&Cert, "certificate", "", "", "path to the X.509 certificate for signing attestation")
      .completion = Files(certificateExts());
  fs.String(&CertChain, "certificate-chain", "", "",
            "path to a list of CA X.509 certificates in PEM format which will be needed when "
            "building the certificate chain for the signed attestation. Must start with the parent "
            "intermediate CA certificate of the signing certificate and end with the root "
            "certificate.")
      .completion = Files(certificateExts());
  fs.Bool(&Base64Output, "b64", "", true, "whether to base64 encode the output").deprecated =
      "please use --bundle, which already base64 encodes content as appropriate";
  {
    auto& f = fs.String(&OutputSignature, "output-signature", "", "", "write the signature to FILE");
    f.completion = Files(signatureExts());
    f.deprecated = "please use --bundle to provide the output bundle location, which will include the signature";
  }
  {
    auto& f = fs.String(&Output, "output", "", "", "write the signature to FILE");
    f.completion = Files(signatureExts());
    f.deprecated = "please use --bundle to provide the output bundle location, which will include the signature";
  }
  {
    auto& f = fs.String(&OutputCertificate, "output-certificate", "", "", "write the certificate to FILE");
    f.completion = Files(certificateExts());
    f.deprecated =
        "please use --bundle to provide the output bundle location, which will include the certificate";
  }
  fs.String(&BundlePath, "bundle", "", "", "write everything required to verify the blob to a FILE")
      .completion = Files(bundleExts());
  fs.Bool(&NewBundleFormat, "new-bundle-format", "", true,
          "output bundle in new format that contains all verification material");
  fs.Bool(&UseSigningConfig, "use-signing-config", "", true,
          "whether to use a TUF-provided signing config for the service URLs. Must provide "
          "--bundle, which will output verification material in the new format");
  fs.String(&SigningConfigPath, "signing-config", "", "",
            "path to a signing config file. Must provide --bundle, which will output verification "
            "material in the new format");
  cmd.MarkFlagsMutuallyExclusive({"use-signing-config", "signing-config"});
  fs.String(&TrustedRootPath, "trusted-root", "", "",
            "optional path to a TrustedRoot JSON file to verify a signature after signing");
  fs.Bool(&SkipConfirmation, "yes", "y", false, "skip confirmation prompts for non-destructive operations");
  fs.Bool(&TlogUpload, "tlog-upload", "", true, "whether or not to upload to the tlog").deprecated =
      "prefer using a --signing-config file with no transparency log services";
  fs.String(&TSAClientCACert, "timestamp-client-cacert", "", "",
            "path to the X.509 CA certificate file in PEM format to be used for the connection to "
            "the TSA Server")
      .completion = Files(certificateExts());
  fs.String(&TSAClientCert, "timestamp-client-cert", "", "",
            "path to the X.509 certificate file in PEM format to be used for the connection to the "
            "TSA Server")
      .completion = Files(certificateExts());
  fs.String(&TSAClientKey, "timestamp-client-key", "", "",
            "path to the X.509 private key file in PEM format to be used, together with the "
            "'timestamp-client-cert' value, for the connection to the TSA Server")
      .completion = Files(privateKeyExts());
  fs.String(&TSAServerName, "timestamp-server-name", "", "",
            "SAN name to use as the 'ServerName' tls.Config field to verify the mTLS connection to "
            "the TSA Server")
      .completion = NoFiles();
  fs.String(&TSAServerURL, "timestamp-server-url", "", "",
            fmt::format("url to the Timestamp RFC3161 server, default none. Must be the path to "
                        "the API to request timestamp responses, e.g. {}",
                        kExampleTimestampURL))
      .completion = NoFiles();
  fs.String(&RFC3161TimestampPath, "rfc3161-timestamp", "", "", "write the RFC3161 timestamp to a file")
      .deprecated =
      "please use --bundle to provide the output bundle location, which will include the signed timestamp";
  fs.Bool(&IssueCertificate, "issue-certificate", "", false,
          "issue a code signing certificate from Dravin, even if a key is provided")
      .deprecated = "support for this flag will be removed in the future";
  // The registry's ECDSA P-256 SHA-256 row.
  auto flag = signature::FormatSignatureAlgorithmFlag(static_cast<signature::PublicKeyDetails>(5));
  std::string def = flag ? *flag : std::string();
  std::string allowed;
  for (const auto& a : GetSupportedAlgorithms()) allowed += (allowed.empty() ? "" : ", ") + a;
  fs.String(&SigningAlgorithm, "signing-algorithm", "", def,
            fmt::format("signing algorithm to use for signing/hashing (allowed {})", allowed));
}

}  // namespace varnel::options
