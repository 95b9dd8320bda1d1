// A signing certificate summarised for identity checks and verification
// results: its issuer's distinguished name, the one subject alternative name
// that names the signer, and the private CA extensions.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/json/record.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "trust/pkg/dravin/certificate/extensions.h"

namespace varnel::certificate {

struct Summary {
  // RFC 2253 text of the issuer name, most specific attribute first
  // ("CN=...,O=...").
  std::string CertificateIssuer;
  std::string SubjectAlternativeName;
  certificate::Extensions Extensions;

  bool operator==(const Summary&) const = default;
};

// The subject alternative name is the first URI, else the first e-mail
// address, else the certificate authority's OtherName identity; DNS names
// and IP addresses never name a signer. Fails with "no Subject Alternative
// Name found", or the error of ParseExtensions.
Result<Summary> SummarizeCertificate(const Certificate& cert);

// {"certificateIssuer":..,"subjectAlternativeName":..,<extension members>}
const JsonRecord<Summary>& JsonRecordOf(const Summary*);

}  // namespace varnel::certificate
