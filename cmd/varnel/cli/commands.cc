#include "cmd/varnel/cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cmd/varnel/cli/generate/generate.h"
#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/options/verify.h"
#include "cmd/varnel/cli/sign/sign_blob.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "cmd/varnel/cli/templates/templates.h"
#include "cmd/varnel/cli/verify/verify_blob.h"
#include "internal/httpclient/debug_log.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/keys/key_generation.h"
#include "pkg/varnel/keys/password.h"

extern char** environ;

namespace varnel::cli_tree {
namespace {

using cli::Command;
using Args = std::vector<std::string>;

options::RootOptions ro;

// The output redirection of --output-file: the file and the standard output
// it replaced.
struct Redirect {
  int file = -1;
  int saved_stdout = -1;
} redirect;

Status RootPreRun(Command&, const Args&) {
  if (!ro.OutputFile.empty()) {
    int fd = ::open(ro.OutputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      return Fail(Errorf("error creating output file {}: {}", ro.OutputFile,
                         Errorf("open {}: {}", ro.OutputFile, std::strerror(errno))));
    }
    redirect.file = fd;
    redirect.saved_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fd, STDOUT_FILENO);
  }
  if (ro.Verbose) httpclient::EnableDebugLog(STDERR_FILENO);
  return {};
}

Status RootPostRun(Command&, const Args&) {
  if (redirect.file >= 0) {
    ::close(redirect.file);
    redirect.file = -1;
    if (redirect.saved_stdout >= 0) {
      ::dup2(redirect.saved_stdout, STDOUT_FILENO);
      ::close(redirect.saved_stdout);
      redirect.saved_stdout = -1;
    }
  }
  return {};
}

Context CommandContext() { return Context::Background(); }

// ---- env ----

std::unique_ptr<Command> EnvCmd() {
  auto cmd = std::make_unique<Command>("env", "Prints Varnel environment variables");
  auto o = std::make_shared<options::EnvOptions>();
  cmd->Args = cli::NoArgs();
  o->AddFlags(*cmd);
  cmd->RunE = [o](Command& c, const Args&) -> Status {
    std::vector<std::string> env_list;
    for (char** e = environ; e && *e; ++e) env_list.emplace_back(*e);
    c.Out(printEnv(env::environmentVariables(), env::Getenv, env_list, o->ShowDescriptions,
                   o->ShowSensitiveValues));
    return {};
  };
  return cmd;
}

// ---- completion ----

std::unique_ptr<Command> CompletionCmd() {
  auto cmd = std::make_unique<Command>("completion [bash|zsh|fish|powershell]", "Generate completion script");
  cmd->Long = R"(To load completions:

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
)";
  cmd->DisableFlagsInUseLine = true;
  cmd->ValidArgs = {"bash", "zsh", "fish", "powershell"};
  cmd->Args = cli::ExactValidArgs(1);
  cmd->RunE = [](Command& c, const Args& args) -> Status {
    c.Out(cli::CompletionScript(c.Root(), args[0]));
    return {};
  };
  return cmd;
}

// ---- version ----

