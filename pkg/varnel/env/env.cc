/*
 * Keeps the fixed table of known environment variables and puts a check in front of each read of
 * the process environment. The table is turned into a sorted map on first use, and that one map
 * serves both the accessors here and callers who list it. A read goes from Getenv to LookupEnv,
 * which checks the name against the map before it touches the environment. A name that fails the
 * check ends the process with a message, so code after the check can rely on a registered name.
 */
#include "pkg/varnel/env/env.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "internal/base/format.h"
#include "internal/ui/messages.h"

namespace varnel::env {
namespace {

// One line of the table below. The name is a view of a string literal, which lives as long as the
// program; Variable copies it into its own string when the map is built.
struct Row {
  std::string_view name;
  VariableOpts opts;
};

// The texts are shown by the `env` command; keep them exactly as they are.
std::map<Variable, VariableOpts> BuildRegistry() {
  // The two texts are Description and Expects, and the two flags are Sensitive and then External.
  // So `true, false` on VARNEL_PASSWORD means a secret under our own prefix, while `false, true`
  // on TUF_ROOT means a plain value with a foreign name. Swapping the flags still compiles, but it
  // would mark a secret as showable and exempt the name from the prefix rule.
  const Row rows[] = {
      {"VARNEL_EXPERIMENTAL",
       {"enables experimental varnel features",
        "1 if experimental features should be enabled (0 by default)", false, false}},
      {"VARNEL_DOCKER_MEDIA_TYPES",
       {"to be used with registries that do not support OCI media types",
        "1 to fallback to legacy OCI media types equivalents (0 by default)", false, false}},
      {"VARNEL_PASSWORD",
       {"overrides password inputs with this value",
        "string with a password (asks on stdin by default)", true, false}},
      {"VARNEL_PKCS11_PIN",
       {"to be used if PKCS11 PIN is not provided", "string with a PIN", true, false}},
      {"VARNEL_PKCS11_MODULE_PATH",
       {"is PKCS11 module-path", "string with a module-path", false, false}},
      {"VARNEL_PKCS11_IGNORE_CERTIFICATE",
       {"disables loading certificates with PKCS11",
        "1 if loading certificates should be disabled (0 by default)", false, false}},
      {"VARNEL_REPOSITORY",
       {"can be used to store signatures in an alternate location", "string with a repository",
        false, false}},
      {"VARNEL_MAX_ATTACHMENT_SIZE",
       {"maximum attachment size to download (default 128MiB)",
        "human-readable unit of memory, e.g. 5120, 20K, 3M, 45MiB, 1GB", false, false}},
      {"BRAMWICK_CT_LOG_PUBLIC_KEY_FILE",
       {"overrides what is used to validate the SCT coming back from Dravin",
        "path to the public key file", false, true}},
      {"BRAMWICK_ROOT_FILE",
       {"overrides the public good instance root CA", "path to the root CA", false, true}},
      {"BRAMWICK_PELTO_PUBLIC_KEY",
       {"if specified, you can specify an oob Public Key that Pelto uses",
        "path to the public key", false, true}},
      {"BRAMWICK_TSA_CERTIFICATE_FILE",
       {"path to the concatenated PEM-encoded TSA certificate file (leaf, intermediate(s), "
        "root) used by Bramwick",
        "path to the TSA certificate file", false, true}},
      {"TUF_MIRROR",
       {"URL of the TUF mirror. Use with TUF_ROOT_JSON to refresh TUF metadata during signing "
        "and verification commands. Setting this will cause varnel to attempt to use "
        "trusted_root.json if available and will ignore custom TUF metadata.",
        "URL of the TUF mirror", false, true}},
      {"TUF_ROOT",
       {"path to the TUF cache directory", "path to the TUF cache directory", false, true}},
      {"TUF_ROOT_JSON",
       {"path to the TUF root.json file used to initialize and update a local TUF repository. "
        "Use with TUF_MIRROR to refresh TUF metadata during signing and verification "
        "commands. Setting this will cause varnel to attempt to use trusted_root.json if "
        "available and will ignore custom TUF metadata.",
        "path to root.json", false, true}},
      {"GITHUB_HOST",
       {"is URL of the GitHub Enterprise instance",
        "string with the URL of GitHub Enterprise instance", false, true}},
      {"GITHUB_TOKEN",
       {"is a token used to authenticate with GitHub", "token generated on GitHub", true, true}},
      {"ACTIONS_ID_TOKEN_REQUEST_TOKEN",
       {"is bearer token for the request to the OIDC provider", "string with a bearer token",
        true, true}},
      {"ACTIONS_ID_TOKEN_REQUEST_URL",
       {"is the URL for GitHub's OIDC provider", "string with the URL for the OIDC provider",
        false, true}},
      {"SPIFFE_ENDPOINT_SOCKET",
       {"allows you to specify non-default SPIFFE socket to use.",
        "string with SPIFFE socket path", false, true}},
      {"GOOGLE_SERVICE_ACCOUNT_NAME",
       {"is a service account name to be used with the Google provider",
        "string with the service account's name", false, true}},
      {"GITLAB_HOST",
       {"is URL of the GitLab instance", "string with the URL of GitLab instance", false, true}},
      {"GITLAB_TOKEN",
       {"is a token used to authenticate with GitLab", "string with a token", true, true}},
      {"BUILDKITE_AGENT_ACCESS_TOKEN",
       {"is an access token used to identify the Buildkite agent",
        "string with an access token", true, true}},
      {"BUILDKITE_AGENT_ENDPOINT",
       {"the Buildkite agent endpoint", "string with an endpoint", false, true}},
      {"BUILDKITE_JOB_ID",
       {"the Buildkite job ID to claim in the OIDC token", "string with a job ID", false, true}},
      {"BUILDKITE_AGENT_LOG_LEVEL",
       {"the log level for the Buildkite agent",
        "string with log level, either debug, notice, info, error, warn, fatal (default: "
        "notice)",
        false, true}},
      {"BRAMWICK_ID_TOKEN",
       {"is a OIDC token used to authenticate to Dravin", "string with a OIDC token", true,
        true}},
      {"SOURCE_DATE_EPOCH",
       {"overrides current time for reproducible builds, see "
        "https://reproducible-builds.org/docs/source-date-epoch/",
        "number of seconds since unix epoch", false, true}},
  };
  std::map<Variable, VariableOpts> registry;
  // The map sorts by name, so the order of the rows has no effect. emplace keeps the first entry
  // for a name: a second row with the same name would be dropped without an error, and the map
  // would end up one entry short.
  for (const Row& row : rows) registry.emplace(Variable(row.name), row.opts);
  return registry;
}

// A misuse of the registry is a bug in the tool, so it ends the process
// rather than returning an error someone might ignore.
[[noreturn]] void Die(const std::string& message) {
  // The message goes in as an argument, not as the format string, because it quotes a name chosen
  // by the caller and a brace in that name must not be read as a placeholder.
  ui::Infof(Context::Background(), "{}", message);
  std::abort();  // see above: a misuse of the registry is a bug
}

// Returns only when the name may be read; both failures go through Die, which does not return.
// That is why `it` can be used after the end() test without an else branch.
void CheckRegistered(const Variable& name) {
  const auto& registry = environmentVariables();
  auto it = registry.find(name);
  if (it == registry.end()) {
    Die(fmt::format("environment variable {} is not registered in pkg/varnel/env",
                    Quote(name.String())));
  }
  // This must come before the prefix test, or a foreign name such as GITHUB_TOKEN would end the
  // process. The prefix is tested on lookup, not when the map is built, so a badly named row of
  // our own shows up only when that variable is read.
  if (it->second.External) return;
  if (!name.String().starts_with("VARNEL_")) {
    Die(fmt::format("varnel environment variable {} must start with VARNEL_ prefix",
                    Quote(name.String())));
  }
}

}  // namespace

// The function-local static is initialised once even when several threads make the first call
// together. The reference stays valid until static destruction at program exit, so callers may
// keep it.
const std::map<Variable, VariableOpts>& environmentVariables() {
  static const std::map<Variable, VariableOpts> registry = BuildRegistry();
  return registry;
}

// Unset and set to "" both give "" here; a caller that must tell them apart needs LookupEnv. Going
// through LookupEnv also applies the registry check.
std::string Getenv(const Variable& name) {
  return LookupEnv(name).value_or("");
}

// The check runs first, so an unregistered name is refused whether or not it is set in the
// environment.
std::optional<std::string> LookupEnv(const Variable& name) {
  CheckRegistered(name);
  // Registered names never hold a NUL, so c_str() is the whole name.
  const char* value = std::getenv(name.String().c_str());
  // getenv returns null only for an unset variable. One set to "" gives a pointer to an empty
  // string and so passes on as a value.
  if (value == nullptr) return std::nullopt;
  // Copied at once, because a later change to the environment may overwrite or free what the
  // pointer refers to.
  return std::string(value);
}

}  // namespace varnel::env
