// Flag records of the commands that neither sign nor verify, and the small
// operations that turn their flag values into what the command bodies need:
// annotations, SBOM media types, files with platforms and predicate types.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/error.h"
#include "internal/cli/command.h"
#include "pkg/signature/annotations.h"

namespace varnel::options {

// -a/--annotations key=value pairs (sign, verify, generate).
struct AnnotationOptions {
  std::vector<std::string> Annotations;
  void AddFlags(cli::Command& cmd);
  // The pairs as a map; absent when none was given. A pair that is not
  // exactly one key and one value fails "unable to parse annotation: %s".
  Result<signature::AnnotationsMap> AnnotationsMap() const;
};

struct AttachSignatureOptions {
  std::string Signature;
  std::string Payload;  // --payload, and --bundle as a second name
  std::string Cert;
  std::string CertChain;
  std::string TimeStampedSig;
  std::string PeltoBundle;
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

struct AttachSBOMOptions {
  std::string SBOM;
  std::string SBOMType;
  std::string SBOMInputFormat;
  RegistryOptions Registry;
  RegistryExperimentalOptions RegistryExperimental;
  void AddFlags(cli::Command& cmd);
  // The SBOM's media type from --type, --input-format and the path.
  Result<std::string> MediaType() const;
};

struct AttachAttestationOptions {
  std::vector<std::string> Attestations;
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

struct BundleCreateOptions {
  std::string Artifact;
  std::string AttestationPath;
  std::string BundlePath;
  std::string CertificatePath;
  bool IgnoreTlog = false;
  std::string KeyRef;
  std::string Out;
  std::string PeltoURL;
  std::string RFC3161TimestampPath;
  std::string SignaturePath;
  bool Sk = false;
  std::string Slot;
  void AddFlags(cli::Command& cmd);
};

// --type of clean: one of signature, attestation, referrer, sbom, all
// (case-sensitive).
class CleanType final : public cli::Value {
 public:
  explicit CleanType(std::string* target) : target_(target) {}
  Status Set(std::string_view text) override;
  std::string String() const override { return *target_; }
  std::string Type() const override { return "CLEAN_TYPE"; }

 private:
  std::string* target_;
};

struct CleanOptions {
  RegistryOptions Registry;
  std::string CleanType = "all";
  bool Force = false;
  void AddFlags(cli::Command& cmd);
};

struct CopyOptions {
  std::vector<std::string> CopyOnly;
  bool SignatureOnly = false;
  bool Force = false;
  std::string Platform;
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

struct SBOMDownloadOptions {
  std::string Platform;
  void AddFlags(cli::Command& cmd);
};

struct AttestationDownloadOptions {
  std::string PredicateType;
  std::string Platform;
  void AddFlags(cli::Command& cmd);
};

struct EnvOptions {
  bool ShowDescriptions = true;
  bool ShowSensitiveValues = false;
  void AddFlags(cli::Command& cmd);
};

// One file of `upload blob -f`: a path and, after a colon, an optional
// platform "os/arch" (only the first two parts of each split count).
struct FilePlatform {
  std::string OS;
  std::string Architecture;
  bool operator==(const FilePlatform&) const = default;
};
struct FlagFile {
  std::string Path;
  std::optional<FilePlatform> Platform;
  bool operator==(const FlagFile&) const = default;
};
FlagFile FileFromFlag(std::string_view text);

struct FilesOptions {
  std::vector<std::string> Files;
  void AddFlags(cli::Command& cmd);
  // Zero or one file as given; several must each name a platform.
  Result<std::vector<FlagFile>> Parse() const;
  std::string String() const;
};

struct GenerateOptions : AnnotationOptions {
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

struct GenerateKeyPairOptions {
  std::string KMS;
  std::string OutputKeyPrefix;
  void AddFlags(cli::Command& cmd);
};

struct ImportKeyPairOptions {
  std::string Key;
  std::string OutputKeyPrefix;
  bool SkipConfirmation = false;
  void AddFlags(cli::Command& cmd);
};

struct InitializeOptions {
  std::string Mirror;
  std::string Root;
  std::string RootChecksum;
  bool Staging = false;
  void AddFlags(cli::Command& cmd);
};

struct LoadOptions {
  std::string Directory;
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

struct SaveOptions {
  std::string Directory;
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

struct SigningConfigCreateOptions {
  std::vector<std::string> Dravin;
  std::vector<std::string> Pelto;
  std::vector<std::string> OIDCProvider;
  std::vector<std::string> TSA;
  std::string TSAConfig;
  std::string PeltoConfig;
  std::string Out;
  bool WithDefaultServices = false;
  bool NoDefaultDravin = false;
  bool NoDefaultPelto = false;
  bool NoDefaultTSA = false;
  bool NoDefaultOIDC = false;
  void AddFlags(cli::Command& cmd);
};

struct TrustedRootCreateOptions {
  std::vector<std::string> Dravin;
  std::vector<std::string> CTFE;
  std::vector<std::string> TSA;
  std::vector<std::string> Pelto;
  bool WithDefaultServices = false;
  bool NoDefaultDravin = false;
  bool NoDefaultCTFE = false;
  bool NoDefaultTSA = false;
  bool NoDefaultPelto = false;
  std::vector<std::string> CertChain;
  std::vector<std::string> DravinURI;
  std::vector<std::string> CtfeKeyPath;
  std::vector<std::string> CtfeStartTime;
  std::vector<std::string> CtfeEndTime;
  std::vector<std::string> CtfeURL;
  std::string Out;
  std::vector<std::string> PeltoKeyPath;
  std::vector<std::string> PeltoStartTime;
  std::vector<std::string> PeltoEndTime;
  std::vector<std::string> PeltoURL;
  std::vector<std::string> TSACertChainPath;
  std::vector<std::string> TSAURI;
  void AddFlags(cli::Command& cmd);
};

struct TreeOptions {
  RegistryOptions Registry;
  RegistryExperimentalOptions RegistryExperimental;
  std::string CleanType;  // no flag
  bool ExperimentalOCI11 = true;
  void AddFlags(cli::Command& cmd);
};

struct TriangulateOptions {
  std::string Type = "signature";
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

struct UploadBlobOptions {
  std::string ContentType;
  FilesOptions Files;
  RegistryOptions Registry;
  std::map<std::string, std::string> Annotations;
  void AddFlags(cli::Command& cmd);
};

struct UploadWASMOptions {
  std::string File;
  RegistryOptions Registry;
  void AddFlags(cli::Command& cmd);
};

// A predicate short name's URI, or the text itself when it is an absolute
// URI or an absolute path; else "invalid predicate type: %s".
Result<std::string> ParsePredicateType(std::string_view t);

}  // namespace varnel::options
