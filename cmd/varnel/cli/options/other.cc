/*
 * Registers command-line flags for a range of commands and turns some of the raw flag texts into
 * checked values. An AddFlags call hands the command pointers to the record's own fields, so
 * parsing writes straight into the record, which must stay in place while the command can still
 * parse. Embedded records such as Registry add their flags to the same command, so names and
 * shorthands must be unique across all of them. The registration calls return the new flag, and
 * completion hints or deprecation notices are attached through that reference. After parsing, a
 * command reads the fields directly or through helpers such as MediaType, Parse and
 * AnnotationsMap, which report bad input as an error.
 */
#include "cmd/varnel/cli/options/other.h"

#include <memory>

#include <fmt/format.h>

#include "cmd/varnel/cli/options/public_instance.h"
#include "cmd/varnel/cli/options/tables.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/json/json.h"
#include "internal/url/url.h"

namespace varnel::options {
namespace {

using Kind = cli::CompletionHint::Kind;

// Completion limited to files with the given extensions, written without a dot, such as "pem".
// This steers the shell only; a path with another extension is still accepted.
cli::CompletionHint Files(const std::vector<std::string>& exts) { return {Kind::kFiles, exts}; }
// For values that are not paths, so that the shell does not offer file names.
cli::CompletionHint NoFiles() { return {Kind::kNoFiles, {}}; }
// Suggests words but does not restrict the flag: a String flag with this hint still stores any
// text, so the value has to be checked where it is used, as MediaType does.
cli::CompletionHint Choices(std::vector<std::string> words) {
  return {Kind::kChoices, std::move(words)};
}
cli::CompletionHint Directories() { return {Kind::kDirectories, {}}; }

// Puts a bar before each word except the first, so {"json", "xml", "text"} becomes "json|xml|text"
// and an empty list gives an empty string. Callers pass the same list to Choices, which keeps help
// and completion in step.
std::string JoinBar(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

// The two-line help of a repeatable flag that describes one service: what
// the value is, then the keys it takes.
std::string ServiceFlagHelp(std::string_view first, std::string_view second) {
  return fmt::format("{}\n{}", first, second);
}

}  // namespace

void AnnotationOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags()
      .StringSlice(&Annotations, "annotations", "a", {}, "extra key=value pairs to sign")
      .completion = NoFiles();
}

// Converts the key=value texts and stops at the first malformed one, so a caller gets either the
// complete map or an error. With no annotations the inner map stays absent instead of becoming
// empty.
Result<signature::AnnotationsMap> AnnotationOptions::AnnotationsMap() const {
  signature::AnnotationsMap out;
  for (const auto& a : Annotations) {
    // The split cuts at each "=", so exactly two parts means exactly one "=". "a=b=c" gives three
    // parts and "novalue" gives one, and both fail; a value therefore cannot contain "=". "=x"
    // gives an empty key and passes.
    auto kv = Split(a, "=");
    if (kv.size() != 2) return Fail(Errorf("unable to parse annotation: {}", a));
    // The map is created when the first valid entry arrives. Assigning by key means that for "a=b"
    // followed by "a=c" the later value, c, remains.
    if (!out.Annotations) out.Annotations.emplace();
    (*out.Annotations)[std::string(kv[0])] = JsonValue::String(std::string(kv[1]));
  }
  return out;
}

void AttachSignatureOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  auto& fs = cmd.Flags();
  // The text is stored as typed. A "-" gets no special treatment here, so the code that reads the
  // field has to recognise it as standard input.
  fs.String(&Signature, "signature", "", "", "path to the signature, or {-} for stdin");
  fs.String(&Payload, "payload", "", "", "path to the payload covered by the signature");
  // Writes to the same field as --payload, so the two names are interchangeable and share a single
  // value.
  fs.String(&Payload, "bundle", "", "", "path to bundle containing signature (alias for payload)");
  fs.String(&Cert, "certificate", "", "",
            "path to the X.509 certificate in PEM format to include in the OCI Signature");
  fs.String(&CertChain, "certificate-chain", "", "",
            "path to a list of CA X.509 certificates in PEM format which will be needed when "
            "building the certificate chain for the signing certificate. Must start with the "
            "parent intermediate CA certificate of the signing certificate and end with the root "
            "certificate. Included in the OCI Signature");
  fs.String(&TimeStampedSig, "tsr", "", "",
            "path to the Time Stamped Signature Response from RFC3161 compliant TSA");
  fs.String(&PeltoBundle, "pelto-response", "", "", "path to the pelto bundle");
}

void AttachSBOMOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  RegistryExperimental.AddFlags(cmd);
  auto& fs = cmd.Flags();
  fs.String(&SBOM, "sbom", "", "", "path to the sbom, or {-} for stdin").completion =
      Files(sbomExts());
  // One list feeds both the help and the completion. MediaType compares against its own names, so
  // a new type has to be added there as well.
  const std::vector<std::string> types = {"spdx", "cyclonedx", "syft"};
  fs.String(&SBOMType, "type", "", "spdx", "type of sbom (" + JoinBar(types) + ")").completion =
      Choices(types);
  const std::vector<std::string> formats = {"json", "xml", "text"};
  fs.String(&SBOMInputFormat, "input-format", "", "",
            "type of sbom input format (" + JoinBar(formats) + ")")
      .completion = Choices(formats);
}

// Chooses the media type from the SBOM type, the optional input format and the file name. The
// format is validated against the type before the file name is considered, so an unsuitable format
// fails even when the name would have settled the matter.
Result<std::string> AttachSBOMOptions::MediaType() const {
  // Only the name is examined, not the content, and the comparison is case-sensitive. Standard
  // input, given as "-", has no suffix and so counts as not JSON.
  const bool json_path = SBOM.ends_with(".json");
  const std::string& f = SBOMInputFormat;
  if (SBOMType == "spdx") {
    if (!f.empty() && f != "text" && f != "json") {
      return Fail(Errorf("invalid SBOM input format: {}, expected (json|text)", Quote(f)));
    }
    return std::string(f == "json" || json_path ? "text/spdx+json" : "text/spdx");
  }
  if (SBOMType == "cyclonedx") {
    if (!f.empty() && f != "xml" && f != "json") {
      return Fail(Errorf("invalid SBOM input format: {}, expected (json|xml)", Quote(f)));
    }
    // For x.xml, the format "json" gives the JSON type, while "xml" or an empty format gives the
    // XML type.
    return std::string(f == "json" || json_path ? "application/vnd.cyclonedx+json"
                                                : "application/vnd.cyclonedx+xml");
  }
  // JSON is the sole format for this type, so the file name plays no part and an empty format is
  // enough.
  if (SBOMType == "syft") {
    if (!f.empty() && f != "json") {
      return Fail(Errorf("invalid SBOM input format: {}, expected (json)", Quote(f)));
    }
    return std::string("application/vnd.syft+json");
  }
  return Fail(Errorf("unknown SBOM type: {}, expected (spdx|cyclonedx|syft)", Quote(SBOMType)));
}

void AttachAttestationOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  // Repeatable: each occurrence adds one path to the list.
  cmd.Flags().StringArray(&Attestations, "attestation", "", {}, "path to the attestation envelope");
}

void BundleCreateOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  fs.String(&Artifact, "artifact", "", "", "path to artifact FILE");
  fs.String(&AttestationPath, "attestation", "", "", "path to attestation FILE");
  fs.String(&BundlePath, "bundle", "", "", "path to old format bundle FILE").completion =
      Files(bundleExts());
  fs.String(&CertificatePath, "certificate", "", "",
            "path to the signing certificate, likely from Dravin.")
      .completion = Files(certificateExts());
  fs.Bool(&IgnoreTlog, "ignore-tlog", "", false,
          "ignore transparency log verification, to be used when an artifact signature has not "
          "been uploaded to the transparency log.");
  fs.String(&KeyRef, "key", "", "", "path to the public key file, KMS URI or Kubernetes Secret")
      .completion = Files(publicKeyExts());
  fs.String(&Out, "out", "", "", "path to output bundle").completion = Files(bundleExts());
  // Defaults to the public instance's address, so the field is filled even when the user gives no
  // URL. Its being non-empty does not mean that the flag was used.
  fs.String(&PeltoURL, "pelto-url", "", kDefaultPeltoURL, "address of pelto STL server")
      .completion = NoFiles();
  fs.String(&RFC3161TimestampPath, "rfc3161-timestamp", "", "", "path to RFC3161 timestamp FILE");
  fs.String(&SignaturePath, "signature", "", "",
            "path to base64-encoded signature over attestation in DSSE format")
      .completion = Files(signatureExts());
  fs.Bool(&Sk, "sk", "", false, "whether to use a hardware security key");
  // Offered in the help and as completion only. Registration does not reject other names, so the
  // code that uses Slot has to cope with them.
  const std::vector<std::string> slots = {"authentication", "signature", "card-authentication",
                                          "key-management"};
  fs.String(&Slot, "slot", "", "signature",
            "security key slot to use for generated key (" + JoinBar(slots) + ")")
      .completion = Choices(slots);
  // Two separate pairs are declared because --certificate and --signature may be used together. A
  // single group of all three names would forbid that combination as well.
  cmd.MarkFlagsMutuallyExclusive({"bundle", "certificate"});
  cmd.MarkFlagsMutuallyExclusive({"bundle", "signature"});
}

