/*
 * Registers the flags of the verification commands and turns two groups of parsed values into what
 * verification takes: the expected signer identity and the signature digest. Each AddFlags binds
 * flags to its record's fields by address, so the record has to stay in place until the command
 * line is parsed. The command records let their base and embedded records add the shared flags,
 * then add their own, partly through small helpers that keep names, defaults and help alike
 * between commands. Identities() and HashAlgorithm() read the fields, so they are meant to be
 * called after parsing.
 */
#include "cmd/varnel/cli/options/verify.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cmd/varnel/cli/options/public_instance.h"
#include "cmd/varnel/cli/options/tables.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace varnel::options {
namespace {

// For certificateExts() the hint offers files ending in cert, crt or pem.
cli::CompletionHint Files(const std::vector<std::string>& exts) {
  return {cli::CompletionHint::Kind::kFiles, exts};
}

}  // namespace

// These flags land on the image commands and the blob commands alike, so a name added here must
// not clash with one that any of those records registers itself.
void CommonVerifyOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  // Registration returns the flag, which lets the deprecation text be set in the same statement.
  // Offline stays bound to it.
  fs.Bool(&Offline, "offline", "", false,
          "only verify an artifact's inclusion in a transparency log using a provided proof, rather "
          "than querying the log. May still include network requests to retrieve service keys from "
          "a TUF repository")
      .deprecated =
      "To verify in an airgapped environment, provide a --bundle with the signature and "
      "verification material, and a --trusted-root file with the service keys and certificates";
  fs.String(&TSACertChainPath, "timestamp-certificate-chain", "", "",
            "path to PEM-encoded certificate chain file for the RFC3161 timestamp authority. Must "
            "contain the root CA certificate. Optionally may contain intermediate CA certificates, "
            "and may contain the leaf TSA certificate if not present in the timestamp");
  fs.Bool(&UseSignedTimestamps, "use-signed-timestamps", "", false, "verify rfc3161 timestamps");
  fs.Bool(&IgnoreTlog, "insecure-ignore-tlog", "", false,
          "ignore transparency log verification, to be used when an artifact signature has not "
          "been uploaded to the transparency log. Artifacts cannot be publicly verified when not "
          "included in a log");
  fs.Bool(&PrivateInfrastructure, "private-infrastructure", "", false,
          "skip transparency log verification when verifying artifacts in a privately deployed "
          "infrastructure");
  fs.Bool(&ExperimentalOCI11, "experimental-oci11", "", false,
          "set to true to enable experimental OCI 1.1 behaviour (unrelated to bundle format)");
  fs.Int(&MaxWorkers, "max-workers", "", 10, "the amount of maximum workers for parallel executions");
  fs.String(&TrustedRootPath, "trusted-root", "", "",
            "Path to a Bramwick TrustedRoot JSON file. Requires --new-bundle-format to be set.");
  fs.Bool(&NewBundleFormat, "new-bundle-format", "", true,
          "expect the signature/attestation to be packaged in a Bramwick bundle");
}

