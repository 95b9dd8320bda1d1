// The `conformance` program: lets a conformance test suite drive varnel.
// The suite speaks two commands of its own, `sign-bundle` and
// `verify-bundle`, with a handful of flags; the adapter turns that command
// line into one varnel command (`sign-blob`, `attest-blob` or `verify-blob`),
// runs `varnel initialize` and then that command, and prints what the
// command printed, both of its streams in the order written.
//
// The varnel it runs is the one in the folder of the adapter's own
// executable (as the kernel names it, not as argv[0] says), never one found
// through PATH or the working folder. It signs and verifies nothing itself:
// it only reads a `verify-bundle` bundle to see whether it carries RFC 3161
// timestamps.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::conformance {

// One command line as read: each setting absent unless its flag was given
// (the last one given wins).
struct Settings {
  std::string command;
  std::optional<std::string> bundle_path;
  std::optional<std::string> identity_token;
  std::optional<std::string> certificate_identity;
  std::optional<std::string> certificate_oidc_issuer;
  std::optional<std::string> trusted_root_path;
  std::optional<std::string> signing_config_path;
  std::optional<std::string> key_path;
  bool in_toto = false;
  // Always the last argument of the command line, whatever else it was.
  std::string artifact;
};

// The usage text, naming the program as it was invoked.
std::string Usage(std::string_view program);

// A command line the adapter cannot read (no command, or a flag that needs
// a value given last): the caller prints the usage. Test with Error::Is.
const Error& ErrUsage();

// Reads the arguments after the program name (the command first). Flags
// are recognised anywhere after the command; a flag that takes a value
// consumes the next argument whatever it looks like; other arguments are
// skipped.
Result<Settings> ParseArgs(std::span<const std::string> args);

// The varnel arguments for the settings. Fails, with the message the
// adapter stops with, for a command it does not know, for a `verify-bundle`
// bundle that cannot be read, and for a `sign-bundle` whose bundle would be
// written over its own artifact.
Result<std::vector<std::string>> ToolArgs(const Settings& settings);

// The varnel executable beside the adapter's own executable.
Result<std::string> ToolPath();

// The whole program over argv (argv[0] included): writes to standard output
// and standard error and returns the exit status, 0 or 1.
int Main(std::span<const std::string> argv);

}  // namespace varnel::conformance
