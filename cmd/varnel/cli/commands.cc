/*
 * Builds the varnel command tree and holds the state its commands share. New() registers the root
 * flags on one file-wide record, turns each row of CommandTable() into a command through
 * MakeCommand, then adds a few commands that are built by hand. Runnable rows go through
 * AttachRunStep, which picks an options record and a run step by path; the record lives in shared
 * ownership with the closures that read it. When a command runs, RootPreRun may point standard
 * output at a file and RootPostRun puts it back, while MakeEnv hands root options, bodies and an
 * output function to the step.
 */
#include "cmd/varnel/cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "cmd/varnel/cli/command_table.h"
#include "cmd/varnel/cli/login.h"
#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/registry.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/options/verify.h"
#include "cmd/varnel/cli/run/bodies.h"
#include "cmd/varnel/cli/run/run.h"
#include "cmd/varnel/cli/templates/templates.h"
#include "internal/httpclient/debug_log.h"
#include "internal/json/json.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace varnel::cli_tree {
namespace {

using cli::Command;
using Args = std::vector<std::string>;

// One record for the whole process: the root flags write into it, and RootPreRun, MakeEnv and
// Root() read it. A second tree from New() would bind its flags to the same fields.
options::RootOptions ro;

// The output redirection of --output-file: the file and the standard output
// it replaced.
struct Redirect {
  // -1 means no redirection is in force; RootPostRun tests this before it touches any descriptor.
  int file = -1;
  int saved_stdout = -1;
} redirect;

// Opens the --output-file target and makes descriptor 1 refer to it, so later writes to standard
// output land in the file. A failed open is returned before any descriptor has changed.
Status RootPreRun(Command&, const Args&) {
  if (!ro.OutputFile.empty()) {
    // O_TRUNC discards what an existing file held, even if the command later fails. Mode 0666 is
    // narrowed by the process umask.
    int fd = ::open(ro.OutputFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      return Fail(Errorf("error creating output file {}: {}", ro.OutputFile,
                         Errorf("open {}: {}", ro.OutputFile, std::strerror(errno))));
    }
    redirect.file = fd;
    // The copy has to be taken before dup2 replaces descriptor 1, or the original output could not
    // be restored. The lower bound 3 keeps the copy clear of the standard descriptors 0 to 2.
    redirect.saved_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fd, STDOUT_FILENO);
  }
  // Debug output goes to standard error, so it stays out of a redirected output file.
  if (ro.Verbose) httpclient::EnableDebugLog(STDERR_FILENO);
  return {};
}

