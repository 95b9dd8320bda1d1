// Exit statuses of varnel: the error that carries one, the lookup from the
// typed verification outcomes to their codes, and the generator of the
// reference page that lists them (read from exit_codes.h at run time).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::errors {

// An error that ends the process with Code. It keeps only the text of the
// error it was made from: the cause can no longer be told apart by kind.
struct VarnelError : ErrorDetail {
  std::string Message;
  int Code = 1;
};

// The first outcome found in `err`'s chain, in this order: no matching
// signatures (12), image tag not found (11), no signatures found (10), no
// certificate found on a signature (13); 1 otherwise.
int LookupExitCodeForError(const Error& err);

// A VarnelError with err's text and LookupExitCodeForError(err).
Error WrapError(const Error& err);

// The process exit status for an error returned by the command tree: the
// code of a VarnelError in its chain, else 1.
int ExitCode(const Error& err);

// A road of a command (a key source, a service, an output format) that this
// build of varnel does not have. Message: "<Road> is unavailable in this
// build of varnel". The command fails before it writes anything.
struct UnavailableError : ErrorDetail {
  std::string Road;
};
Error NewUnavailableError(std::string road);

// One row of the exit-code page.
struct ErrorCode {
  int code = 0;
  std::string doc;  // ends in a line end
};

// The constants of an exit-code source, in source order. Each declaration
// must hold a plain decimal literal; "///" lines right above it are its
// documentation, several lines joined with single spaces. Duplicate codes
// fail with "duplicate exit-code found: %v".
Result<std::vector<ErrorCode>> ParseExitCodes(std::string_view source);

// The path of the exit-code source relative to the working directory.
inline constexpr std::string_view kExitCodeSource = "./cmd/varnel/errors/exit_codes.h";

// Writes "varnel_exit_codes.md" into `dir` from kExitCodeSource: a heading,
// a note, and one table row per code in ascending order.
Status GenerateExitCodeDocs(const std::string& dir);

}  // namespace varnel::errors