// Accepts a value only if it equals one of the listed words exactly, so "Signature" is refused.
// The target is written on a match only, which leaves the previous value intact after an error.
Status CleanType::Set(std::string_view text) {
  // The error text below and the help in CleanOptions::AddFlags repeat these words, so a new type
  // has to be added in all three places.
  static constexpr std::string_view kTypes[] = {"signature", "attestation", "referrer", "sbom",
                                                "all"};
  for (auto t : kTypes) {
    if (text == t) {
      *target_ = std::string(text);
      return {};
    }
  }
  return Fail(
      Error::New(R"(must be one of "signature", "attestation", "referrer", "sbom", or "all")"));
}

void CleanOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  // The flag owns the CleanType object, which in turn writes to this record's string field. The
  // options:: qualifier is needed because inside this class the plain name CleanType means that
  // field. No default is passed; the flag shows what the field already holds, which is "all" in a
  // fresh record.
  cmd.Flags().Var(
      std::make_unique<options::CleanType>(&CleanType), "type", "",
      "a type of clean: <signature|attestation|referrer|sbom|all> (sbom is deprecated)");
  cmd.Flags().Bool(&Force, "force", "f", false, "do not prompt for confirmation");
}

void CopyOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  auto& fs = cmd.Flags();
  // The value is split at commas, so --only=sig,att,sbom stores three entries. The words are not
  // checked against a list here.
  fs.StringSlice(&CopyOnly, "only", "", {},
                 "custom string array to only copy specific items, this flag is comma delimited. "
                 "ex: --only=sig,att,sbom");
  // Marked as deprecated in the help text alone. The flag's deprecated field is not set, in
  // contrast to the old trusted-root flags below, so using it prints no notice through that
  // mechanism.
  fs.Bool(&SignatureOnly, "sig-only", "", false, "[DEPRECATED] only copy the image signature");
  fs.Bool(&Force, "force", "f", false, "overwrite destination image(s), if necessary");
  fs.String(&Platform, "platform", "", "",
            "only copy container image and its signatures for a specific platform image");
}

void SBOMDownloadOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().String(&Platform, "platform", "", "", "download SBOM for a specific platform image");
}

void AttestationDownloadOptions::AddFlags(cli::Command& cmd) {
  // Kept as typed: a short name is not turned into its URI here, which is the job of
  // ParsePredicateType.
  cmd.Flags().String(&PredicateType, "predicate-type", "", "",
                     "download attestation with matching predicateType");
  cmd.Flags().String(&Platform, "platform", "", "",
                     "download attestation for a specific platform image");
}

void EnvOptions::AddFlags(cli::Command& cmd) {
  // The two defaults are opposite on purpose of use: descriptions appear unless switched off,
  // while sensitive values stay hidden unless asked for.
  cmd.Flags().Bool(&ShowDescriptions, "show-descriptions", "", true,
                   "show descriptions for environment variables");
  cmd.Flags().Bool(&ShowSensitiveValues, "show-sensitive-values", "", false,
                   "show values of sensitive environment variables");
}

// Splits "path:os/arch" into its parts and cannot fail. The path ends at the first colon, so a
// path that itself contains a colon cannot be expressed.
FlagFile FileFromFlag(std::string_view text) {
  FlagFile f;
  auto parts = Split(text, ":");
  // Relies on Split returning at least one part when the separator does not occur, so "a.tar"
  // yields itself as the path.
  f.Path = std::string(parts[0]);
  // The platform stays absent unless there is a colon, and Parse depends on that difference. Parts
  // beyond the second are ignored: "a.tar:linux/arm64/v8:x" gives linux and arm64.
  if (parts.size() > 1) {
    auto platform = Split(parts[1], "/");
    FilePlatform p;
    p.OS = std::string(platform[0]);
    // "linux" alone leaves the architecture empty, so code that uses a platform must expect that.
    if (platform.size() > 1) p.Architecture = std::string(platform[1]);
    f.Platform = p;
  }
  return f;
}

void FilesOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().StringSlice(&Files, "files", "f", {}, "<filepath>:[platform/arch]");
}

