// The exit statuses of varnel other than 0 (success) and 1 (any other
// error). The reference page of exit codes is generated from this file: each
// constant has a declaration of its own, a one-line "///" comment stating
// its meaning, and a plain decimal value.
#pragma once

namespace varnel::exitcodes {

/// No signatures were found on the image.
inline constexpr int kNoSignaturesFound = 10;

/// The image tag was not found.
inline constexpr int kImageTagNotFound = 11;

/// Signatures were found, but none of them matched.
inline constexpr int kNoMatchingSignatures = 12;

/// No key was given and a signature carries no certificate.
inline constexpr int kNoCertificateFound = 13;

}  // namespace varnel::exitcodes