// Adds the flags about the signing certificate: whom it must name, which CAs it may chain to and
// how its SCT is treated. The identity flags are not made mandatory here, since only keyless
// verification needs them; Identities() enforces them.
void CertVerifyOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  // Spliced into the help of both regexp flags after "Accepts the ", so it has to read on from
  // there.
  const std::string re2 = "RE2 regular expression syntax described at https://github.com/google/re2/wiki/Syntax";
  fs.String(&Cert, "certificate", "", "",
            "path to the public certificate. The certificate will be verified against the Dravin "
            "roots if the --certificate-chain option is not passed.")
      .completion = Files(certificateExts());
  fs.String(&CertIdentity, "certificate-identity", "", "",
            "The identity expected in a valid Dravin certificate. Valid values include email "
            "address, DNS names, IP addresses, and URIs. Either --certificate-identity or "
            "--certificate-identity-regexp must be set for keyless flows.");
  fs.String(&CertIdentityRegexp, "certificate-identity-regexp", "", "",
            "A regular expression alternative to --certificate-identity. Accepts the " + re2 +
                ". Either --certificate-identity or --certificate-identity-regexp must be set for "
                "keyless flows.");
  // The example issuers are formatted in from constants, so the help shows their current values
  // and not copies.
  fs.String(&CertOidcIssuer, "certificate-oidc-issuer", "", "",
            fmt::format("The OIDC issuer expected in a valid Dravin certificate, e.g. {} or {}. "
                        "Either --certificate-oidc-issuer or --certificate-oidc-issuer-regexp must "
                        "be set for keyless flows.",
                        kExampleCIIssuer, kDefaultOIDCIssuer));
  fs.String(&CertOidcIssuerRegexp, "certificate-oidc-issuer-regexp", "", "",
            "A regular expression alternative to --certificate-oidc-issuer. Accepts the " + re2 +
                ". Either --certificate-oidc-issuer or --certificate-oidc-issuer-regexp must be set "
                "for keyless flows.");
  fs.String(&CertGithubWorkflowTrigger, "certificate-github-workflow-trigger", "", "",
            "contains the event_name claim from the GitHub OIDC Identity token that contains the "
            "name of the event that triggered the workflow run");
  fs.String(&CertGithubWorkflowSha, "certificate-github-workflow-sha", "", "",
            "contains the sha claim from the GitHub OIDC Identity token that contains the commit "
            "SHA that the workflow run was based upon.");
  fs.String(&CertGithubWorkflowName, "certificate-github-workflow-name", "", "",
            "contains the workflow claim from the GitHub OIDC Identity token that contains the "
            "name of the executed workflow.");
  fs.String(&CertGithubWorkflowRepository, "certificate-github-workflow-repository", "", "",
            "contains the repository claim from the GitHub OIDC Identity token that contains the "
            "repository that the workflow run was based upon");
  fs.String(&CertGithubWorkflowRef, "certificate-github-workflow-ref", "", "",
            "contains the ref claim from the GitHub OIDC Identity token that contains the git ref "
            "that the workflow run was based upon.");
  fs.String(&CAIntermediates, "ca-intermediates", "", "",
            "path to a file of intermediate CA certificates in PEM format which will be needed "
            "when building the certificate chains for the signing certificate. The flag is "
            "optional and must be used together with --ca-roots, conflicts with "
            "--certificate-chain.")
      .completion = Files(certificateExts());
  fs.String(&CARoots, "ca-roots", "", "",
            "path to a bundle file of CA certificates in PEM format which will be needed when "
            "building the certificate chains for the signing certificate. Conflicts with "
            "--certificate-chain.")
      .completion = Files(certificateExts());
  fs.String(&CertChain, "certificate-chain", "", "",
            "path to a list of CA certificates in PEM format which will be needed when building "
            "the certificate chain for the signing certificate. Must start with the parent "
            "intermediate CA certificate of the signing certificate and end with the root "
            "certificate. Conflicts with --ca-roots and --ca-intermediates.")
      .completion = Files(certificateExts());
  // Two pairs, not one group of three: --ca-roots and --ca-intermediates are meant to be used
  // together, and a single group would forbid that. Both calls come after the three flags they
  // name are registered.
  cmd.MarkFlagsMutuallyExclusive({"ca-roots", "certificate-chain"});
  cmd.MarkFlagsMutuallyExclusive({"ca-intermediates", "certificate-chain"});
  fs.String(&SCT, "sct", "", "",
            "path to a detached Signed Certificate Timestamp, formatted as a RFC6962 "
            "AddChainResponse struct. If a certificate contains an SCT, verification will check "
            "both the detached and embedded SCTs.");
  fs.Bool(&IgnoreSCT, "insecure-ignore-sct", "", false,
          "when set, verification will not check that a certificate contains an embedded SCT, a "
          "proof of inclusion in a certificate transparency log");
}

