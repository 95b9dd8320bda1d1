/*
 * Declares the command-line flags of the signing, attesting and public-key commands and ties each
 * flag to a field of an options record. The helpers in the unnamed namespace hold flags that
 * several records share, so their names, defaults and deprecation texts stay the same across
 * commands. A record's AddFlags first lets its nested records or base add their flags, then adds
 * its own through the helpers or directly. Flags are handed the addresses of fields, so a record
 * must stay alive and in place until parsing is over. Registration does not check values;
 * ClientSecret is the one method here that acts on a parsed value, by reading a file.
 */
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
// For values that are not local paths, such as a server address or a hash, where file names would
// be useless suggestions.
cli::CompletionHint NoFiles() { return {Kind::kNoFiles, {}}; }

// Shared by --output-signature and the --output flag of SignBlobOptions, so both give the same
// advice.
constexpr std::string_view kOutputSignatureDeprecation =
    "please use --bundle to provide the output bundle location, which will include the signature";
// Shared by --rfc3161-timestamp and --rfc3161-timestamp-bundle.
constexpr std::string_view kTimestampDeprecation =
    "please use --bundle to provide the output bundle location, which will include the signed "
    "timestamp";

// The flags that several signing records share, each with the help text of
// `sign` unless a variant is named.

void KeyFlag(cli::FlagSet& fs, std::string* p) {
  // The hint helps only with the file form of the value; a KMS URI or a Secret reference has to be
  // typed out. PublicKeyOptions registers its --key through this helper too, so a change here
  // reaches beyond signing.
  fs.String(p, "key", "", "", "path to the private key file, KMS URI or Kubernetes Secret")
      .completion = Files(privateKeyExts());
}

// --certificate and --certificate-chain: the image form (sign, attest) or
// the blob form (sign-blob, attest-blob).
void CertFlags(cli::FlagSet& fs, std::string* cert, std::string* chain, bool blob) {
  // The blob switch picks help text only. Name, empty default and completion are the same in both
  // forms, so scripts can use the flags alike on either kind of command.
  fs.String(cert, "certificate", "", "",
            blob ? "path to the X.509 certificate for signing attestation"
                 : "path to the X.509 certificate in PEM format to include in the OCI Signature")
      .completion = Files(certificateExts());
  fs.String(chain, "certificate-chain", "", "",
            blob
                ? "path to a list of CA X.509 certificates in PEM format which will be needed when "
                  "building the certificate chain for the signed attestation. Must start with the "
                  "parent intermediate CA certificate of the signing certificate and end with the "
                  "root certificate."
                : "path to a list of CA X.509 certificates in PEM format which will be needed when "
                  "building the certificate chain for the signing certificate. Must start with the "
                  "parent intermediate CA certificate of the signing certificate and end with the "
                  "root certificate. Included in the OCI Signature")
      .completion = Files(certificateExts());
}

void OutputSignatureFlag(cli::FlagSet& fs, std::string* p) {
  // The flag is bound by reference because completion and deprecation are set after registration;
  // on a copy those two settings would be lost.
  auto& f = fs.String(p, "output-signature", "", "", "write the signature to FILE");
  f.completion = Files(signatureExts());
  f.deprecated = kOutputSignatureDeprecation;
}

void OutputCertificateFlag(cli::FlagSet& fs, std::string* p) {
  auto& f = fs.String(p, "output-certificate", "", "", "write the certificate to FILE");
  f.completion = Files(certificateExts());
  f.deprecated =
      "please use --bundle to provide the output bundle location, which will include the "
      "certificate";
}

void BlobBundleFlag(cli::FlagSet& fs, std::string* p) {
  // AttestOptions uses this helper as well, although its other shared flags take the image form.
  // SignOptions registers its own --bundle, since its help speaks of an image.
  fs.String(p, "bundle", "", "", "write everything required to verify the blob to a FILE")
      .completion = Files(bundleExts());
}

void YesFlag(cli::FlagSet& fs, bool* p) {
  fs.Bool(p, "yes", "y", false, "skip confirmation prompts for non-destructive operations");
}

void TlogUploadFlag(cli::FlagSet& fs, bool* p) {
  // On by default, so a user who wants no upload has to give the value false explicitly.
  fs.Bool(p, "tlog-upload", "", true, "whether or not to upload to the tlog").deprecated =
      "prefer using a --signing-config file with no transparency log services";
}

