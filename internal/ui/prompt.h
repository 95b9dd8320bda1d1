// The yes/no question asked before an irreversible or publishing step. The
// question is written to standard error and one line is read from standard
// input, which may be a terminal or a pipe. Callers decide whether to ask at
// all (for instance when the user asked to skip confirmations); this always
// asks.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::ui {

// The user answered no (or nothing). Find it with err.As<ErrPromptDeclined>().
// Message: "user declined the prompt".
struct ErrPromptDeclined : ErrorDetail {};

// The answer was neither yes nor no. Message:
// "invalid input "<Got>" (allowed values y, n)".
struct ErrInvalidInput : ErrorDetail {
  std::string Got;      // the answer as typed, without line-end characters
  std::string Allowed;  // always "y, n"
};

// Writes "Are you sure you would like to continue? [y/N] " and reads one
// line. "y" or "Y" is yes (no error); an empty line, end of input, "n" or
// "N" is ErrPromptDeclined; anything else is ErrInvalidInput. A read error of
// standard input is returned as such. Only the answer's line is consumed, so
// input after it stays for the next reader.
Status ConfirmContinue(const Context& ctx);

}  // namespace varnel::ui