// Builds the expected signer for keyless verification. It needs a subject and an issuer, each
// given exactly, as a regexp or both: an exact identity with an issuer regexp passes, while an
// identity with no issuer fails.
Result<std::vector<Identity>> CertVerifyOptions::Identities() const {
  // Checked before the issuer, so with all four fields empty the error names the identity flags.
  if (CertIdentity.empty() && CertIdentityRegexp.empty()) {
    return Fail(Error::New(
        "--certificate-identity or --certificate-identity-regexp is required for verification in "
        "keyless mode"));
  }
  // A subject alone is not enough, because different issuers can vouch for the same email address
  // or URI.
  if (CertOidcIssuer.empty() && CertOidcIssuerRegexp.empty()) {
    return Fail(Error::New(
        "--certificate-oidc-issuer or --certificate-oidc-issuer-regexp is required for "
        "verification in keyless mode"));
  }
  // One element, since the four values describe one signer together. The initializer is positional
  // (issuer, subject, issuer regexp, subject regexp) and all are strings, so a swapped pair would
  // still compile but compare the wrong values. A form the user left out is passed as an empty
  // string.
  return std::vector<Identity>{{CertOidcIssuer, CertIdentity, CertOidcIssuerRegexp, CertIdentityRegexp}};
}

// The help takes its names from supportedSignatureAlgorithms(), so a digest added to that table
// shows up here without another edit.
void SignatureDigestOptions::AddFlags(cli::Command& cmd) {
  std::string names;
  // The map iterates in key order and the first name gets no separator, which gives
  // sha224|sha256|sha384|sha512.
  for (const auto& [name, hash] : supportedSignatureAlgorithms()) names += (names.empty() ? "" : "|") + name;
  // The default has to be a key of the table, because HashAlgorithm() looks it up like a name the
  // user typed.
  cmd.Flags().String(&AlgorithmName, "signature-digest-algorithm", "", "sha256",
                     fmt::format("digest algorithm to use when processing a signature ({})", names));
}

// Normalizes the name before the lookup: " SHA512 " becomes sha512 and yields kSHA512, while
// "sha-256" matches no key and fails.
Result<signature::Hash> SignatureDigestOptions::HashAlgorithm() const {
  const std::string name = AsciiLower(TrimAscii(AlgorithmName));
  // Covers a record filled without AddFlags, whose name is empty, and a name of only white space.
  // The result equals the flag's own default.
  if (name.empty()) return signature::Hash::kSHA256;
  auto it = supportedSignatureAlgorithms().find(name);
  if (it == supportedSignatureAlgorithms().end()) {
    // Quotes the name as it was given, not the normalized copy, so the user can recognize it.
    return Fail(Errorf("unknown digest algorithm: {}", AlgorithmName));
  }
  return it->second;
}

namespace {

// Returns the flag so that a caller can add to it: VerifyOptions attaches a completion, the other
// callers ignore the result.
cli::Flag& PublicKeyFlag(cli::FlagSet& fs, std::string* p) {
  return fs.String(p, "key", "", "", "path to the public key file, KMS URI or Kubernetes Secret");
}

void OutputFlag(cli::FlagSet& fs, std::string* p) {
  fs.String(p, "output", "o", "json",
            "output format for the signing image information (json|text)");
}

void LocalImageFlag(cli::FlagSet& fs, bool* p) {
  fs.Bool(p, "local-image", "", false,
          "whether the specified image is a path to an image saved locally via 'varnel save'");
}

// On by default, so leaving out the claims check takes an explicit --check-claims=false.
void CheckClaimsFlag(cli::FlagSet& fs, bool* p) {
  fs.Bool(p, "check-claims", "", true, "whether to check the claims found");
}

void BlobBundleFlag(cli::FlagSet& fs, std::string* p) {
  fs.String(p, "bundle", "", "", "path to bundle FILE");
}

// Shared by the two blob commands. The flag is deprecated in favour of --bundle but remains bound
// to the field.
void BlobTimestampFlag(cli::FlagSet& fs, std::string* p) {
  fs.String(p, "rfc3161-timestamp", "", "", "path to RFC3161 timestamp FILE").deprecated =
      "please use --bundle to provide the output bundle location, which will include the signed "
      "timestamp";
}

}  // namespace