// Completion hints of the five timestamp-authority flags differ by record.
enum class TSAHints { kSign, kSignBlob, kAttest };

// Callers fill this by position, and the five pointers have the same type. The order must stay CA
// certificate, certificate, key, server name, server URL: two swapped entries would still compile
// and send values to the wrong fields.
struct TSAFields {
  std::string* cacert;
  std::string* cert;
  std::string* key;
  std::string* server_name;
  std::string* server_url;
};

// Registers the five flags, then adds hints by record. kSign gets file hints for the three paths
// only; kSignBlob gets those plus "no files" for the server name and the URL; kAttest, used by
// both attest records, gets "no files" for the URL only.
void TSAFlags(cli::FlagSet& fs, const TSAFields& t, TSAHints hints) {
  const bool files = hints != TSAHints::kAttest;
  auto& cacert = fs.String(t.cacert, "timestamp-client-cacert", "", "",
                           "path to the X.509 CA certificate file in PEM format to be used for the "
                           "connection to the TSA Server");
  auto& cert = fs.String(t.cert, "timestamp-client-cert", "", "",
                         "path to the X.509 certificate file in PEM format to be used for the "
                         "connection to the TSA Server");
  auto& key =
      fs.String(t.key, "timestamp-client-key", "", "",
                "path to the X.509 private key file in PEM format to be used, together with "
                "the 'timestamp-client-cert' value, for the connection to the TSA Server");
  auto& name = fs.String(t.server_name, "timestamp-server-name", "", "",
                         "SAN name to use as the 'ServerName' tls.Config field to verify the mTLS "
                         "connection to the TSA Server");
  if (files) {
    // These references were taken before further flags were registered, so the flag set must keep
    // existing flags at a stable address when it grows.
    cacert.completion = Files(certificateExts());
    cert.completion = Files(certificateExts());
    key.completion = Files(privateKeyExts());
  }
  if (hints == TSAHints::kSignBlob) name.completion = NoFiles();
  // The example address is formatted into the help text only; the default stays empty, so no
  // timestamp server is set unless the user names one.
  auto& url =
      fs.String(t.server_url, "timestamp-server-url", "", "",
                fmt::format("url to the Timestamp RFC3161 server, default none. Must be the "
                            "path to the API to request timestamp responses, e.g. {}",
                            kExampleTimestampURL));
  // sign leaves the address without a hint; the others offer no files.
  if (hints != TSAHints::kSign) url.completion = NoFiles();
}

void IssueCertificateFlag(cli::FlagSet& fs, bool* p) {
  // The boolean is meant for use with a key: the default false leaves the supplied key without an
  // issued certificate.
  fs.Bool(p, "issue-certificate", "", false,
          "issue a code signing certificate from Dravin, even if a key is provided")
      .deprecated = "support for this flag will be removed in the future";
}

// --new-bundle-format, --use-signing-config and --signing-config (mutually
// exclusive) in the image form or the blob form of their help texts.
void BundleFormatFlags(cli::Command& cmd, bool* new_format, bool* use_config,
                       std::string* config_path, bool blob, std::string_view new_format_help) {
  // Takes the whole command rather than its flag set because the exclusion rule at the end is
  // recorded on the command. The help of --new-bundle-format is a parameter of its own, since
  // AttestOptions needs a wording that the blob switch cannot pick.
  auto& fs = cmd.Flags();
  fs.Bool(new_format, "new-bundle-format", "", true, new_format_help);
  fs.Bool(use_config, "use-signing-config", "", true,
          blob ? "whether to use a TUF-provided signing config for the service URLs. Must provide "
                 "--bundle, which will output verification material in the new format"
               : "whether to use a TUF-provided signing config for the service URLs. Must set "
                 "--new-bundle-format, which will store verification material in the new format");
  fs.String(config_path, "signing-config", "", "",
            blob ? "path to a signing config file. Must provide --bundle, which will output "
                   "verification material in the new format"
                 : "path to a signing config file. Must provide --new-bundle-format, which will "
                   "store verification material in the new format");
  // The rule refers to the flags by name, so it follows their registration, and a renamed flag
  // must be renamed here too. --use-signing-config is true by default, so the rule is about flags
  // that were given, not about their values.
  cmd.MarkFlagsMutuallyExclusive({"use-signing-config", "signing-config"});
}

