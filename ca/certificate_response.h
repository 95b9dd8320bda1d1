// What the certificate authority's first-version API answers.
#pragma once

#include <string>

namespace varnel::ca {

struct CertificateResponse {
  std::string CertPEM;   // the issued certificate, one PEM block
  std::string ChainPEM;  // the rest of the answer: the chain above it, as PEM
  std::string SCT;       // the detached signed certificate timestamp; may be empty
};

struct RootResponse {
  std::string ChainPEM;  // the authority's certificate chain, as PEM
};

}  // namespace varnel::ca
