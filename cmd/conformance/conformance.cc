#include "cmd/conformance/conformance.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/process/process.h"
#include "internal/ui/messages.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::conformance {
namespace {

// The flags of the suite's command line; each one that takes a value names
// the setting it fills.
struct Flag {
  std::string_view name;
  std::optional<std::string> Settings::*value;  // nullptr: --in-toto
};

constexpr Flag kFlags[] = {
    {"--key", &Settings::key_path},
    {"--bundle", &Settings::bundle_path},
    {"--in-toto", nullptr},
    {"--trusted-root", &Settings::trusted_root_path},
    {"--identity-token", &Settings::identity_token},
    {"--signing-config", &Settings::signing_config_path},
    {"--certificate-identity", &Settings::certificate_identity},
    {"--certificate-oidc-issuer", &Settings::certificate_oidc_issuer},
};

// Whether two paths name one file, or would once it is written: the same
// text, the same place after resolving links and "..", or one file reached
// by two names (a hard link).
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea);
  const auto cb = std::filesystem::weakly_canonical(b, eb);
  if (!ea && !eb && ca == cb) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// "exit status N" for a child that ended badly, "signal: NAME" for one a
// signal ended; nullopt when it succeeded.
std::optional<Error> ChildFailure(const ProcessResult& result) {
  if (result.Succeeded()) return std::nullopt;
  if (result.term_signal) {
    std::string name = ::strsignal(*result.term_signal);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
      name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return Error::New("signal: " + name);
  }
  return Error::New(fmt::format("exit status {}", result.exit_code));
}

// Stops the run the way a logger's fatal line does: the local date and
// time, the message, status 1.
int Stop(const Error& err) {
  std::fflush(stdout);
  ui::Logf(Context::Background(), "{}", err.message());
  return 1;
}

int PrintUsage(std::string_view program) {
  const std::string usage = Usage(program);
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
  return 1;
}

}  // namespace

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage:\n"
      "\t{0} sign-bundle [--in-toto] --identity-token TOKEN [--signing-config FILE] "
      "[--trusted-root FILE] --bundle FILE FILE\n"
      "\t{0} verify-bundle --bundle FILE [--certificate-identity IDENTITY "
      "--certificate-oidc-issuer URL] [--key FILE] [--trusted-root FILE] FILE\n",
      program);
}

const Error& ErrUsage() {
  static const Error e = Error::Sentinel("usage");
  return e;
}

Result<Settings> ParseArgs(std::span<const std::string> args) {
  if (args.empty()) return Fail(ErrUsage());
  Settings s;
  s.command = args[0];
  s.artifact = args.back();
  for (size_t i = 1; i < args.size(); ++i) {
    for (const Flag& flag : kFlags) {
      if (args[i] != flag.name) continue;
      if (flag.value == nullptr) {
        s.in_toto = true;
        break;
      }
      // Given last, it has no value, and whatever it would take is the
      // artifact too: nothing sensible can be run.
      if (i + 1 == args.size()) return Fail(ErrUsage());
      s.*flag.value = args[++i];
      break;
    }
  }
  return s;
}

Result<std::vector<std::string>> ToolArgs(const Settings& s) {
  std::vector<std::string> out;
  if (s.command == "verify-bundle") {
    out.push_back("verify-blob");
    if (s.bundle_path) {
      // The reader parses each log entry by its kind, which only a
      // registered kind can do.
      types::kinds::RegisterKinds();
      auto bundle = bundle::LoadJSONFromPath(*s.bundle_path);
      if (!bundle) return Fail(bundle.error());
      auto stamps = bundle->Timestamps();
      if (!stamps) return Fail(stamps.error());
      if (!stamps->empty()) out.push_back("--use-signed-timestamps");
    }
  } else if (s.command == "sign-bundle") {
    // The bundle is written where the artifact is read from: signing would
    // replace the artifact with its own signature.
    if (s.bundle_path && SameFile(*s.bundle_path, s.artifact)) {
      return Fail(Error::New(fmt::format(
          "refusing to write the bundle {} over the artifact it signs", Quote(*s.bundle_path))));
    }
    out.push_back(s.in_toto ? "attest-blob" : "sign-blob");
    out.push_back("-y");
  } else {
    return Fail(Error::New(fmt::format("Unsupported command {}", Quote(s.command))));
  }

  if (s.bundle_path) out.insert(out.end(), {"--bundle", *s.bundle_path, "--new-bundle-format"});
  const std::pair<const char*, const std::optional<std::string>*> valued[] = {
      {"--identity-token", &s.identity_token},
      {"--certificate-identity", &s.certificate_identity},
      {"--certificate-oidc-issuer", &s.certificate_oidc_issuer},
      {"--trusted-root", &s.trusted_root_path},
      {"--signing-config", &s.signing_config_path},
      {"--key", &s.key_path},
  };
  for (const auto& [name, value] : valued) {
    if (*value) out.insert(out.end(), {name, **value});
  }
  if (s.in_toto) out.push_back("--statement");
  out.push_back(s.artifact);
  return out;
}

Result<std::string> ToolPath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Error::New(fmt::format("locating this program: {}", ec.message())));
  return (exe.parent_path() / "varnel").string();
}

int Main(std::span<const std::string> argv) {
  const std::string program = argv.empty() ? "conformance" : argv[0];
  if (argv.size() < 2) return PrintUsage(program);
  auto settings = ParseArgs(argv.subspan(1));
  if (!settings) return PrintUsage(program);
  auto args = ToolArgs(*settings);
  if (!args) return Stop(args.error());
  auto tool = ToolPath();
  if (!tool) return Stop(tool.error());

  const Context& ctx = Context::Background();
  ProcessSpec init;
  init.program = *tool;
  init.args = {"initialize"};
  auto initialized = RunProcess(ctx, init);
  if (!initialized) return Stop(initialized.error());
  if (auto failure = ChildFailure(*initialized)) return Stop(*failure);

  ProcessSpec run;
  run.program = *tool;
  run.args = std::move(*args);
  run.combined_output = true;
  auto ran = RunProcess(ctx, run);
  if (!ran) return Stop(ran.error());
  // Printed whatever the outcome: a failure's diagnostics are in it.
  const std::string printed = ran->stdout_data + "\n";
  std::fwrite(printed.data(), 1, printed.size(), stdout);
  if (auto failure = ChildFailure(*ran)) return Stop(*failure);
  std::fflush(stdout);
  return 0;
}

}  // namespace varnel::conformance
