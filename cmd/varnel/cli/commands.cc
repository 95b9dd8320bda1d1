#include "cmd/varnel/cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cmd/varnel/cli/command_table.h"
#include "cmd/varnel/cli/generate/generate.h"
#include "cmd/varnel/cli/login.h"
#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/options/verify.h"
#include "cmd/varnel/cli/sign/sign_blob.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "cmd/varnel/cli/templates/templates.h"
#include "cmd/varnel/cli/verify/verify_blob.h"
#include "cmd/varnel/errors/errors.h"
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

void AttachEnv(Command& cmd) {
  auto o = std::make_shared<options::EnvOptions>();
  o->AddFlags(cmd);
  cmd.RunE = [o](Command& c, const Args&) -> Status {
    std::vector<std::string> env_list;
    for (char** e = environ; e && *e; ++e) env_list.emplace_back(*e);
    c.Out(printEnv(env::environmentVariables(), env::Getenv, env_list, o->ShowDescriptions,
                   o->ShowSensitiveValues));
    return {};
  };
}

// ---- completion ----

void AttachCompletion(Command& cmd) {
  cmd.Use = "completion [bash|zsh|fish|powershell]";
  cmd.DisableFlagsInUseLine = true;
  cmd.ValidArgs = {"bash", "zsh", "fish", "powershell"};
  cmd.Args = cli::ExactValidArgs(1);
  cmd.RunE = [](Command& c, const Args& args) -> Status {
    c.Out(cli::CompletionScript(c.Root(), args[0]));
    return {};
  };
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

void AttachGenerateKeyPair(Command& cmd) {
  auto o = std::make_shared<options::GenerateKeyPairOptions>();
  o->AddFlags(cmd);
  cmd.RunE = [o](Command&, const Args& args) -> Status {
    return generate::GenerateKeyPairCmd(CommandContext(), o->KMS, o->OutputKeyPrefix, args);
  };
}

// ---- sign-blob ----

void AttachSignBlob(Command& cmd) {
  auto o = std::make_shared<options::SignBlobOptions>();
  o->AddFlags(cmd);
  cmd.PreRunE = [o](Command&, const Args&) -> Status {
    if (o->Key.size() && o->SecurityKey.Use) return Fail(options::NewKeyParseError());
    auto supported = GetSupportedAlgorithms();
    if (std::find(supported.begin(), supported.end(), o->SigningAlgorithm) == supported.end()) {
      std::string list;
      for (const auto& a : supported) list += (list.empty() ? "" : ", ") + a;
      return Fail(Errorf("invalid signing algorithm: {}. Supported algorithms are: {}", o->SigningAlgorithm, list));
    }
    return {};
  };
  cmd.RunE = [o](Command&, const Args& args) -> Status {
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
}

// ---- verify-blob ----

void AttachVerifyBlob(Command& cmd) {
  auto o = std::make_shared<options::VerifyBlobOptions>();
  o->AddFlags(cmd);
  cmd.RunE = [o](Command&, const Args& args) -> Status {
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

namespace {

std::string LastWord(std::string_view path) {
  size_t sp = path.rfind(' ');
  return std::string(sp == std::string_view::npos ? path : path.substr(sp + 1));
}

cli::ArgsRule MakeArgsRule(ArgRule rule, int n) {
  switch (rule) {
    case ArgRule::kExact:
      return cli::ExactArgs(n);
    case ArgRule::kAtLeast:
      return cli::MinimumNArgs(n);
    case ArgRule::kAtMost:
      return cli::MaximumNArgs(n);
    case ArgRule::kNone:
      return cli::NoArgs();
    case ArgRule::kAny:
      break;
  }
  return nullptr;
}

// The flags and run step of a runnable path. A path whose body this build
// lacks fails with the unavailable error, before anything is written.
void AttachRunStep(std::string_view path, Command& cmd) {
  if (path == "env") return AttachEnv(cmd);
  if (path == "completion") return AttachCompletion(cmd);
  if (path == "generate-key-pair") return AttachGenerateKeyPair(cmd);
  if (path == "sign-blob") return AttachSignBlob(cmd);
  if (path == "verify-blob") return AttachVerifyBlob(cmd);
  const std::string road = fmt::format("varnel {}", path);
  cmd.RunE = [road](Command&, const Args&) -> Status {
    return Fail(errors::NewUnavailableError(road));
  };
}

// ---- generate-fig-spec ----

std::unique_ptr<Command> GenerateFigSpecCmd() {
  auto cmd = std::make_unique<Command>("generate-fig-spec", "Generate a Fig spec");
  cmd->Hidden = true;
  cmd->Args = cli::NoArgs();
  auto include_hidden = std::make_shared<bool>(false);
  cmd->Flags().Bool(include_hidden.get(), "include-hidden", "", false,
                    "Include hidden commands in generated Fig autocomplete spec");
  cmd->RunE = [include_hidden](Command& c, const Args&) -> Status {
    c.Out(cli::GenFigSpec(c.Root(), *include_hidden) + "\n");
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> MakeCommand(const CommandSpec& spec) {
  auto cmd = std::make_unique<Command>(LastWord(spec.path), std::string(spec.short_help));
  cmd->Long = spec.sbom_long_help
                  ? fmt::format("{}\n\n{}", spec.short_help, signcommon::SBOMDeprecationWarning())
                  : std::string(spec.long_help);
  cmd->Example = spec.example;
  cmd->Deprecated = spec.deprecated;
  cmd->Args = MakeArgsRule(spec.args, spec.n);
  if (spec.env) cmd->PersistentPreRunE = options::BindViper;
  switch (spec.kind) {
    case CommandKind::kHiddenGroup:
      cmd->Hidden = true;
      cmd->RunE = [](Command& c, const Args&) -> Status { return c.Help(); };
      break;
    case CommandKind::kGroup:
    case CommandKind::kStub:
      break;
    case CommandKind::kRun:
      AttachRunStep(spec.path, *cmd);
      break;
  }
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> New() {
  auto root = std::make_unique<Command>(
      "varnel", "A tool for Container Signing, Verification and Storage in an OCI registry.");
  ro.AddFlags(*root);
  root->PersistentPreRunE = RootPreRun;
  root->PersistentPostRunE = RootPostRun;
  templates::SetCustomUsageFunc(*root);

  Command* group = nullptr;
  for (const CommandSpec& spec : CommandTable()) {
    if (spec.path.find(' ') == std::string_view::npos) {
      group = &root->AddCommand(MakeCommand(spec));
    } else {
      group->AddCommand(MakeCommand(spec));
    }
  }
  root->SetGlobalNormalizationFunc(normalizeCertificateFlags);
  root->AddCommand(VersionCmd());
  root->AddCommand(LoginCmd());
  root->AddCommand(GenerateFigSpecCmd());
  root->InitCompletionCommand();
  return root;
}

}  // namespace varnel::cli_tree