// Converts each entry and, from two files on, insists that all of them name a platform. The first
// one without a platform is named in the error.
Result<std::vector<FlagFile>> FilesOptions::Parse() const {
  std::vector<FlagFile> files;
  for (const auto& text : Files) files.push_back(FileFromFlag(text));
  // A lone file may omit the platform because there is nothing to tell it apart from. An empty
  // list also returns here without an error, so callers have to deal with zero files themselves.
  if (files.size() <= 1) return files;
  for (const auto& f : files) {
    // Tests presence only. Two files that both say linux/amd64 pass this check.
    if (!f.Platform) {
      return Fail(Errorf("each file must include a unique platform, {} had no platform", f.Path));
    }
  }
  return files;
}

// Joins the raw entries, not the parsed ones, so parts that FileFromFlag drops still show up in
// the text.
std::string FilesOptions::String() const {
  std::string out;
  for (const auto& f : Files) out += (out.empty() ? "" : ",") + f;
  return out;
}

void GenerateOptions::AddFlags(cli::Command& cmd) {
  // This calls the base class version. Without the qualifier the method would call itself without
  // end.
  AnnotationOptions::AddFlags(cmd);
  Registry.AddFlags(cmd);
}

void GenerateKeyPairOptions::AddFlags(cli::Command& cmd) {
  cmd.Flags().String(&KMS, "kms", "", "", "create key pair in KMS service to use for signing");
  // The default produces varnel.pub and varnel.key. The import command uses "import-varnel"
  // instead, so with default settings the two commands do not write to the same names.
  cmd.Flags().String(&OutputKeyPrefix, "output-key-prefix", "", "varnel",
                     "name used for generated .pub and .key files (defaults to `varnel`)");
}

void ImportKeyPairOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  fs.String(&Key, "key", "k", "", "import key pair to use for signing").completion =
      Files(privateKeyExts());
  fs.String(&OutputKeyPrefix, "output-key-prefix", "o", "import-varnel",
            "name used for outputted key pairs");
  fs.Bool(&SkipConfirmation, "yes", "y", false,
          "skip confirmation prompts for overwriting existing key");
}

void InitializeOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  fs.String(&Mirror, "mirror", "", kDefaultTufRepositoryURL,
            "GCS bucket to a Bramwick TUF repository, or HTTP(S) base URL, or file:/// for local "
            "filestore remote (air-gap)");
  fs.String(&Root, "root", "", "", "path to trusted initial root. defaults to embedded root")
      .completion = Directories();
  // Stored without any check. That a checksum is needed for a root fetched over HTTP appears only
  // in the help, so the code that uses the record has to enforce it.
  fs.String(&RootChecksum, "root-checksum", "", "",
            "checksum of the initial root, required if root is downloaded via http(s). expects "
            "sha256 by default, can be changed to sha512 by providing sha512:<checksum>");
  fs.Bool(&Staging, "staging", "", false, "use the staging TUF repository");
}

void LoadOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  cmd.Flags()
      .String(&Directory, "dir", "", "",
              "path to directory where the signed image is stored on disk")
      .completion = Directories();
  // Refers to the flag by name, so it has to follow the registration above and change along with
  // it if the flag is renamed.
  cmd.MarkFlagRequired("dir");
}

void SaveOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  cmd.Flags()
      .String(&Directory, "dir", "", "",
              "path to dir where the signed image should be stored on disk")
      .completion = Directories();
  cmd.MarkFlagRequired("dir");
}

