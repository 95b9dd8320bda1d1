/*
 * Holds the static description of the varnel command line: one constant row per command or command
 * group, carrying its help text, its argument rule and a few flags. The rows do nothing
 * themselves; a caller gets the whole table as a read-only span from CommandTable() and has to act
 * on the fields. Nesting is written in the path text, so a command belongs to the group whose path
 * comes before the last space. Everything is built at compile time and kept in an unnamed
 * namespace, which leaves that accessor as the one way in from other source files.
 */
#include "cmd/varnel/cli/command_table.h"

namespace varnel::cli_tree {
namespace {

using enum ArgRule;
using enum CommandKind;

// Replacement advice for the copy row, which refers to it through its deprecated field. The
// adjacent literals join into one string at compile time, so each \n is what separates the lines;
// dropping one would run two bullets together. The last line has no \n, so whatever prints the
// text must supply its own line ending. It starts in lower case, reading as the continuation of a
// sentence. It must stay constexpr and stay above kTable, because a constexpr table can only be
// initialized from constants already declared.
constexpr std::string_view kCopyDeprecated =
    "there are several options you can use instead:\n"
    "  - \"oras copy -r\" will copy images and referring artifacts\n"
    "  - \"varnel save\" to write to disk, followed by \"varnel load\" for a new registry\n"
    "  - \"varnel download\" followed by \"varnel attach\" to just copy the bundle";

// Same shape as the copy notice, but for the triangulate row: a lower-case lead-in, one \n per
// line except the last, and two bullets. Only these two rows set the deprecated field. The sbom
// rows are marked differently, with DEPRECATED written into their short_help and sbom_long_help
// set to true, so a search on the deprecated field alone does not find them.
constexpr std::string_view kTriangulateDeprecated =
    "instead you can use:\n"
    "  - \"oras discover\" will show referring artifacts that exist\n"
    "  - \"varnel tree\" will show referring artifacts and old image references";

// Designated initializers must follow the field order of CommandSpec, and omitted fields take
// their defaults. Groups precede their children: "attach sbom" sits under "attach", while
// "verify-blob" is a single word and top-level. The args rule is read with n: copy has kExact with
// 2, for source and destination; verify-blob-attestation has kAtMost with 1, so its blob path may
// be left out. Raw strings keep indentation, tabs and trailing backslashes exactly, so the shell
// continuations under "trusted-root create" survive, and reindenting would change the help. A
// parenthesis directly followed by a double quote ends such a string early.
constexpr CommandSpec kTable[] = {
    {.path = "attach",
     .short_help = "Provides utilities for attaching artifacts to other artifacts in a registry",
     .kind = kGroup},
    {.path = "attach signature",
     .short_help = "Attach signatures to the supplied container image",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = R"(  varnel attach signature [--payload <path>] [--signature < path>] [--tsr < path>] [--pelto-response < path>] <image uri>

  # attach the payload, then sign it with another tool
  varnel attach signature --payload payload.json $IMAGE

  # attach the payload and its signature
  varnel attach signature --payload payload.json --signature base64.sig $IMAGE

  # attach the payload, its signature and a signed timestamp response
  varnel attach signature --payload payload.json --signature base64.sig --tsr tsr.tsr $IMAGE

  # attach the payload, its signature and the transparency-log response or log bundle
  varnel attach signature --payload payload.json --signature base64.sig --pelto-response pelto.response $IMAGE)"},
    {.path = "attach sbom",
     .short_help = "DEPRECATED: Attach sbom to the supplied container image",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = "  varnel attach sbom <image uri>",
     .sbom_long_help = true},
    {.path = "attach attestation",
     .short_help = "Attach attestation to the supplied container image",
     .args = kAtLeast,
     .n = 1,
     .env = true,
     .example = R"(  varnel attach attestation --attestation <payload path> <image uri>

  # attach attestations from a local file
  varnel attach attestation --attestation <attestation file path> <image uri>

  # attach attestations from several files
  varnel attach attestation --attestation <attestation file path> --attestation <attestation file path> <image uri>

  # attach in-toto attestation bundles from a file of JSON lines
  varnel attach attestation --attestation <JSON lines file path> <image uri>)"},
    {.path = "attest",
     .short_help = "Attest the supplied container image.",
     .args = kAtLeast,
     .n = 1,
     .env = true,
     .example = R"(  varnel attest --key <key path>|<kms uri> [--predicate <path>] [--a key=value] [--no-upload=true|false] [--record-creation-timestamp=true|false] [--f] [--r] <image uri>

  # attach an attestation to a container image, keyless, waiting up to 90 seconds
  varnel attest --timeout 90s --predicate <FILE> --type <TYPE> <IMAGE>

  # attach an attestation to a container image with a local key pair file
  varnel attest --predicate <FILE> --type <TYPE> --key varnel.key <IMAGE>

  # attach an attestation to a container image with a key pair stored in Azure Key Vault
  varnel attest --predicate <FILE> --type <TYPE> --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY] <IMAGE>

  # attach an attestation to a container image with a key pair stored in AWS KMS
  varnel attest --predicate <FILE> --type <TYPE> --key awskms://[ENDPOINT]/[ID/ALIAS/ARN] <IMAGE>

  # attach an attestation to a container image with a key pair stored in Google Cloud KMS
  varnel attest --predicate <FILE> --type <TYPE> --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY]/versions/[VERSION] <IMAGE>