// Undoes RootPreRun and resets both fields to -1, so a second call does nothing. Closing the
// file's own descriptor first is harmless, because descriptor 1 still refers to the open file
// until dup2 puts the old output back.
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
  // Capturing the shared pointer keeps the record alive as long as the command that reads it.
  cmd.RunE = [o](Command& c, const Args&) -> Status {
    std::vector<std::string> env_list;
    // The environment block ends with a null pointer, and the block itself can be null.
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
  // The run step reads args[0] without a check, which rests on this rule admitting exactly one
  // argument.
  cmd.Args = cli::ExactValidArgs(1);
  cmd.RunE = [](Command& c, const Args& args) -> Status {
    // The root is looked up when the command runs, so the script reflects the finished tree and
    // not its state during construction.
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

// Clang also defines __GNUC__, so it has to be tested first; otherwise a clang build would be
// reported as g++.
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
  // The flag writes through a raw pointer, so the bool needs a home that outlives this function;
  // the run step's captured shared pointer provides it.
  auto json = std::make_shared<bool>(false);
  cmd->Flags().Bool(json.get(), "json", "", false, "print JSON instead of text");
  cmd->Args = cli::NoArgs();
  cmd->RunE = [json](Command& c, const Args&) -> Status {
    const std::string platform = fmt::format("linux/{}", options::BuildArch());
    // The order here is the key order of the JSON output. The text form below is written
    // separately, so a new field must be added in both places.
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
    // The banner already ends with a newline; the extra one leaves a blank line before the fields.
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

}  // namespace

const options::RootOptions& Root() { return ro; }

// Maps the old short spellings to the current flag names. Only whole names match: "cert-chain"
// becomes "certificate-chain", while "cert-foo" or the already long "certificate" comes back
// unchanged.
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

// Sorts by the printed name, so the output order does not depend on how env::Variable compares.
std::vector<std::string> sortEnvKeys(const std::map<env::Variable, env::VariableOpts>& registry) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : registry) keys.push_back(k.String());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Lists the registered variables first, sorted by name and including those with no value, then the
// variables in environ_list that have a known prefix but no registration. Everything comes in
// through parameters, so the result does not depend on the real environment.
std::string printEnv(const std::map<env::Variable, env::VariableOpts>& registry,
                     const std::function<std::string(const env::Variable&)>& getenv,
                     const std::vector<std::string>& environ_list, bool show_descriptions,
                     bool show_sensitive) {
  std::string out;
  for (const auto& name : sortEnvKeys(registry)) {
    const env::Variable var(name);
    // at() throws for a missing key, so a Variable rebuilt from its String() must compare equal to
    // the registered one.
    const auto& opts = registry.at(var);
    const std::string value = getenv(var);
    if (show_descriptions) {
      out += fmt::format("# {} {}\n# Expects: {}\n", name, opts.Description, opts.Expects);
    }
    // An empty value is printed as "NAME=" even for a sensitive variable: nothing needs masking,
    // and the reader can see it is empty.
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
    // Splits at the first '=', so "TUF_X=a=b" gives the name "TUF_X" and the value "a=b". Without
    // any '=', the whole entry is the name and the value is empty.
    std::string name = entry.substr(0, eq);
    if (registry.count(env::Variable(name))) continue;
    // The map sorts the names and keeps the last value if a name occurs twice.
    unregistered[name] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  if (!unregistered.empty() && show_descriptions) {
    out += "# Environment variables below are not registered with varnel,\n";
    out += "# but might still influence varnel's behavior.\n";
  }
  for (const auto& [name, value] : unregistered) {
    // No registration says whether these are sensitive, so every non-empty value is masked unless
    // show_sensitive is set.
    out += show_sensitive || value.empty() ? name + "=" + value + "\n" : name + "=******\n";
  }
  return out;
}

namespace {

// Gives the command's own name: "attach signature" yields "signature", and "sign", having no
// space, is returned whole.
std::string LastWord(std::string_view path) {
  size_t sp = path.rfind(' ');
  return std::string(sp == std::string_view::npos ? path : path.substr(sp + 1));
}

// n matters only for the exact, at-least and at-most rules. kAny yields an empty rule, meaning no
// restriction is attached.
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

// Built on first use and then shared by every run step; initialization of a function-local static
// is thread-safe.
const run::Bodies& Bodies() {
  static const run::Bodies bodies = run::Builtin();
  return bodies;
}

// The output function holds a reference to the command, so the Env must not be used after that
// command is gone.
run::Env MakeEnv(Command& c) {
  return run::Env{CommandContext(), ro, Bodies(), [&c](std::string_view text) { c.Out(text); }};
}

// Registers the flags of a record of type O on `cmd` and makes `step` its
// run step.
template <typename O, typename Step>
std::shared_ptr<O> Wire(Command& cmd, Step step) {
  // Each call makes its own record, so "verify" and "manifest verify" share the type VerifyOptions
  // but not their flag values. The record is returned so that a pre-run check can read the same
  // one as the run step.
  auto o = std::make_shared<O>();
  o->AddFlags(cmd);
  cmd.RunE = [o, step](Command& c, const Args& args) -> Status {
    return step(MakeEnv(c), *o, args);
  };
  return o;
}

// The flags of two records on one command, the first's registered first.
template <typename A, typename B>
struct TwoRecords {
  A first;
  B second;
  void AddFlags(Command& cmd) {
    first.AddFlags(cmd);
    second.AddFlags(cmd);
  }
};

// The flags and run step of a runnable path.
void AttachRunStep(std::string_view path, Command& cmd) {
  using namespace options;
  // These two set their own run steps because they write through the command directly and need no
  // run::Env.
  if (path == "env") return AttachEnv(cmd);
  if (path == "completion") return AttachCompletion(cmd);
  if (path == "attach signature") {
    Wire<AttachSignatureOptions>(cmd, run::AttachSignature);
  } else if (path == "attach sbom") {
    Wire<AttachSBOMOptions>(cmd, run::AttachSBOM);
  } else if (path == "attach attestation") {
    Wire<AttachAttestationOptions>(cmd, run::AttachAttestation);
  } else if (path == "attest") {
    Wire<AttestOptions>(cmd, run::Attest);
  } else if (path == "attest-blob") {
    Wire<AttestBlobOptions>(cmd, run::AttestBlob);
  } else if (path == "bundle create") {
    Wire<BundleCreateOptions>(cmd, run::BundleCreate);
  } else if (path == "clean") {
    Wire<CleanOptions>(cmd, run::Clean);
  } else if (path == "debug providers") {
    // This command has no flags of its own, hence no record and no Wire call.
    cmd.RunE = [](Command& c, const Args& args) -> Status {
      return run::DebugProviders(MakeEnv(c), args);
    };
  } else if (path == "tree") {
    Wire<TreeOptions>(cmd, run::Tree);
  } else if (path == "copy") {
    Wire<CopyOptions>(cmd, run::Copy);
  } else if (path == "dockerfile verify") {
    Wire<VerifyDockerfileOptions>(cmd, run::VerifyDockerfile);
  } else if (path == "download signature") {
    Wire<RegistryOptions>(cmd, run::DownloadSignature);
  } else if (path == "download sbom") {
    using Records = TwoRecords<SBOMDownloadOptions, RegistryOptions>;
    Wire<Records>(cmd, [](const run::Env& env, const Records& r, const Args& args) {
      return run::DownloadSBOM(env, r.first, r.second, args);
    });
  } else if (path == "download attestation") {
    using Records = TwoRecords<RegistryOptions, AttestationDownloadOptions>;
    Wire<Records>(cmd, [](const run::Env& env, const Records& r, const Args& args) {
      // The records are swapped here: registry flags are registered first, but the run step takes
      // the command's own options first, as DownloadSBOM does.
      return run::DownloadAttestation(env, r.second, r.first, args);
    });
  } else if (path == "generate") {
    Wire<GenerateOptions>(cmd, run::Generate);
  } else if (path == "generate-key-pair") {
    Wire<GenerateKeyPairOptions>(cmd, run::GenerateKeyPair);
  } else if (path == "import-key-pair") {
    Wire<ImportKeyPairOptions>(cmd, run::ImportKeyPair);
  } else if (path == "initialize") {
    Wire<InitializeOptions>(cmd, run::Initialize);
  } else if (path == "load") {
    Wire<LoadOptions>(cmd, run::Load);
  } else if (path == "manifest verify") {
    Wire<VerifyOptions>(cmd, run::VerifyManifest);
  } else if (path == "public-key") {
    // The pre-check captures the record that Wire returned, so it sees the same flag values the
    // run step will get. sign-blob and upload blob follow the same pattern.
    auto o = Wire<PublicKeyOptions>(cmd, run::PublicKey);
    cmd.PreRunE = [o](Command&, const Args&) { return run::PublicKeyPreCheck(*o); };
  } else if (path == "save") {
    Wire<SaveOptions>(cmd, run::Save);
  } else if (path == "sign") {
    Wire<SignOptions>(cmd, run::Sign);
  } else if (path == "sign-blob") {
    auto o = Wire<SignBlobOptions>(cmd, run::SignBlob);
    cmd.PreRunE = [o](Command&, const Args&) { return run::SignBlobPreCheck(*o); };
  } else if (path == "upload blob") {
    auto o = Wire<UploadBlobOptions>(cmd, run::UploadBlob);
    cmd.PreRunE = [o](Command&, const Args&) { return run::UploadBlobPreCheck(*o); };
  } else if (path == "upload wasm") {
    Wire<UploadWASMOptions>(cmd, run::UploadWasm);
  } else if (path == "verify") {
    Wire<VerifyOptions>(cmd, run::Verify);
  } else if (path == "verify-attestation") {
    Wire<VerifyAttestationOptions>(cmd, run::VerifyAttestation);
  } else if (path == "verify-blob") {
    Wire<VerifyBlobOptions>(cmd, run::VerifyBlob);
  } else if (path == "verify-blob-attestation") {
    Wire<VerifyBlobAttestationOptions>(cmd, run::VerifyBlobAttestation);
  } else if (path == "triangulate") {
    Wire<TriangulateOptions>(cmd, run::Triangulate);
  } else if (path == "trusted-root create") {
    Wire<TrustedRootCreateOptions>(cmd, run::TrustedRootCreate);
  } else if (path == "signing-config create") {
    Wire<SigningConfigCreateOptions>(cmd, run::SigningConfigCreate);
  } else {
    // Every runnable path of the table is named above.
    std::abort();
  }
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

// Turns one table row into a command that is not yet attached to a parent. With sbom_long_help
// set, the row's long_help is ignored and the text is composed from the help line and the warning.
std::unique_ptr<Command> MakeCommand(const CommandSpec& spec) {
  auto cmd = std::make_unique<Command>(LastWord(spec.path), std::string(spec.short_help));
  cmd->Long = spec.sbom_long_help
                  ? fmt::format("{}\n\n{}", spec.short_help, options::SBOMDeprecationWarning())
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
    // No run step is set for these kinds; only the hidden group gets an explicit one that prints
    // help.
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

  // Holds the last command added with a one-word path. It starts out null, so the first row of the
  // table must be such a path.
  Command* group = nullptr;
  for (const CommandSpec& spec : CommandTable()) {
    // A space marks a child, which goes under the latest one-word command; its first word is not
    // compared with that command's name. "attach sbom" therefore lands under "attach" only because
    // no other one-word row comes between them.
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