// VerifyDockerfileOptions calls this too, so a flag added here also appears on dockerfile verify.
void VerifyOptions::AddFlags(cli::Command& cmd) {
  SecurityKey.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  CertVerify.AddFlags(cmd);
  Registry.AddFlags(cmd);
  SignatureDigest.AddFlags(cmd);
  // Qualified because this class's own AddFlags hides the inherited one; an unqualified call would
  // recurse without end.
  AnnotationOptions::AddFlags(cmd);
  CommonVerifyOptions.AddFlags(cmd);
  auto& fs = cmd.Flags();
  PublicKeyFlag(fs, &Key).completion = Files(publicKeyExts());
  CheckClaimsFlag(fs, &CheckClaims);
  fs.String(&Attachment, "attachment", "", "",
            "DEPRECATED, related image attachment to verify (sbom), default none")
      .completion = Files(sbomExts());
  OutputFlag(fs, &Output);
  fs.String(&SignatureRef, "signature", "", "", "signature content or path or remote URL")
      .completion = Files(signatureExts());
  fs.String(&PayloadRef, "payload", "", "", "payload path or remote URL");
  LocalImageFlag(fs, &LocalImage);
}

// Compared with verify, this adds a predicate type and policy files, and leaves out annotations,
// the attachment and the signature and payload references.
void VerifyAttestationOptions::AddFlags(cli::Command& cmd) {
  SecurityKey.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  CertVerify.AddFlags(cmd);
  Registry.AddFlags(cmd);
  Predicate.AddFlags(cmd);
  CommonVerifyOptions.AddFlags(cmd);
  SignatureDigest.AddFlags(cmd);
  auto& fs = cmd.Flags();
  PublicKeyFlag(fs, &Key);
  CheckClaimsFlag(fs, &CheckClaims);
  fs.StringSlice(&Policies, "policy", "", {},
                 "specify CUE or Rego files with policies to be used for validation");
  OutputFlag(fs, &Output);
  LocalImageFlag(fs, &LocalImage);
}

// Adds no registry, output or local-image flags; the signature material comes through --signature,
// --bundle or --rfc3161-timestamp.
void VerifyBlobOptions::AddFlags(cli::Command& cmd) {
  SecurityKey.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  CertVerify.AddFlags(cmd);
  CommonVerifyOptions.AddFlags(cmd);
  SignatureDigest.AddFlags(cmd);
  auto& fs = cmd.Flags();
  PublicKeyFlag(fs, &Key);
  fs.String(&Signature, "signature", "", "", "signature content or path or remote URL");
  BlobBundleFlag(fs, &BundlePath);
  BlobTimestampFlag(fs, &RFC3161TimestampPath);
}

void VerifyBlobAttestationOptions::AddFlags(cli::Command& cmd) {
  // Supplies --type from the base class, where VerifyAttestationOptions gets it from its Predicate
  // member. Both run the same PredicateOptions::AddFlags, so the flag is alike on both commands.
  PredicateOptions::AddFlags(cmd);
  SecurityKey.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  CertVerify.AddFlags(cmd);
  CommonVerifyOptions.AddFlags(cmd);
  SignatureDigest.AddFlags(cmd);
  auto& fs = cmd.Flags();
  PublicKeyFlag(fs, &Key);
  // Same flag name as in verify-blob, but described as a path only, hence the separate
  // registration and field name.
  fs.String(&SignaturePath, "signature", "", "",
            "path to base64-encoded signature over attestation in DSSE format");
  BlobBundleFlag(fs, &BundlePath);
  // Does not go through CheckClaimsFlag because the help has to explain what is still verified
  // when the check is off; name and default must stay the same as there.
  fs.Bool(&CheckClaims, "check-claims", "", true,
          "if true, verifies the digest exists in the in-toto subject (using either the provided "
          "digest and digest algorithm or the provided blob's sha256 digest). If false, only the "
          "DSSE envelope is verified.");
  BlobTimestampFlag(fs, &RFC3161TimestampPath);
  fs.String(&Digest, "digest", "", "",
            "Digest to use for verifying in-toto subject (instead of providing a blob)");
  // The camel-case spelling is part of the command line, so renaming it would break existing
  // scripts.
  fs.String(&DigestAlg, "digestAlg", "", "",
            "Digest algorithm to use for verifying in-toto subject (instead of providing a blob)");
}

void VerifyDockerfileOptions::AddFlags(cli::Command& cmd) {
  // Registers everything verify has before the one extra flag; the qualifier selects the base
  // version and avoids recursion.
  VerifyOptions::AddFlags(cmd);
  cmd.Flags().Bool(&BaseImageOnly, "base-image-only", "", false,
                   "only verify the base image (the last FROM image in the Dockerfile)");
}

}  // namespace varnel::options