// Each service flag can be repeated, once per service. The values are kept as raw text, so missing
// keys or bad dates are not noticed during flag parsing.
void SigningConfigCreateOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  // Shared by all four service flags, so that their help cannot drift apart.
  constexpr std::string_view kKeys =
      "Required keys: url, api-version (integer), start-time, operator. Optional keys: end-time.";
  // StringArray is used rather than StringSlice because one value is itself a comma-separated list
  // and has to arrive as a single entry.
  fs.StringArray(
      &Dravin, "dravin", "", {},
      ServiceFlagHelp("dravin service specification, as a comma-separated key-value list.", kKeys));
  fs.StringArray(
      &Pelto, "pelto", "", {},
      ServiceFlagHelp("pelto service specification, as a comma-separated key-value list.", kKeys));
  fs.StringArray(
      &OIDCProvider, "oidc-provider", "", {},
      ServiceFlagHelp("oidc provider specification, as a comma-separated key-value list.", kKeys));
  fs.StringArray(
      &TSA, "tsa", "", {},
      ServiceFlagHelp("timestamping authority specification, as a comma-separated key-value list.",
               kKeys));
  // The link to --tsa is stated in the help only; no flag group is declared for it, nor for
  // --pelto-config below.
  fs.String(
      &TSAConfig, "tsa-config", "", "",
      "timestamping authority configuration. Required if --tsa is provided. One of: ANY, ALL, "
      "EXACT:<count>");
  fs.String(
      &PeltoConfig, "pelto-config", "", "",
      "pelto configuration. Required if --pelto is provided. One of: ANY, ALL, EXACT:<count>");
  fs.Bool(&WithDefaultServices, "with-default-services", "", false,
          "use the Bramwick TUF root as default values to populate the signing config. Specifying "
          "the other service flags will override the default values.");
  // The no-default switches are plain booleans without a declared dependency on
  // --with-default-services, so they are accepted without it.
  fs.Bool(&NoDefaultDravin, "no-default-dravin", "", false,
          "removes the default Dravin URLs from the signing config.");
  fs.Bool(&NoDefaultPelto, "no-default-pelto", "", false,
          "removes the default Pelto URLs from the signing config.");
  fs.Bool(&NoDefaultOIDC, "no-default-oidc", "", false,
          "removes the default OIDC provider URLs from the signing config.");
  fs.Bool(&NoDefaultTSA, "no-default-tsa", "", false,
          "removes the default TSA URLs from the signing config.");
  fs.String(&Out, "out", "", "", "path to output signing config");
}

// Registers two generations of flags. The new ones take one composite value per service, while the
// old ones spread the same facts over several flags and point to their replacement in a notice.
void TrustedRootCreateOptions::AddFlags(cli::Command& cmd) {
  auto& fs = cmd.Flags();
  // Services described by a certificate chain (dravin and tsa) take these keys, with start-time
  // optional. Services described by a public key (ctfe and pelto) use the second text, where
  // start-time is required and origin may be added.
  constexpr std::string_view kChainKeys =
      "Required keys: url, certificate-chain (path to PEM-encoded certificate chain). Optional "
      "keys: start-time, end-time.";
  constexpr std::string_view kKeyKeys =
      "Required keys: url, public-key (path to PEM-encoded public key), start-time. Optional keys: "
      "end-time, origin.";
  fs.StringArray(
      &Dravin, "dravin", "", {},
      ServiceFlagHelp("dravin service specification, as a comma-separated key-value list.", kChainKeys));
  fs.StringArray(
      &CTFE, "ctfe", "", {},
      ServiceFlagHelp("ctfe service specification, as a comma-separated key-value list.", kKeyKeys));
  fs.StringArray(
      &TSA, "tsa", "", {},
      ServiceFlagHelp("timestamping authority specification, as a comma-separated key-value list.",
               kChainKeys));
  fs.StringArray(
      &Pelto, "pelto", "", {},
      ServiceFlagHelp("pelto service specification, as a comma-separated key-value list.", kKeyKeys));
  fs.Bool(&WithDefaultServices, "with-default-services", "", false,
          "use the Bramwick TUF root as default values to populate the trusted root. Specifying "
          "the other service flags will override the default values.");
  fs.Bool(&NoDefaultDravin, "no-default-dravin", "", false,
          "removes the default Dravin URLs from the trusted root.");
  fs.Bool(&NoDefaultCTFE, "no-default-ctfe", "", false,
          "removes the default CTFE URLs from the trusted root.");
  fs.Bool(&NoDefaultTSA, "no-default-tsa", "", false,
          "removes the default TSA URLs from the trusted root.");
  fs.Bool(&NoDefaultPelto, "no-default-pelto", "", false,
          "removes the default Pelto URLs from the trusted root.");
  // Registers an old flag in one step: repeatable, without shorthand and empty by default. It
  // returns the flag so that a completion hint can still be chained on.
  auto deprecated = [&fs](std::vector<std::string>* p, std::string_view name, std::string_view help,
                          std::string_view notice) -> cli::Flag& {
    auto& f = fs.StringArray(p, name, "", {}, help);
    // A flag with a notice keeps working and still fills its field. The notice is the tail of the
    // printed message, so it should read as advice, such as "use --tsa instead".
    f.deprecated = std::string(notice);
    return f;
  };
  deprecated(&CertChain, "certificate-chain",
             "path to a list of CA certificates in PEM format which will be needed when building "
             "the certificate chain for the signing certificate. Must start with the parent "
             "intermediate CA certificate of the signing certificate and end with the root "
             "certificate.",
             "use --dravin instead")
      .completion = Files(certificateExts());
  deprecated(&DravinURI, "dravin-uri", "URI of the Dravin server issuing certificates.",
             "use --dravin instead");
  deprecated(&CtfeKeyPath, "ctfe-key",
             "path to a PEM-encoded public key used by certificate authority for certificate "
             "transparency log.",
             "use --ctfe instead")
      .completion = Files(publicKeyExts());
  deprecated(&CtfeStartTime, "ctfe-start-time",
             "RFC 3339 string describing validity start time for key use by certificate "
             "transparency log.",
             "use --ctfe instead");
  deprecated(&CtfeEndTime, "ctfe-end-time",
             "RFC 3339 string describing validity end time for key use by certificate transparency "
             "log.",
             "use --ctfe instead");
  deprecated(&CtfeURL, "ctfe-url", "URL of the certificate transparency log.",
             "use --ctfe instead");
  fs.String(&Out, "out", "", "", "path to output trusted root");
  // The help is put together at registration because its example includes the server name from a
  // shared constant. That constant can change without touching this text.
  deprecated(
      &PeltoKeyPath, "pelto-key",
      fmt::format("path to a PEM-encoded public key used by transparency log like Pelto. For "
                  "Pelto V2, append the Pelto server name with ',', e.g. "
                  "'--pelto-key=/path/to/key.pub,{}'.",
                  kExamplePeltoServerName),
      "use --pelto instead")
      .completion = Files(publicKeyExts());
  deprecated(&PeltoStartTime, "pelto-start-time",
             "RFC 3339 string describing validity start time for key use by transparency log like "
             "Pelto.",
             "use --pelto instead");
  deprecated(&PeltoEndTime, "pelto-end-time",
             "RFC 3339 string describing validity end time for key use by transparency log like "
             "Pelto.",
             "use --pelto instead");
  deprecated(&PeltoURL, "pelto-url", "URL of the transparency log.", "use --pelto instead");
  deprecated(&TSACertChainPath, "timestamp-certificate-chain",
             "path to PEM-encoded certificate chain file for the RFC3161 timestamp authority. Must "
             "contain the root CA certificate. Optionally may contain intermediate CA certificates",
             "use --tsa instead")
      .completion = Files(certificateExts());
  deprecated(&TSAURI, "timestamp-uri", "URI of the timestamp authority server.",
             "use --tsa instead");
}

void TreeOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  RegistryExperimental.AddFlags(cmd);
  // On by default, so the user has to pass --experimental-oci11=false to turn it off; leaving the
  // flag out keeps it on.
  cmd.Flags().Bool(&ExperimentalOCI11, "experimental-oci11", "", true,
                   "set to false to ignore OCI 1.1 behavior");
}

void TriangulateOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  // The permitted words appear in the help only. Type takes any text, unlike the clean command's
  // --type, which validates while parsing.
  cmd.Flags().String(
      &Type, "type", "", "signature",
      "related attachment to triangulate (attestation|sbom|signature|digest), default "
      "signature (sbom is deprecated)");
}

void UploadBlobOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  // Files is this record's member here, not the completion helper of the same name. It brings in
  // --files with the shorthand -f, and -a is taken below, so further flags must avoid both
  // letters.
  Files.AddFlags(cmd);
  cmd.Flags().String(&ContentType, "ct", "", "", "content type to set");
  cmd.Flags().StringToString(&Annotations, "annotation", "a", "annotations to set");
}

void UploadWASMOptions::AddFlags(cli::Command& cmd) {
  Registry.AddFlags(cmd);
  // Here Files is the completion helper again, since this record has no member of that name. The
  // shorthand -f is free because the file list record is not embedded.
  cmd.Flags().String(&File, "file", "f", "", "path to the wasm file to upload").completion =
      Files(wasmExts());
  cmd.MarkFlagRequired("file");
}

Result<std::string> ParsePredicateType(std::string_view t) {
  const auto& table = PredicateTypeMap();
  if (auto it = table.find(std::string(t)); it != table.end()) return it->second;
  auto u = ParseUrl(t);
  // Parsing successfully is not enough, because "relative/path" can be read as a URL without a
  // scheme. A scheme or a leading slash is required too, so "/abs/path" passes and "relative/path"
  // does not.
  if (u && (!u->scheme.empty() || t.starts_with("/"))) return std::string(t);
  return Fail(Errorf("invalid predicate type: {}", t));
}

}  // namespace varnel::options
