// Where passwords come from: the terminal (without echo), the environment,
// or standard input when it is not a terminal.
//
// GetPass is the password callback (a PassFunc) of the key commands and the
// signing commands: VARNEL_PASSWORD when it is set (also when set to the
// empty text), else the terminal prompt when standard input is a terminal,
// else everything on standard input up to its end, unchanged (a final line
// end stays part of the password).
#pragma once

#include <functional>

#include "internal/base/error.h"
#include "internal/secret/secret_bytes.h"

namespace varnel {

// Writes "Enter password for private key: " to standard error, reads one
// line from standard input with echo off and ends the prompt line. With
// `confirm` it asks again ("Enter password for private key again: ") and
// fails with "passwords do not match" when the two differ.
Result<SecretBytes> GetPassFromTerm(bool confirm);

// The same on explicit descriptors: `in` must be a terminal; prompts go to
// `out`.
Result<SecretBytes> GetPassFromTerminal(int in, int out, bool confirm);

// Whether standard input is a character device; false when it cannot be
// examined at all (for instance when it is closed).
bool IsTerminal();

// A function that yields the password from the source chosen when it was
// made.
using PasswordReader = std::function<Result<SecretBytes>()>;

// Chooses the source as described at the top of this file.
PasswordReader readPasswordFn(bool confirm);

// The process-wide password-reader factory; it starts as readPasswordFn.
// Set it once at start-up (tests replace it); GetPass always goes through it.
std::function<PasswordReader(bool confirm)>& Read();

// Read()(confirm)().
Result<SecretBytes> GetPass(bool confirm);

}  // namespace varnel