void TrustedRootFlag(cli::FlagSet& fs, std::string* p) {
  fs.String(p, "trusted-root", "", "",
            "optional path to a TrustedRoot JSON file to verify a signature after signing");
}

void PeltoEntryTypeFlag(cli::FlagSet& fs, std::string* p) {
  // One list feeds the default, the help text and the completion choices, so the three cannot
  // drift apart. It must not be empty, because front() on an empty vector is undefined, and its
  // first entry is the default: moving entries changes behaviour.
  const auto& types = peltoEntryTypes();
  std::string joined;
  // The separator goes in front of each entry but the first: for entries "x" and "y" the text
  // grows from "" to "x" to "x|y".
  for (const auto& t : types) joined += (joined.empty() ? "" : "|") + t;
  auto& f = fs.String(p, "pelto-entry-type", "", types.front(),
                      "specifies the type to be used for a pelto entry upload (" + joined + ")");
  f.completion = {Kind::kChoices, types};
  f.deprecated =
      "support for this flag will be removed in the future. it is strongly discouraged to rely on "
      "Pelto for attestation storage, and in future releases of Pelto, this functionality will be "
      "removed.";
}

// Used by SignOptions; AttestOptions passes its own sentence instead.
constexpr std::string_view kImageNewBundleHelp =
    "expect the signature/attestation to be packaged in a Bramwick bundle";
// Used by both blob records.
constexpr std::string_view kBlobNewBundleHelp =
    "output bundle in new format that contains all verification material";

}  // namespace

// The texts are stored as typed. Whether --identity-token holds a token or a path, and whether
// --dravin-auth-flow is one of the four listed names, is not settled at this point.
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
  // The command line carries only the path, which keeps the secret itself out of process listings
  // and shell history. ClientSecret reads the file later.
  fs.String(&clientSecretFile, "oidc-client-secret-file", "", "",
            "Path to file containing OIDC client secret for application");
  // The address in the help is not the registered default: without the flag RedirectURL is empty.
  fs.String(&RedirectURL, "oidc-redirect-url", "", "",
            "OIDC redirect URL (Optional). The default oidc-redirect-url is "
            "'http://localhost:0/auth/callback'.");
  // Likewise, an empty Provider means that none was chosen, which the help describes as trying all
  // of them.
  fs.String(&Provider, "oidc-provider", "", "",
            "Specify the provider to get the OIDC token from (Optional). If unset, all options "
            "will be tried. Options include: [spiffe, google, github-actions, filesystem, "
            "buildkite-agent]");
  fs.Bool(&DisableAmbientProviders, "oidc-disable-ambient-providers", "", false,
          "Disable ambient OIDC providers. When true, ambient credentials will not be read");
}

// Reads the file named by --oidc-client-secret-file on each call, without caching. With no path
// set it succeeds with an empty string, so a caller can tell "no secret configured" from a file
// that could not be read, which is an error. The content must be valid UTF-8 and is returned
// trimmed.
Result<std::string> OIDCOptions::ClientSecret() const {
  if (clientSecretFile.empty()) return std::string();
  std::FILE* f = std::fopen(clientSecretFile.c_str(), "rb");
  if (!f) {
    // errno is read right after the failed fopen, before another library call can change it. The
    // nested calls build a message such as "reading OIDC client secret: open /tmp/s: No such file
    // or directory".
    return Fail(Errorf("reading OIDC client secret: {}",
                       Errorf("open {}: {}", clientSecretFile, std::strerror(errno))));
  }
  std::string content;
  char buf[4096];
  // fread returns 0 both at the end of the file and on an error, so the loop ending does not prove
  // that the file was read in full. append takes an explicit length, which keeps zero bytes and
  // short reads intact.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  // The error state has to be saved before fclose, since the stream must not be touched after it.
  // Closing before the test also means that the failure path does not leak the file.
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) {
    return Fail(Errorf("reading OIDC client secret: {}", Errorf("read {}: read error", clientSecretFile)));
  }
  // Walks the content one character at a time: a negative result rejects the file, otherwise len
  // is the size of the character just decoded. For the bytes 61 C3 A9 ("aé") i goes 0, 1, 3 and
  // the loop ends. An empty file skips the loop and passes.
  for (size_t i = 0; i < content.size();) {
    size_t len = 0;
    if (DecodeUtf8(content, i, len) < 0) {
      // The message names the file but not the content, so no part of the secret reaches the
      // output.
      return Fail(Errorf("OIDC client secret in file {} not valid utf8", clientSecretFile));
    }
    i += len;
  }
  // Trimming drops the newline that editors and echo leave at the end, which would otherwise
  // become part of the secret: "abc\n" gives "abc". The UTF-8 check has already covered the
  // untrimmed text.
  return std::string(TrimAscii(content));
}

void SecurityKeyOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  fs.Bool(&Use, "sk", "", false, "whether to use a hardware security key");
  // Slot stays empty when the flag is absent; "signature" is named as the default in the help but
  // is not stored here.
  fs.String(&Slot, "slot", "", "",
            "security key slot to use for generated key (default: signature) "
            "(authentication|signature|card-authentication|key-management)");
}

// Combines the security key flags with the same --key flag that the signing records use. An empty
// OutFile stands for standard output.
void PublicKeyOptions::AddFlags(cli::Command& cmd) {
  SecurityKey.AddFlags(cmd);
  auto& fs = cmd.Flags();
  KeyFlag(fs, &Key);
  fs.String(&OutFile, "outfile", "", "",
            "path to a file to write the public key to (default: standard output)")
      .completion = Files(publicKeyExts());
}

void PredicateOptions::AddFlags(cli::Command& cmd) {
  // The value is free text with no completion choices, because a URI is accepted besides the
  // listed names. Without the flag the type is "custom".
  cmd.Flags().String(
      &Type, "type", "", "custom",
      "specify a predicate type "
      "(slsaprovenance|slsaprovenance02|slsaprovenance1|link|spdx|spdxjson|cyclonedx|"
      "vuln|openvex|custom) or an URI");
}

void PredicateLocalOptions::AddFlags(cli::Command& cmd) {
  // The qualified call adds --type from the base. Unqualified, the name would resolve to this
  // method and recurse without end.
  PredicateOptions::AddFlags(cmd);
  cmd.Flags().String(&Path, "predicate", "", "", "path to the predicate file.");
  cmd.Flags().String(&Statement, "statement", "", "", "path to the statement file.");
  // Makes the parser demand --predicate or --statement, so later code need not handle both being
  // absent. Nothing registered here excludes giving both.
  cmd.MarkFlagsOneRequired({"predicate", "statement"});
}

// Adds the flags for signing images. The nested records put their flags into the same command, so
// a flag added here must not reuse one of their names. Unlike the two blob records, this one also
// takes registry flags.
void SignOptions::AddFlags(cli::Command& cmd) {
  Pelto.AddFlags(cmd);
  Dravin.AddFlags(cmd);
  OIDC.AddFlags(cmd);
  SecurityKey.AddFlags(cmd);
  // Called on the base class part of this record, so the annotation values land in the record
  // itself and not in a nested member.
  AnnotationOptions::AddFlags(cmd);
  Registry.AddFlags(cmd);
  RegistryExperimental.AddFlags(cmd);
  auto& fs = cmd.Flags();
  KeyFlag(fs, &Key);
  CertFlags(fs, &Cert, &CertChain, /*blob=*/false);
  // Upload is on by default; AttestOptions expresses the same choice the other way round with
  // --no-upload.
  fs.Bool(&Upload, "upload", "", true, "whether to upload the signature");
  OutputSignatureFlag(fs, &OutputSignature);
  fs.String(&OutputPayload, "output-payload", "", "", "write the signed payload to FILE");
  OutputCertificateFlag(fs, &OutputCertificate);
  // Same name and completion as BlobBundleFlag, registered separately for the wording about
  // images.
  fs.String(&BundlePath, "bundle", "", "", "write everything required to verify the image to FILE")
      .completion = Files(bundleExts());
  fs.String(&PayloadPath, "payload", "", "",
            "path to a payload file to use rather than generating one");
  fs.Bool(&Recursive, "recursive", "r", false,
          "if a multi-arch image is specified, additionally sign each discrete image");
  fs.String(&Attachment, "attachment", "", "",
            "DEPRECATED, related image attachment to sign (sbom), default none")
      .completion = Files(sbomExts());
  YesFlag(fs, &SkipConfirmation);
  TlogUploadFlag(fs, &TlogUpload);
  TSAFlags(fs, {&TSAClientCACert, &TSAClientCert, &TSAClientKey, &TSAServerName, &TSAServerURL},
           TSAHints::kSign);
  IssueCertificateFlag(fs, &IssueCertificate);
  // A slice flag splits its value at commas, so "a,b" yields two identities and one identity
  // cannot contain a comma. The default is an empty list.
  fs.StringSlice(
      &SignContainerIdentities, "sign-container-identity", "", {},
      "manually set the .critical.docker-reference field for the signed identity, which "
      "is useful when image proxies are being used where the pull reference should match "
      "the signature, this flag is comma delimited. ex: "
      "--sign-container-identity=identity1,identity2");
  fs.Bool(&RecordCreationTimestamp, "record-creation-timestamp", "", false,
          "set the createdAt timestamp in the signature artifact to the time it was created; by "
          "default, varnel sets this to the zero value");
  BundleFormatFlags(cmd, &NewBundleFormat, &UseSigningConfig, &SigningConfigPath, /*blob=*/false,
                    kImageNewBundleHelp);
  TrustedRootFlag(fs, &TrustedRootPath);
}