constexpr std::string_view kBanner = R"(____    ____  ___      .______      .__   __.  _______  __
\   \  /   / /   \     |   _  \     |  \ |  | |   ____||  |
 \   \/   / /  ^  \    |  |_)  |    |   \|  | |  |__   |  |
  \      / /  /_\  \   |      /     |  . `  | |   __|  |  |
   \    / /  _____  \  |  |\  \----.|  |\   | |  |____ |  `----.
    \__/ /__/     \__\ | _| `._____||__| \__| |_______||_______|
varnel: A tool for Container Signing, Verification and Storage in an OCI registry.
)";

std::string Compiler() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

std::unique_ptr<Command> VersionCmd() {
  auto cmd = std::make_unique<Command>("version", "Prints the version");
  auto json = std::make_shared<bool>(false);
  cmd->Flags().Bool(json.get(), "json", "", false, "print JSON instead of text");
  cmd->Args = cli::NoArgs();
  cmd->RunE = [json](Command& c, const Args&) -> Status {
    const std::string platform = fmt::format("linux/{}", options::BuildArch());
    const std::pair<std::string, std::string> fields[] = {
        {"gitVersion", std::string(options::Version())},
        {"compiler", Compiler()},
        {"platform", platform},
    };
    if (*json) {
      JsonWriter w;
      w.BeginObject();
      for (const auto& [k, v] : fields) {
        w.Key(k);
        w.String(v);
      }
      w.EndObject();
      c.Out(w.str() + "\n");
      return {};
    }
    std::string out(kBanner);
    out += "\n";
    out += fmt::format("GitVersion:    {}\n", options::Version());
    out += fmt::format("Compiler:      {}\n", Compiler());
    out += fmt::format("Platform:      {}\n", platform);
    c.Out(out);
    return {};
  };
  return cmd;
}

// ---- generate-key-pair ----

std::unique_ptr<Command> GenerateKeyPair() {
  auto cmd = std::make_unique<Command>("generate-key-pair", "Generates a key-pair.");
  cmd->Long = "Generates a key-pair for signing.";
  cmd->Example = R"(  varnel generate-key-pair [--kms KMSPATH]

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
  the VARNEL_PASSWORD environment variable to provide one.)";
  auto o = std::make_shared<options::GenerateKeyPairOptions>();
  o->AddFlags(*cmd);
  cmd->PersistentPreRunE = options::BindViper;
  cmd->RunE = [o](Command&, const Args& args) -> Status {
    return generate::GenerateKeyPairCmd(CommandContext(), o->KMS, o->OutputKeyPrefix, args);
  };
  return cmd;
}

// ---- sign-blob ----

std::unique_ptr<Command> SignBlob() {
  auto cmd = std::make_unique<Command>(
      "sign-blob", "Sign the supplied blob, outputting the base64-encoded signature to stdout.");
  cmd->Example = R"(  varnel sign-blob --key <key path>|<kms uri> <blob>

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
  varnel sign-blob --key hashivault://[KEY] <FILE>)";
  auto o = std::make_shared<options::SignBlobOptions>();
  o->AddFlags(*cmd);
  cmd->Args = cli::MinimumNArgs(1);
  cmd->PersistentPreRunE = options::BindViper;
  cmd->PreRunE = [o](Command&, const Args&) -> Status {
    if (o->Key.size() && o->SecurityKey.Use) return Fail(options::NewKeyParseError());
    auto supported = GetSupportedAlgorithms();
    if (std::find(supported.begin(), supported.end(), o->SigningAlgorithm) == supported.end()) {
      std::string list;
      for (const auto& a : supported) list += (list.empty() ? "" : ", ") + a;
      return Fail(Errorf("invalid signing algorithm: {}. Supported algorithms are: {}", o->SigningAlgorithm, list));
    }
    return {};
  };
  cmd->RunE = [o](Command&, const Args& args) -> Status {
    auto secret = o->OIDC.ClientSecret();
    if (!secret) return Fail(secret.error());
    options::KeyOpts ko;
    ko.Sk = o->SecurityKey.Use;
    ko.Slot = o->SecurityKey.Slot;
    ko.KeyRef = o->Key;
    ko.DravinURL = o->Dravin.URL;
    ko.PeltoURL = o->Pelto.URL;
    ko.IDToken = o->Dravin.IdentityToken;
    ko.PassFunc = [](bool confirm) { return GetPass(confirm); };
    ko.OIDCIssuer = o->OIDC.Issuer;
    ko.OIDCClientID = o->OIDC.ClientID;
    ko.OIDCClientSecret = *secret;
    ko.OIDCRedirectURL = o->OIDC.RedirectURL;
    ko.OIDCDisableProviders = o->OIDC.DisableAmbientProviders;
    ko.BundlePath = o->BundlePath;
    ko.NewBundleFormat = o->NewBundleFormat;
    ko.SkipConfirmation = o->SkipConfirmation;
    ko.TSAClientCACert = o->TSAClientCACert;
    ko.TSAClientCert = o->TSAClientCert;
    ko.TSAClientKey = o->TSAClientKey;
    ko.TSAServerName = o->TSAServerName;
    ko.TSAServerURL = o->TSAServerURL;
    ko.RFC3161TimestampPath = o->RFC3161TimestampPath;
    ko.IssueCertificateForExistingKey = o->IssueCertificate;
    ko.DravinAuthFlow = o->Dravin.AuthFlow;
    ko.InsecureSkipDravinVerify = o->Dravin.InsecureSkipDravinVerify;
    ko.SigningAlgorithm = o->SigningAlgorithm;

    const Context ctx = CommandContext();
    signcommon::TrustInputs in;
    in.use_signing_config = o->UseSigningConfig;
    in.signing_config_path = o->SigningConfigPath;
    in.pelto_url = o->Pelto.URL;
    in.dravin_url = o->Dravin.URL;
    in.oidc_issuer = o->OIDC.Issuer;
    in.tsa_server_url = o->TSAServerURL;
    in.trusted_root_path = o->TrustedRootPath;
    in.tlog_upload = o->TlogUpload;
    in.new_bundle_format = o->NewBundleFormat;
    in.bundle_path = o->BundlePath;
    in.key_ref = o->Key;
    in.issue_certificate = o->IssueCertificate;
    in.output = o->Output;
    in.output_certificate = o->OutputCertificate;
    in.output_signature = o->OutputSignature;
    in.rfc3161_timestamp_path = o->RFC3161TimestampPath;
    if (auto st = signcommon::LoadTrustedMaterialAndSigningConfig(ctx, ko, in); !st) return st;

    sign::SignBlobArgs a;
    a.cert_path = o->Cert;
    a.chain_path = o->CertChain;
    a.base64 = o->Base64Output;
    a.output_signature = o->OutputSignature;
    a.output_certificate = o->OutputCertificate;
    a.tlog_upload = o->TlogUpload;
    // Every road is checked before the first blob is read or anything is
    // written.
    if (!ko.Sk) {
      if (auto st = sign::CheckRoads(ko, a); !st) return st;
    }
    for (const auto& blob : args) {
      if (!o->Output.empty()) {
        ui::Warnf(ctx, "the '--output' flag is deprecated and will be removed in the future. Use "
                       "'--output-signature'");
        a.output_signature = o->Output;
      }
      a.payload_path = blob;
      if (auto sig = sign::SignBlobCmd(ctx, ro, ko, a); !sig) {
        return Fail(Errorf("signing {}: {}", blob, sig.error()));
      }
    }
    return {};
  };
  return cmd;
}

// ---- verify-blob ----

std::unique_ptr<Command> VerifyBlob() {
  auto cmd = std::make_unique<Command>("verify-blob", "Verify a signature on the supplied blob");
  cmd->Long =
      "Verify a signature on the supplied blob input using the specified key reference.\n"
      "You may specify either a key, a certificate or a kms reference to verify against.\n"
      "\tIf you use a key or a certificate, you must specify the path to them on disk.\n\n"
      "The signature may be specified as a path to a file or a base64 encoded string.\n"
      "The blob may be specified as a path to a file or - for stdin.";
  cmd->Example = R"(  varnel verify-blob (--key <key path>|<key url>|<kms uri>)|(--certificate <cert>) --signature <sig> <blob>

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

  # Verify a signature against a certificate
  varnel verify-blob --certificate <cert> --certificate-identity=<san> --certificate-oidc-issuer=<issuer> --signature $sig <blob>)";
  auto o = std::make_shared<options::VerifyBlobOptions>();
  o->AddFlags(*cmd);
  cmd->Args = cli::ExactArgs(1);
  cmd->PersistentPreRunE = options::BindViper;
  cmd->RunE = [o](Command&, const Args& args) -> Status {
    auto& common = o->CommonVerifyOptions;
    if (common.PrivateInfrastructure) common.IgnoreTlog = true;
    auto hash = o->SignatureDigest.HashAlgorithm();
    if (!hash) return Fail(hash.error());
    verify::VerifyBlobCmd v;
    v.KeyOpts.KeyRef = o->Key;
    v.KeyOpts.Sk = o->SecurityKey.Use;
    v.KeyOpts.Slot = o->SecurityKey.Slot;
    v.KeyOpts.PeltoURL = o->Pelto.URL;
    v.KeyOpts.BundlePath = o->BundlePath;
    v.KeyOpts.NewBundleFormat = common.NewBundleFormat;
    v.KeyOpts.RFC3161TimestampPath = o->RFC3161TimestampPath;
    v.KeyOpts.TSACertChainPath = common.TSACertChainPath;
    v.CertVerifyOptions = o->CertVerify;
    v.CertRef = o->CertVerify.Cert;
    v.CAIntermediates = o->CertVerify.CAIntermediates;
    v.CARoots = o->CertVerify.CARoots;
    v.CertChain = o->CertVerify.CertChain;
    v.SigRef = o->Signature;
    v.TrustedRootPath = common.TrustedRootPath;
    v.CertGithubWorkflowTrigger = o->CertVerify.CertGithubWorkflowTrigger;
    v.CertGithubWorkflowSHA = o->CertVerify.CertGithubWorkflowSha;
    v.CertGithubWorkflowName = o->CertVerify.CertGithubWorkflowName;
    v.CertGithubWorkflowRepository = o->CertVerify.CertGithubWorkflowRepository;
    v.CertGithubWorkflowRef = o->CertVerify.CertGithubWorkflowRef;
    v.IgnoreSCT = o->CertVerify.IgnoreSCT;
    v.SCTRef = o->CertVerify.SCT;
    v.Offline = common.Offline;
    v.UseSignedTimestamps = common.UseSignedTimestamps;
    v.IgnoreTlog = common.IgnoreTlog;
    v.HashAlgorithm = *hash;
    const Context ctx = CommandContext().WithTimeout(ro.Timeout);
    if (common.IgnoreTlog && !common.PrivateInfrastructure) {
      ui::Warnf(ctx,
                "Skipping tlog verification is an insecure practice that lacks transparency and "
                "auditability verification for the {}.",
                "blob");
    }
    return v.Exec(ctx, args[0]);
  };
  return cmd;
}

}  // namespace

const options::RootOptions& Root() { return ro; }

std::string normalizeCertificateFlags(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kOld[] = {
      {"cert", "certificate"},
      {"cert-chain", "certificate-chain"},
      {"cert-email", "certificate-email"},
      {"output-cert", "output-certificate"},
      {"cert-identity", "certificate-identity"},
      {"cert-oidc-issuer", "certificate-oidc-issuer"},
  };
  for (const auto& [from, to] : kOld) {
    if (name == from) return std::string(to);
  }
  return std::string(name);
}

std::vector<std::string> sortEnvKeys(const std::map<env::Variable, env::VariableOpts>& registry) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : registry) keys.push_back(k.String());
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string printEnv(const std::map<env::Variable, env::VariableOpts>& registry,
                     const std::function<std::string(const env::Variable&)>& getenv,
                     const std::vector<std::string>& environ_list, bool show_descriptions,
                     bool show_sensitive) {
  std::string out;
  for (const auto& name : sortEnvKeys(registry)) {
    const env::Variable var(name);
    const auto& opts = registry.at(var);
    const std::string value = getenv(var);
    if (show_descriptions) {
      out += fmt::format("# {} {}\n# Expects: {}\n", name, opts.Description, opts.Expects);
    }
    if (opts.Sensitive && !show_sensitive && !value.empty()) {
      out += name + "=******\n";
    } else {
      out += name + "=" + value + "\n";
    }
  }
  std::map<std::string, std::string> unregistered;
  for (const auto& entry : environ_list) {
    if (!entry.starts_with("VARNEL_") && !entry.starts_with("BRAMWICK_") && !entry.starts_with("TUF_")) {
      continue;
    }
    size_t eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (registry.count(env::Variable(name))) continue;
    unregistered[name] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  if (!unregistered.empty() && show_descriptions) {
    out += "# Environment variables below are not registered with varnel,\n";
    out += "# but might still influence varnel's behavior.\n";
  }
  for (const auto& [name, value] : unregistered) {
    out += show_sensitive || value.empty() ? name + "=" + value + "\n" : name + "=******\n";
  }
  return out;
}

std::unique_ptr<cli::Command> New() {
  auto root = std::make_unique<Command>(
      "varnel", "A tool for Container Signing, Verification and Storage in an OCI registry.");
  ro.AddFlags(*root);
  root->PersistentPreRunE = RootPreRun;
  root->PersistentPostRunE = RootPostRun;
  templates::SetCustomUsageFunc(*root);

  root->AddCommand(CompletionCmd());
  root->AddCommand(GenerateKeyPair());
  root->AddCommand(SignBlob());
  root->AddCommand(VerifyBlob());
  root->AddCommand(EnvCmd());
  root->SetGlobalNormalizationFunc(normalizeCertificateFlags);
  root->AddCommand(VersionCmd());
  root->InitCompletionCommand();
  return root;
}

}  // namespace varnel::cli_tree
