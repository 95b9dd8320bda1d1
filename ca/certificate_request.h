// What the certificate authority's first-version API is asked for a signing
// certificate: the public key and the proof that the caller holds its
// private key (the identity subject signed with it), or a certificate
// signing request.
#pragma once

#include <optional>
#include <string>

namespace varnel::ca {

struct Key {
  std::string Content;    // the public key as the caller encodes it (PEM)
  std::string Algorithm;  // left out of the JSON when empty
};

struct CertificateRequest {
  Key PublicKey;
  std::optional<std::string> SignedEmailAddress;         // null when absent
  std::optional<std::string> CertificateSigningRequest;  // null when absent
};

// {"publicKey":{"content":B64[,"algorithm":TEXT]},"signedEmailAddress":B64|null,
//  "certificateSigningRequest":B64|null}, compact, bytes in standard base64.
std::string MarshalCertificateRequest(const CertificateRequest& request);

}  // namespace varnel::ca
