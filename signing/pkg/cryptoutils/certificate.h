// Certificate is an immutable parsed X.509 certificate: its exact DER, its
// extensions as written, its subject alternative names and its public key.
// Copies share one backend object. Certificates are turned into PEM and back
// only through the functions at the bottom of this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"

struct x509_st;

namespace varnel {

// One extension of a certificate, as written in it.
struct CertificateExtension {
  std::string oid;  // dotted decimal, "2.5.29.17"
  bool critical = false;
  std::string value;  // the contents of extnValue (DER)
};

class Certificate {
 public:
  Certificate() = default;

  // Parses one DER certificate; bytes after it are refused, and so are
  // malformed extensions.
  static Result<Certificate> ParseDER(std::string_view der);
  // Shares an already parsed backend certificate (taking a reference of
  // its own) with the same checks as ParseDER, without decoding it again.
  static Result<Certificate> FromNative(x509_st* x509);

  bool empty() const { return x509_ == nullptr; }
  // The DER exactly as parsed.
  const std::string& Raw() const { return raw_; }
  std::vector<CertificateExtension> Extensions() const;

  // Subject alternative names by kind, in the order the extension lists them.
  std::vector<std::string> DNSNames() const;
  std::vector<std::string> EmailAddresses() const;
  // Dotted IPv4 or RFC 5952 IPv6 text; entries of another length are left out.
  std::vector<std::string> IPAddresses() const;
  std::vector<std::string> URIs() const;

  // Issuer and subject names in RFC 2253 order and escaping, UTF-8 kept as
  // it is; empty for an empty certificate.
  std::string IssuerName() const;
  std::string SubjectName() const;

  Result<signature::PublicKey> PublicKey() const;
  // Whether its basic constraints make it a CA.
  bool IsCA() const;
  // Its validity bounds; none for an empty certificate or a bound that does
  // not parse. Instants the clock cannot hold are clamped to its nearest
  // end: its nanosecond ticks stop in 2262, before the 99991231235959Z that
  // certificates use for "no end".
  std::optional<std::chrono::system_clock::time_point> NotBefore() const;
  std::optional<std::chrono::system_clock::time_point> NotAfter() const;

  // The backend object, for verification code. Never modify it.
  x509_st* native() const { return x509_.get(); }

 private:
  std::shared_ptr<x509_st> x509_;
  std::string raw_;
};

// One "CERTIFICATE" block; "nil certificate provided" for an empty value.
Result<std::string> MarshalCertificateToPEM(const Certificate& cert);
// The blocks of all certificates in order; empty text for an empty list.
Result<std::string> MarshalCertificatesToPEM(const std::vector<Certificate>& certs);

// Every certificate in the text, in order. White space around the list is
// ignored; any text that is not a block fails with "error during PEM
// decoding"; block types are not looked at, so a non-certificate block fails
// with the X.509 parser's error. Any failure returns no certificates.
Result<std::vector<Certificate>> UnmarshalCertificatesFromPEM(std::string_view pem);
// As above, failing with "too many certificates specified in PEM block" when
// the text holds more than `max_certs`.
Result<std::vector<Certificate>> UnmarshalCertificatesFromPEMLimited(std::string_view pem,
                                                                     size_t max_certs);
// Reads the stream to its end, then UnmarshalCertificatesFromPEM.
Result<std::vector<Certificate>> LoadCertificatesFromPEM(std::istream& in);

}  // namespace varnel