// Adds the flags for signing a blob. It has no registry flags, uses the blob form of the shared
// help texts, and alone offers --b64, --output and --signing-algorithm.
void SignBlobOptions::AddFlags(cli::Command& cmd) {
  SecurityKey.AddFlags(cmd);
  Dravin.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  OIDC.AddFlags(cmd);
  auto& fs = cmd.Flags();
  KeyFlag(fs, &Key);
  CertFlags(fs, &Cert, &CertChain, /*blob=*/true);
  fs.Bool(&Base64Output, "b64", "", true, "whether to base64 encode the output").deprecated =
      "please use --bundle, which already base64 encodes content as appropriate";
  OutputSignatureFlag(fs, &OutputSignature);
  {
    // An older spelling of --output-signature with the same help, completion and deprecation. It
    // writes to its own field, so giving both flags does not make one overwrite the other during
    // parsing. The braces keep the short name f local.
    auto& f = fs.String(&Output, "output", "", "", "write the signature to FILE");
    f.completion = Files(signatureExts());
    f.deprecated = kOutputSignatureDeprecation;
  }
  OutputCertificateFlag(fs, &OutputCertificate);
  BlobBundleFlag(fs, &BundlePath);
  BundleFormatFlags(cmd, &NewBundleFormat, &UseSigningConfig, &SigningConfigPath, /*blob=*/true,
                    kBlobNewBundleHelp);
  TrustedRootFlag(fs, &TrustedRootPath);
  YesFlag(fs, &SkipConfirmation);
  TlogUploadFlag(fs, &TlogUpload);
  TSAFlags(fs, {&TSAClientCACert, &TSAClientCert, &TSAClientKey, &TSAServerName, &TSAServerURL},
           TSAHints::kSignBlob);
  // The notice is set directly on the returned flag, which needs no name because nothing else is
  // changed on it.
  fs.String(&RFC3161TimestampPath, "rfc3161-timestamp", "", "",
            "write the RFC3161 timestamp to a file")
      .deprecated = kTimestampDeprecation;
  IssueCertificateFlag(fs, &IssueCertificate);
  // The registry's ECDSA P-256 SHA-256 row; help and default are computed
  // at each registration.
  auto flag = signature::FormatSignatureAlgorithmFlag(static_cast<signature::PublicKeyDetails>(5));
  // If the algorithm cannot be formatted, the default becomes an empty string and registration
  // goes on, so one failed lookup does not stop the command from being built.
  std::string def = flag ? *flag : std::string();
  // Joined like the pelto entry types but with ", ": "x" and "y" give "x, y". The list appears
  // only in the help; the flag itself accepts any text at parse time.
  std::string allowed;
  for (const auto& a : GetSupportedAlgorithms()) allowed += (allowed.empty() ? "" : ", ") + a;
  fs.String(&SigningAlgorithm, "signing-algorithm", "", def,
            fmt::format("signing algorithm to use for signing/hashing (allowed {})", allowed));
}