  # attach an attestation to a container image with a key pair stored in Hashicorp Vault
  varnel attest --predicate <FILE> --type <TYPE> --key hashivault://[KEY] <IMAGE>

  # attach an attestation with a local key pair file, a certificate and its chain
  varnel attest --predicate <FILE> --type <TYPE> --key varnel.key --cert cert.pem --cert-chain chain.pem <IMAGE>

  # attach an attestation to a container image in a registry without full OCI media-type support
  VARNEL_DOCKER_MEDIA_TYPES=1 varnel attest --predicate <FILE> --type <TYPE> --key varnel.key legacy-registry.example.com/my/image

  # supply the predicate on standard input
  cat <FILE> | varnel attest --predicate - --type <TYPE> --key varnel.key <IMAGE>

  # write the signed attestation to standard output instead of uploading it
  varnel attest --predicate <FILE> --type <TYPE> --key varnel.key --no-upload true <IMAGE>

  # record the time the attestation image was created
  varnel attest --predicate <FILE> --type <TYPE> --key varnel.key --record-creation-timestamp <IMAGE>)"},
    {.path = "attest-blob",
     .short_help = "Attest the supplied blob.",
     .env = true,
     .example = R"(  varnel attest-blob --key <key path>|<kms uri> [--predicate <path>] [--a key=value] [--f] [--r] <BLOB uri>

  # attach an attestation to a blob with a local key pair file and write the attestation to a file
  varnel attest-blob --predicate <FILE> --type <TYPE> --key varnel.key --output-attestation <path> <BLOB>

  # attach an attestation to a blob with a key pair stored in Azure Key Vault
  varnel attest-blob --predicate <FILE> --type <TYPE> --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY] <BLOB>

  # attach an attestation to a blob with a key pair stored in AWS KMS
  varnel attest-blob --predicate <FILE> --type <TYPE> --key awskms://[ENDPOINT]/[ID/ALIAS/ARN] <BLOB>

