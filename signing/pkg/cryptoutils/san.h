// Subject alternative names of certificates, including the one OtherName
// form the certificate authority writes: a UTF-8 identity under
// OIDOtherName.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"

namespace varnel {

// The only OtherName type accepted.
inline constexpr std::string_view OIDOtherName = "1.3.6.1.4.1.57264.1.7";
// The subject-alternative-name extension.
inline constexpr std::string_view SANOID = "2.5.29.17";

// OtherName ::= SEQUENCE { type-id OBJECT IDENTIFIER,
//                          value [0] EXPLICIT UTF8String }
struct OtherName {
  std::string ID;  // dotted decimal
  std::string Value;
};

// The single OtherName value among the SAN extensions of `extensions`.
// Fails with "no OtherName found", "expected only one OtherName", "unexpected
// OID for OtherName, expected <oid>, got <oid>", "could not parse requested
// OtherName SAN: <cause>", "trailing data after X.509 extension", "bad SAN
// sequence", or the DER parser's error.
Result<std::string> UnmarshalOtherNameSAN(const std::vector<CertificateExtension>& extensions);

// DNS names, then e-mail addresses, then IP addresses, then URIs, then the
// OtherName value when there is exactly one valid one. Never fails; an
// empty certificate gives an empty list.
std::vector<std::string> GetSubjectAlternateNames(const Certificate& cert);

}  // namespace varnel