// Adds the flags for attesting images. Certificate and bundle-format help use the image form,
// while --bundle comes from the blob helper.
void AttestOptions::AddFlags(cli::Command& cmd) {
  SecurityKey.AddFlags(cmd);
  Predicate.AddFlags(cmd);
  Dravin.AddFlags(cmd);
  OIDC.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  Registry.AddFlags(cmd);
  auto& fs = cmd.Flags();
  KeyFlag(fs, &Key);
  CertFlags(fs, &Cert, &CertChain, /*blob=*/false);
  // False by default, so the attestation is uploaded unless the user opts out.
  fs.Bool(&NoUpload, "no-upload", "", false,
          "do not upload the generated attestation, but send the attestation output to STDOUT");
  fs.Bool(&Replace, "replace", "", false, "");
  YesFlag(fs, &SkipConfirmation);
  TlogUploadFlag(fs, &TlogUpload);
  PeltoEntryTypeFlag(fs, &PeltoEntryType);
  TSAFlags(fs, {&TSAClientCACert, &TSAClientCert, &TSAClientKey, &TSAServerName, &TSAServerURL},
           TSAHints::kAttest);
  fs.Bool(&RecordCreationTimestamp, "record-creation-timestamp", "", false,
          "set the createdAt timestamp in the attestation artifact to the time it was created; by "
          "default, varnel sets this to the zero value");
  IssueCertificateFlag(fs, &IssueCertificate);
  BlobBundleFlag(fs, &BundlePath);
  // The help differs from that of SignOptions because the bundle is attached through the referrers
  // API here.
  BundleFormatFlags(cmd, &NewBundleFormat, &UseSigningConfig, &SigningConfigPath, /*blob=*/false,
                    "attach a Bramwick bundle using OCI referrers API");
  TrustedRootFlag(fs, &TrustedRootPath);
}

// Adds the flags for attesting a blob. It shares the predicate and entry-type flags with
// AttestOptions and the blob help texts with SignBlobOptions, and like the latter has no registry
// flags.
void AttestBlobOptions::AddFlags(cli::Command& cmd) {
  Predicate.AddFlags(cmd);
  Pelto.AddFlags(cmd);
  Dravin.AddFlags(cmd);
  OIDC.AddFlags(cmd);
  SecurityKey.AddFlags(cmd);
  auto& fs = cmd.Flags();
  KeyFlag(fs, &Key);
  CertFlags(fs, &Cert, &CertChain, /*blob=*/true);
  OutputSignatureFlag(fs, &OutputSignature);
  // Not deprecated, unlike the signature and certificate outputs on either side of it.
  fs.String(&OutputAttestation, "output-attestation", "", "", "write the attestation to FILE");
  OutputCertificateFlag(fs, &OutputCertificate);
  BlobBundleFlag(fs, &BundlePath);
  BundleFormatFlags(cmd, &NewBundleFormat, &UseSigningConfig, &SigningConfigPath, /*blob=*/true,
                    kBlobNewBundleHelp);
  TrustedRootFlag(fs, &TrustedRootPath);
  // The value is a digest typed as text, so file completion is switched off. Length and
  // hexadecimal digits are not checked at registration.
  fs.String(&Hash, "hash", "", "",
            "hash of blob in hexadecimal (base16). Used if you want to sign an artifact stored "
            "elsewhere and have the hash")
      .completion = NoFiles();
  YesFlag(fs, &SkipConfirmation);
  TlogUploadFlag(fs, &TlogUpload);
  PeltoEntryTypeFlag(fs, &PeltoEntryType);
  TSAFlags(fs, {&TSAClientCACert, &TSAClientCert, &TSAClientKey, &TSAServerName, &TSAServerURL},
           TSAHints::kAttest);
  // The flag name ends in "-bundle", unlike the --rfc3161-timestamp of SignBlobOptions, although
  // both records store the value in a field of the same name. A script moved between the two
  // commands has to change the flag.
  fs.String(&RFC3161TimestampPath, "rfc3161-timestamp-bundle", "", "",
            "path to an RFC 3161 timestamp bundle FILE")
      .deprecated = kTimestampDeprecation;
  IssueCertificateFlag(fs, &IssueCertificate);
}

}  // namespace varnel::options