  # attach an attestation to a blob with a key pair stored in Google Cloud KMS
  varnel attest-blob --predicate <FILE> --type <TYPE> --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY]/versions/[VERSION] <BLOB>

  # attach an attestation to a blob with a key pair stored in Hashicorp Vault
  varnel attest-blob --predicate <FILE> --type <TYPE> --key hashivault://[KEY] <BLOB>

  # supply the predicate on standard input and skip the confirmation prompts
  cat <FILE> | varnel attest-blob --predicate - --type <TYPE> --key varnel.key --yes <BLOB>)"},
    {.path = "bundle",
     .short_help = "Interact with a Bramwick protobuf bundle",
     .kind = kGroup,
     .long_help = "Tools for interacting with a Bramwick protobuf bundle"},
    {.path = "bundle create",
     .short_help = "Create a Bramwick protobuf bundle",
     .long_help = "Create a Bramwick protobuf bundle by supplying signed material"},
    {.path = "clean",
     .short_help = "Remove all signatures from an image.",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = "  varnel clean <IMAGE>"},
    {.path = "debug", .kind = kHiddenGroup},
    {.path = "debug providers", .short_help = "Show enabled/disabled OIDC providers."},
    {.path = "tree",
     .short_help = "Display supply chain security related artifacts for an image such as "
                   "signatures, SBOMs and attestations",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = "  varnel tree <IMAGE>"},
    {.path = "completion",
     .short_help = "Generate completion script",
     .args = kExact,
     .n = 1,
     .long_help = R"(To load completions:

Bash:

  $ source <(varnel completion bash)

  # To load completions for each session, execute once:
  # Linux:
  $ varnel completion bash > /etc/bash_completion.d/varnel

Zsh:

  # If shell completion is not already enabled in your environment,
  # you will need to enable it.  You can execute the following once:

  $ echo "autoload -U compinit; compinit" >> ~/.zshrc

  # To load completions for each session, execute once:
  $ varnel completion zsh > "${fpath[1]}/_varnel"

  # You will need to start a new shell for this setup to take effect.

Fish:

  $ varnel completion fish | source

  # To load completions for each session, execute once:
  $ varnel completion fish > ~/.config/fish/completions/varnel.fish

PowerShell:

  PS> varnel completion powershell | Out-String | Invoke-Expression

  # To load completions for every new session, run:
  PS> varnel completion powershell > varnel.ps1
  # and source this file from your PowerShell profile.
)"},
    {.path = "copy",
     .short_help = "Copy the supplied container image and signatures.",
     .args = kExact,
     .n = 2,
     .env = true,
     .example = R"(  varnel copy <source image> <destination image>

  # copy a container image and its signatures
  varnel copy registry.example.com/src:latest registry.example.com/dest:latest

  # copy the signatures only
  varnel copy --only=sig registry.example.com/src registry.example.com/dest

  # copy the signatures, attestations and SBOMs only
  varnel copy --only=sig,att,sbom registry.example.com/src registry.example.com/dest

  # overwrite the destination image and its signatures
  varnel copy -f registry.example.com/src registry.example.com/dest

  # copy one platform's image and its signatures
  varnel copy --platform=linux/amd64 registry.example.com/src registry.example.com/dest)",
     .deprecated = kCopyDeprecated},
    {.path = "dockerfile",
     .short_help = "Provides utilities for discovering images in and performing operations on "
                   "Dockerfiles",
     .kind = kGroup},
    {.path = "dockerfile verify",
     .short_help = "Verify a signature on the base image specified in the Dockerfile",
     .args = kExact,
     .n = 1,
     .env = true,
     .long_help = R"(Verify signature and annotations on images in a Dockerfile by checking claims
against the transparency log.

Shell-like variables in the Dockerfile's FROM lines will be substituted with values from the OS ENV.)",
     .example = R"(  varnel dockerfile verify --key <key path>|<key url>|<kms uri> <path/to/Dockerfile>

  # verify all images in the Dockerfile, keyless
  varnel dockerfile verify --certificate-identity=<identity> --certificate-oidc-issuer=<issuer> <path/to/Dockerfile>

  # verify only the base image (the last FROM image)
  varnel dockerfile verify --base-image-only --key varnel.pub <path/to/Dockerfile>

  # additionally verify specified annotations
  varnel dockerfile verify -a key1=val1 -a key2=val2 --key varnel.pub <path/to/Dockerfile>

  # verify images with a public key file
  varnel dockerfile verify --key varnel.pub <path/to/Dockerfile>

  # verify images with a public key provided by URL
  varnel dockerfile verify --key https://keys.example.com/varnel.pub <path/to/Dockerfile>

  # verify images with a public key stored in Azure Key Vault
  varnel dockerfile verify --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY] <path/to/Dockerfile>

  # verify images with a public key stored in AWS KMS
  varnel dockerfile verify --key awskms://[ENDPOINT]/[ID/ALIAS/ARN] <path/to/Dockerfile>

  # verify images with a public key stored in Google Cloud KMS
  varnel dockerfile verify --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY] <path/to/Dockerfile>

  # verify images with a public key stored in Hashicorp Vault
  varnel dockerfile verify --key hashivault://[KEY] <path/to/Dockerfile>)"},
    {.path = "download",
     .short_help = "Provides utilities for downloading artifacts and attached artifacts in a "
                   "registry",
     .kind = kGroup},
    {.path = "download signature",
     .short_help = "Download signatures from the supplied container image",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = "  varnel download signature <image uri>"},
    {.path = "download sbom",
     .short_help = "DEPRECATED: Download SBOMs from the supplied container image",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = "  varnel download sbom <image uri>",
     .sbom_long_help = true},
    {.path = "download attestation",
     .short_help = "Download in-toto attestations from the supplied container image",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = "  varnel download attestation <image uri> [--predicate-type]"},
    {.path = "generate",
     .short_help = "Generates (unsigned) signature payloads from the supplied container image.",
     .args = kExact,
     .n = 1,
     .env = true,
     .long_help = R"(Generates an unsigned payload from the supplied container image and flags.
This payload matches the one generated by the "varnel sign" command and can be used if you need
to sign payloads with another release signing tool.)",
     .example = R"(  varnel generate [--a key=value] <image uri>

  # Generate a simple payload for an image
  varnel generate <IMAGE>

  # Generate a payload with specific annotations
  varnel generate -a foo=bar <IMAGE>

  # Use this payload with another signing tool
  varnel generate <IMAGE> | openssl dgst -sha256 -sign varnel.key | base64)"},
    {.path = "generate-key-pair",
     .short_help = "Generates a key-pair.",
     .env = true,
     .long_help = "Generates a key-pair for signing.",
     .example = R"(  varnel generate-key-pair [--kms KMSPATH]

  # generate key-pair and write to varnel.key and varnel.pub files
  varnel generate-key-pair

  # generate key-pair and write to custom named my-key.key and my-key.pub files
  varnel generate-key-pair --output-key-prefix my-key

  # generate a key-pair in Azure Key Vault
  varnel generate-key-pair --kms azurekms://[VAULT_NAME][VAULT_URI]/[KEY]

  # generate a key-pair in AWS KMS
  varnel generate-key-pair --kms awskms://[ENDPOINT]/[ID/ALIAS/ARN]

  # generate a key-pair in Google Cloud KMS
  varnel generate-key-pair --kms gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY]

  # generate a key-pair in Hashicorp Vault
  varnel generate-key-pair --kms hashivault://[KEY]

  # generate a key-pair in a Kubernetes Secret
  varnel generate-key-pair k8s://[NAMESPACE]/[NAME]

  # generate a key-pair in GitHub
  varnel generate-key-pair github://[OWNER]/[PROJECT_NAME]

  # generate a key-pair in GitLab with project name
  varnel generate-key-pair gitlab://[OWNER]/[PROJECT_NAME]

  # generate a key-pair in GitLab with project id
  varnel generate-key-pair gitlab://[PROJECT_ID]

  # generate a key-pair in GitLab with group name
  varnel generate-key-pair gitlab://[GROUP_NAME]

  # generate a key-pair in GitLab with subgroup name
  varnel generate-key-pair gitlab://[GROUP_NAME]/[SUBGROUP_NAME]

