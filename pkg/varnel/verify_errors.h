// The typed outcomes of image verification that callers tell apart (the
// command line turns four of them into exit codes). Each holds one error:
// its text is the held error's text and the held error stays reachable as
// its cause, so callers test for the type with As<T>() and still see why.
#pragma once

#include "internal/base/error.h"

namespace varnel {

struct ErrNoSignaturesFound : ErrorDetail {};
struct ErrImageTagNotFound : ErrorDetail {};
struct ErrNoMatchingSignatures : ErrorDetail {};
struct ErrNoCertificateFoundOnSignature : ErrorDetail {};
// A check ran and the signature failed it.
struct VerificationFailure : ErrorDetail {};

// An error of type T holding `held`.
template <typename T>
Error NewVerifyError(Error held) {
  std::string text = held.message();
  return Error::Typed(std::move(text), std::make_shared<const T>(), {std::move(held)});
}

}  // namespace varnel
