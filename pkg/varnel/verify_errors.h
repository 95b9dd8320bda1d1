// The typed outcomes of image verification that callers tell apart (the
// command line turns four of them into exit codes). Each holds one error:
// its text is the held error's text and the held error stays reachable as
// its cause, so callers test for the type with As<T>() and still see why.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel {

struct ErrNoSignaturesFound : ErrorDetail {};
struct ErrImageTagNotFound : ErrorDetail {};
struct ErrNoMatchingSignatures : ErrorDetail {};
struct ErrNoMatchingAttestations : ErrorDetail {};
struct ErrNoCertificateFoundOnSignature : ErrorDetail {};
// A check ran and the signature failed it.
struct VerificationFailure : ErrorDetail {};

// An error of type T holding `held`.
template <typename T>
Error NewVerifyError(Error held) {
  std::string text = held.message();
  return Error::Typed(std::move(text), std::make_shared<const T>(), {std::move(held)});
}

// The outcomes with their fixed texts. Failures of single signatures are
// joined as text (`failures`), so only the image-level type reaches callers.
inline Error NoSignaturesFound() {
  return NewVerifyError<ErrNoSignaturesFound>(Error::New("no signatures found"));
}
inline Error ImageTagNotFound(const Error& cause) {
  return NewVerifyError<ErrImageTagNotFound>(Errorf("image tag not found: {}", cause));
}
inline Error NoMatchingSignatures(std::string_view failures) {
  return NewVerifyError<ErrNoMatchingSignatures>(
      Error::New("no matching signatures: " + std::string(failures)));
}
inline Error NoMatchingAttestations(std::string_view failures) {
  return NewVerifyError<ErrNoMatchingAttestations>(
      Error::New("no matching attestations: " + std::string(failures)));
}
inline Error NoCertificateFoundOnSignature() {
  return NewVerifyError<ErrNoCertificateFoundOnSignature>(
      Error::New("no certificate found on signature"));
}

}  // namespace varnel