CAVEATS:
  This command interactively prompts for a password. You can use
  the VARNEL_PASSWORD environment variable to provide one.)"},
    {.path = "import-key-pair",
     .short_help = "Imports a PEM-encoded RSA or EC private key.",
     .env = true,
     .long_help = "Imports a PEM-encoded RSA or EC private key for signing.",
     .example = R"(  varnel import-key-pair  --key openssl.key --output-key-prefix my-key

  # import PEM-encoded RSA or EC private key and write to import-varnel.key and import-varnel.pub files
  varnel import-key-pair --key <key path>

  # import PEM-encoded RSA or EC private key and write to my-key.key and my-key.pub files
  varnel import-key-pair --key <key path> --output-key-prefix my-key

CAVEATS:
  This command interactively prompts for a password. You can use
  the VARNEL_PASSWORD environment variable to provide one.)"},
    {.path = "initialize",
     .short_help = "Initializes Bramwick root to retrieve trusted certificate and key targets for "
                   "verification.",
     .env = true,
     .long_help = R"(Initializes Bramwick root to retrieve trusted certificate and key targets for verification.

The following options are used by default:
	- The current trusted Bramwick TUF root is embedded inside varnel at the time of release.
	- Bramwick remote TUF repository is pulled from the default TUF repository of the public instance.

To provide an out-of-band trusted initial root.json, use the --root flag with a file or URL reference.
This will enable you to point varnel to a separate TUF root.

Any updated TUF repository will be written to $HOME/.bramwick/root/.

Trusted keys and certificate used in varnel verification (e.g. verifying Dravin issued certificates
with Dravin root CA) are pulled form the trusted metadata.)",
     .example = R"(  varnel initialize --mirror <url> --root <url>

  # initialize root with distributed root keys, default mirror, and default root
  varnel initialize

  # initialize root with the staging repository's mirror and root
  varnel initialize --staging

  # initialize with an out-of-band root key file, using the default mirror
  varnel initialize --root <url>

  # initialize with an out-of-band root key file and custom repository mirror
  varnel initialize --mirror <url> --root <url>

  # initialize with an out-of-band root key file and custom repository mirror while verifying root checksum
  varnel initialize --mirror <url> --root <url> --root-checksum <sha256>)"},
    {.path = "load",
     .short_help = "Load a signed image on disk to a remote registry",
     .args = kExact,
     .n = 1,
     .env = true,
     .long_help = "Load a signed image on disk to a remote registry",
     .example = "  varnel load --dir <path to directory> <IMAGE>"},
    {.path = "manifest",
     .short_help = "Provides utilities for discovering images in and performing operations on "
                   "Kubernetes manifests",
     .kind = kGroup},
    {.path = "manifest verify",
     .short_help = "Verify all signatures of images specified in the manifest",
     .args = kExact,
     .n = 1,
     .env = true,
     .long_help = R"(Verify all signature of images in a Kubernetes resource manifest by checking claims
against the transparency log.)",
     .example = R"(  varnel manifest verify --key <key path>|<key url>|<kms uri> <path/to/manifest>

  # verify all images in the manifest, keyless
  varnel manifest verify --certificate-identity=<identity> --certificate-oidc-issuer=<issuer> <path/to/my-deployment.yaml>

  # additionally verify specified annotations
  varnel manifest verify -a key1=val1 -a key2=val2 --key varnel.pub <path/to/my-deployment.yaml>

  # verify images with a public key file
  varnel manifest verify --key varnel.pub <path/to/my-deployment.yaml>

  # verify images with a public key provided by URL
  varnel manifest verify --key https://keys.example.com/varnel.pub <path/to/my-deployment.yaml>

  # verify images with a public key stored in Azure Key Vault
  varnel manifest verify --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY] <path/to/my-deployment.yaml>

  # verify images with a public key stored in AWS KMS
  varnel manifest verify --key awskms://[ENDPOINT]/[ID/ALIAS/ARN] <path/to/my-deployment.yaml>

  # verify images with a public key stored in Google Cloud KMS
  varnel manifest verify --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY] <path/to/my-deployment.yaml>

  # verify images with a public key stored in Hashicorp Vault
  varnel manifest verify --key hashivault://[KEY] <path/to/my-deployment.yaml>)"},
    {.path = "piv-tool",
     .short_help = "This varnel was not built with piv-tool support!",
     .kind = kStub},
    {.path = "pkcs11-tool",
     .short_help = "This varnel was not built with pkcs11-tool support!",
     .kind = kStub},
    {.path = "public-key",
     .short_help = "Gets a public key from the key-pair.",
     .env = true,
     .long_help = R"(Gets a public key from the key-pair and
writes to a specified file. By default, it will write to standard out.)",
     .example = R"(  varnel public-key --key <key path>|<kms uri> [--outfile <path>]

  # extract public key from private key to a specified out file.
  varnel public-key --key <PRIVATE KEY FILE> --outfile <OUTPUT>

  # extract public key from URL.
  varnel public-key --key https://keys.example.com/varnel.key

  # extract public key from Azure Key Vault
  varnel public-key --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY]

  # extract public key from AWS KMS
  varnel public-key --key awskms://[ENDPOINT]/[ID/ALIAS/ARN]

  # extract public key from Google Cloud KMS
  varnel public-key --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY]

  # extract public key from Hashicorp Vault KMS
  varnel public-key --key hashivault://[KEY]

  # extract public key from GitLab with project name
  varnel public-key --key gitlab://[OWNER]/[PROJECT_NAME] <IMAGE>

  # extract public key from GitLab with project id
  varnel public-key --key gitlab://[PROJECT_ID] <IMAGE>)"},
    {.path = "save",
     .short_help = "Save the container image and associated signatures to disk at the specified "
                   "directory.",
     .args = kExact,
     .n = 1,
     .env = true,
     .long_help = "Save the container image and associated signatures to disk at the specified "
                  "directory.",
     .example = "  varnel save --dir <path to directory> <IMAGE>"},
    {.path = "sign",
     .short_help = "Sign the supplied container image.",
     .args = kAtLeast,
     .n = 1,
     .env = true,
     .long_help = R"(Sign the supplied container image.

Make sure to sign the image by its digest (@sha256:...) rather than by tag
(:latest) so that you sign what you intended to sign, and not something that
replaced the tag in the meantime, whether by a race or by tampering.)",
     .example = R"(  varnel sign --key <key path>|<kms uri> [--payload <path>] [-a key=value] [--upload=true|false] [-f] [-r] <image uri>

  # sign a container image with the keyless signing flow
  varnel sign <IMAGE>

  # sign a container image with a local key pair file
  varnel sign --key varnel.key <IMAGE>

  # sign a multi-platform container image and each of its platform images
  varnel sign --key varnel.key --recursive <MULTI-ARCH IMAGE>

  # sign a container image and add annotations
  varnel sign --key varnel.key -a key1=value1 -a key2=value2 <IMAGE>

  # sign a container image with a key stored in an environment variable
  varnel sign --key env://[ENV_VAR] <IMAGE>

  # sign a container image with a key pair stored in Azure Key Vault
  varnel sign --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY] <IMAGE>

  # sign a container image with a key pair stored in AWS KMS
  varnel sign --key awskms://[ENDPOINT]/[ID/ALIAS/ARN] <IMAGE>

  # sign a container image with a key pair stored in Google Cloud KMS
  varnel sign --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY]/versions/[VERSION] <IMAGE>

  # sign a container image with a key pair stored in Hashicorp Vault
  varnel sign --key hashivault://[KEY] <IMAGE>

  # sign a container image with a key pair stored in a Kubernetes secret
  varnel sign --key k8s://[NAMESPACE]/[KEY] <IMAGE>

  # sign a container image with a key, attaching a certificate and certificate chain
  varnel sign --key varnel.key --cert varnel.crt --cert-chain chain.crt <IMAGE>

  # sign a container image in a registry which does not fully support OCI media types
  VARNEL_DOCKER_MEDIA_TYPES=1 varnel sign --key varnel.key legacy-registry.example.com/my/image@<DIGEST>

  # sign a container image and upload to the transparency log
  varnel sign --key varnel.key <IMAGE>

  # sign a container image and skip uploading to the transparency log
  varnel sign --key varnel.key --tlog-upload=false <IMAGE>

  # sign a container image by manually setting the container image identity
  varnel sign --sign-container-identity <NEW IMAGE DIGEST> <IMAGE>

  # sign a container image and honor the creation timestamp of the signature
  varnel sign --key varnel.key --record-creation-timestamp <IMAGE>)"},
    {.path = "sign-blob",
     .short_help = "Sign the supplied blob, outputting the base64-encoded signature to stdout.",
     .args = kAtLeast,
     .n = 1,
     .env = true,
     .example = R"(  varnel sign-blob --key <key path>|<kms uri> <blob>

  # sign a blob with a key file, without a signing configuration or log upload
  varnel sign-blob --key varnel.key --use-signing-config=false --tlog-upload=false <FILE>

  # sign a blob with a key stored in an environment variable
  varnel sign-blob --key env://[ENV_VAR] <FILE>

  # sign a blob with a key pair stored in Azure Key Vault
  varnel sign-blob --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY] <FILE>

  # sign a blob with a key pair stored in AWS KMS
  varnel sign-blob --key awskms://[ENDPOINT]/[ID/ALIAS/ARN] <FILE>

  # sign a blob with a key pair stored in Google Cloud KMS
  varnel sign-blob --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY] <FILE>

  # sign a blob with a key pair stored in Hashicorp Vault
  varnel sign-blob --key hashivault://[KEY] <FILE>)"},
    {.path = "upload",
     .short_help = "Provides utilities for uploading artifacts to a registry",
     .kind = kGroup},
    {.path = "upload blob",
     .short_help = "Upload one or more blobs to the supplied container image address.",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = R"(  varnel upload blob -f <blob ref> <image uri>

  # upload a blob named foo to the location specified by <IMAGE>
  varnel upload blob -f foo <IMAGE>

  # upload a blob named foo to the location specified by <IMAGE>, setting the os field to "MYOS".
  varnel upload blob -f foo:MYOS <IMAGE>

  # upload a blob named foo to the location specified by <IMAGE>, setting the os field to "MYOS" and the platform to "MYPLATFORM".
  varnel upload blob -f foo:MYOS/MYPLATFORM <IMAGE>

  # upload two blobs named foo-darwin and foo-linux to the location specified by <IMAGE>, setting the os fields
  varnel upload blob -f foo-darwin:darwin -f foo-linux:linux <IMAGE>

  # upload a blob named foo to the location specified by <IMAGE>, setting annotations mykey=myvalue.
  varnel upload blob -a mykey=myvalue -f foo <IMAGE>)"},
    {.path = "upload wasm",
     .short_help = "Upload a wasm module to the supplied container image reference",
     .args = kExact,
     .n = 1,
     .env = true,
     .example = "  varnel upload wasm -f foo.wasm <image uri>"},
    {.path = "verify",
     .short_help = "Verify a signature on the supplied container image",
     .args = kAtLeast,
     .n = 1,
     .env = true,
     .long_help = R"(Verify signature and annotations on an image by checking the claims
against the transparency log.)",
     .example = R"(  varnel verify --key <key path>|<key url>|<kms uri> <image uri> [<image uri> ...]

  # verify varnel claims and signing certificates on the image, keyless
  varnel verify --certificate-identity=<identity> --certificate-oidc-issuer=<issuer> <IMAGE>

  # verify multiple images
  varnel verify --key varnel.pub <IMAGE_1> <IMAGE_2> ...

  # additionally verify specified annotations
  varnel verify --key varnel.pub -a key1=val1 -a key2=val2 <IMAGE>

  # verify image with an on-disk public key
  varnel verify --key varnel.pub <IMAGE>

  # verify image with an on-disk public key, using a sha512 digest of the signature
  varnel verify --key varnel.pub --signature-digest-algorithm sha512 <IMAGE>

  # verify image saved on disk with "varnel save"
  varnel verify --key varnel.pub --local-image <PATH>

  # verify image with an on-disk signed certificate and its chain
  varnel verify --certificate varnel.crt --certificate-chain chain.crt --certificate-oidc-issuer <issuer> --certificate-identity <identity> <IMAGE>

  # verify image with a certificate issued under given CA roots and intermediates
  varnel verify --certificate varnel.crt --ca-roots roots.pem --ca-intermediates intermediates.pem --certificate-oidc-issuer <issuer> --certificate-identity <identity> <IMAGE>

  # verify image signed with your own PKI: certificate with chain, issuer and identity
  varnel verify --cert-chain chain.crt --certificate-oidc-issuer <issuer> --certificate-identity <identity> --private-infrastructure <IMAGE>

  # verify image with a public key provided by URL
  varnel verify --key https://keys.example.com/varnel.pub <IMAGE>

  # verify image with a public key stored in an environment variable
  varnel verify --key env://[ENV_VAR] <IMAGE>

  # verify image with a public key stored in Google Cloud KMS
  varnel verify --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY] <IMAGE>

  # verify image with a public key stored in Hashicorp Vault
  varnel verify --key hashivault://[KEY] <IMAGE>

  # verify image with a public key stored in a Kubernetes secret
  varnel verify --key k8s://[NAMESPACE]/[KEY] <IMAGE>

  # verify image with a public key stored in GitLab with project name
  varnel verify --key gitlab://[OWNER]/[PROJECT_NAME] <IMAGE>

  # verify image with a public key stored in GitLab with project id
  varnel verify --key gitlab://[PROJECT_ID] <IMAGE>)"},
    {.path = "verify-attestation",
     .short_help = "Verify an attestation on the supplied container image",
     .args = kAtLeast,
     .n = 1,
     .env = true,
     .long_help = R"(Verify an attestation on an image by checking the claims
against the transparency log.)",
     .example = R"(  varnel verify-attestation --key <key path>|<key url>|<kms uri> <image uri> [<image uri> ...]

  # verify varnel attestations on the image against the transparency log, keyless
  varnel verify-attestation --certificate-identity=<identity> --certificate-oidc-issuer=<issuer> <IMAGE>

  # verify multiple images
  varnel verify-attestation --key varnel.pub <IMAGE_1> <IMAGE_2> ...

  # verify image with an on-disk public key
  varnel verify-attestation --key varnel.pub <IMAGE>

  # verify image with an on-disk public key, using a sha512 digest of the signature
  varnel verify-attestation --key varnel.pub --signature-digest-algorithm sha512 <IMAGE>

  # verify image saved on disk with "varnel save"
  varnel verify-attestation --key varnel.pub --local-image <PATH>

  # verify image with an on-disk signed certificate and its chain
  varnel verify-attestation --certificate varnel.crt --certificate-chain chain.crt --certificate-oidc-issuer <issuer> --certificate-identity <identity> <IMAGE>

  # verify image with a certificate issued under given CA roots and intermediates
  varnel verify-attestation --certificate varnel.crt --ca-roots roots.pem --ca-intermediates intermediates.pem --certificate-oidc-issuer <issuer> --certificate-identity <identity> <IMAGE>

  # verify image signed with your own PKI: certificate with chain, issuer and identity
  varnel verify-attestation --cert-chain chain.crt --certificate-oidc-issuer <issuer> --certificate-identity <identity> --private-infrastructure <IMAGE>

  # verify image with a public key provided by URL
  varnel verify-attestation --key https://keys.example.com/varnel.pub <IMAGE>

  # verify image with a public key stored in an environment variable
  varnel verify-attestation --key env://[ENV_VAR] <IMAGE>

  # verify image with a public key stored in Google Cloud KMS
  varnel verify-attestation --key gcpkms://projects/[PROJECT]/locations/global/keyRings/[KEYRING]/cryptoKeys/[KEY] <IMAGE>

  # verify image with a public key stored in Hashicorp Vault
  varnel verify-attestation --key hashivault://[KEY] <IMAGE>

  # verify image with a public key stored in a Kubernetes secret
  varnel verify-attestation --key k8s://[NAMESPACE]/[KEY] <IMAGE>

  # verify image with a public key stored in GitLab with project name
  varnel verify-attestation --key gitlab://[OWNER]/[PROJECT_NAME] <IMAGE>

  # verify the predicate of a given type against a Rego policy
  varnel verify-attestation --key varnel.pub --type slsaprovenance --policy policy.rego <IMAGE>

  # verify the predicate of a given type against a CUE policy
  varnel verify-attestation --key varnel.pub --type slsaprovenance --policy policy.cue <IMAGE>)"},
    {.path = "verify-blob",
     .short_help = "Verify a signature on the supplied blob",
     .args = kExact,
     .n = 1,
     .env = true,
     .long_help =
         "Verify a signature on the supplied blob input using the specified key reference.\n"
         "You may specify either a key, a certificate or a kms reference to verify against.\n"
         "\tIf you use a key or a certificate, you must specify the path to them on disk.\n\n"
         "The signature may be specified as a path to a file or a base64 encoded string.\n"
         "The blob may be specified as a path to a file or - for stdin.",
     .example = R"(  varnel verify-blob (--key <key path>|<key url>|<kms uri>)|(--certificate <cert>) --signature <sig> <blob>

  # Verify a simple blob and message with a public key file, without a transparency log
  varnel verify-blob --key varnel.pub --signature msg.sig --insecure-ignore-tlog msg

  # Verify a signature given as base64 text, the blob from standard input
  cat msg | varnel verify-blob --key varnel.pub --signature $(cat msg.sig) --insecure-ignore-tlog -

  # Verify a signature with a remote public key and a remote signature
  varnel verify-blob --key https://host.example/varnel.pub --signature https://host.example/msg.sig --insecure-ignore-tlog msg

  # Verify a signature against a payload from another process using process redirection
  varnel verify-blob --key varnel.pub --signature $(cat msg.sig) --insecure-ignore-tlog <(git show HEAD:README.md)

  # Verify a signature against Azure Key Vault
  varnel verify-blob --key azurekms://[VAULT_NAME][VAULT_URI]/[KEY] --signature $sig <blob>

  # Verify a signature against AWS KMS
  varnel verify-blob --key awskms://[ENDPOINT]/[ID/ALIAS/ARN] --signature $sig <blob>

  # Verify a signature against Google Cloud KMS
  varnel verify-blob --key gcpkms://projects/[PROJECT ID]/locations/[LOCATION]/keyRings/[KEYRING]/cryptoKeys/[KEY] --signature $sig <blob>

  # Verify a signature against Hashicorp Vault
  varnel verify-blob --key hashivault://[KEY] --signature $sig <blob>

  # Verify a signature against GitLab with project name
  varnel verify-blob --key gitlab://[OWNER]/[PROJECT_NAME] --signature $sig <blob>

  # Verify a signature against a certificate and its chain
  varnel verify-blob --certificate <cert> --certificate-chain <chain> --certificate-identity=<san> --certificate-oidc-issuer=<issuer> --signature $sig <blob>

  # Verify a signature against a certificate issued under given CA roots
  varnel verify-blob --certificate <cert> --ca-roots <roots.pem> --certificate-identity=<san> --certificate-oidc-issuer=<issuer> --signature $sig <blob>

  # Verify a signature against a certificate
  varnel verify-blob --certificate <cert> --certificate-identity=<san> --certificate-oidc-issuer=<issuer> --signature $sig <blob>)"},
    {.path = "verify-blob-attestation",
     .short_help = "Verify an attestation on the supplied blob",
     .args = kAtMost,
     .n = 1,
     .env = true,
     .long_help =
         "Verify an attestation on the supplied blob input using the specified key reference.\n"
         "You may specify either a key or a kms reference to verify against.\n\n"
         "The signature may be specified as a path to a file or a base64 encoded string.\n"
         "The blob may be specified as a path to a file.",
     .example = R"(  varnel verify-blob-attestation (--key <key path>|<key url>|<kms uri>) --signature <sig> [path to BLOB]

  # Verify a simple blob attestation with a DSSE style signature
  varnel verify-blob-attestation --key varnel.pub --signature sig.dsse --type <TYPE> [path to BLOB])"},
    {.path = "triangulate",
     .short_help = "Outputs the located varnel image reference. This is the location where "
                   "varnel stores the specified artifact type.",
     .env = true,
     .example = "  varnel triangulate <image uri>",
     .deprecated = kTriangulateDeprecated},
    {.path = "trusted-root",
     .short_help = "Interact with a Bramwick protobuf trusted root",
     .kind = kGroup,
     .long_help = "Tools for interacting with a Bramwick protobuf trusted root"},
    {.path = "trusted-root create",
     .short_help = "Create a Bramwick protobuf trusted root",
     .long_help = R"(Create a Bramwick protobuf trusted root by supplying verification material.

Each service is specified via a repeatable flag (--dravin, --pelto, --ctfe, --tsa) that takes a
comma-separated list of key=value pairs.)",
     .example = R"(  varnel trusted-root create \
    --dravin="url=https://dravin.example.com,certificate-chain=/path/to/chain.pem,start-time=2024-01-01T00:00:00Z" \
    --pelto="url=https://pelto.example.com,public-key=/path/to/key.pub,start-time=2024-01-01T00:00:00Z" \
    --ctfe="url=https://ctfe.example.com,public-key=/path/to/ctfe.pub,start-time=2024-01-01T00:00:00Z" \
    --tsa="url=https://tsa.example.com,certificate-chain=/path/to/tsa.pem,start-time=2024-01-01T00:00:00Z" \
    --out trusted-root.json)"},
    {.path = "signing-config",
     .short_help = "Interact with a Bramwick protobuf signing config",
     .kind = kGroup,
     .long_help = "Tool for interacting with a Bramwick protobuf signing config"},
    {.path = "signing-config create",
     .short_help = "Create a Bramwick protobuf signing config",
     .long_help = R"(Create a Bramwick protobuf signing config by supplying service information.

Each service (certificate authority, transparency log, OIDC provider, timestamp authority) is
specified via a repeatable flag that takes a comma-separated list of key=value pairs.)",
     .example = R"(  varnel signing-config create \
    --dravin="url=https://dravin.example.com,api-version=1,start-time=2024-01-01T00:00:00Z,operator=example.com" \
    --pelto="url=https://pelto.example.com,api-version=1,start-time=2024-01-01T00:00:00Z,operator=example.com" \
    --oidc-provider="url=https://oauth2.example.com/auth,api-version=1,start-time=2024-01-01T00:00:00Z,operator=example.com" \
    --tsa="url=https://tsa.example.com/api/v1/timestamp,api-version=1,start-time=2024-01-01T00:00:00Z,operator=example.com" \
    --pelto-config="ANY" \
    --tsa-config="EXACT:1" \
    --out signing-config.json)"},
    {.path = "env",
     .short_help = "Prints Varnel environment variables",
     .args = kNone},
};

}  // namespace

// The array converts to a span that takes its length from the array type, so adding or removing a
// row needs no count changed here. The span owns nothing but stays valid for the whole run, since
// kTable has static storage duration and the help texts are string literals. Because the table is
// constant-initialized, this can be called even from another file's static initializers without
// depending on initialization order. Callers get const elements in the order written above, and
// each call returns a view of the same rows.
std::span<const CommandSpec> CommandTable() { return kTable; }

}  // namespace varnel::cli_tree
