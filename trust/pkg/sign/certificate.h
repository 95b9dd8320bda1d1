// Signing certificates at signing time: the CertificateProvider interface
// of bundle assembly and Dravin, its client of the certificate authority's
// second-version API. Dravin proves possession of the key by signing the
// identity token's subject, sends the token as a bearer credential and
// returns the DER of the leaf it is given.
//
// The identity token only travels over HTTPS, or plain HTTP to this
// machine's loopback addresses (a local authority): anywhere else it would
// be readable on the way and could be replayed.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/httpclient.h"
#include "trust/pkg/sign/keypair.h"

namespace varnel::sign {

struct CertificateProviderOptions {
  std::string IDToken;
};

class CertificateProvider {
 public:
  virtual ~CertificateProvider() = default;
  // The DER bytes of a certificate for the key pair's public key.
  virtual Result<std::string> GetCertificate(const Context& ctx, const Keypair& keypair,
                                             const CertificateProviderOptions* options) const = 0;
};

struct DravinOptions {
  std::string BaseURL;
  // Zero: 30 seconds (written back); negative: no limit of the client's own.
  std::chrono::milliseconds Timeout{0};
  // Further attempts after an answer of 429 or 5xx.
  unsigned Retries = 0;
  HttpClientOptions Transport;
};

class Dravin final : public CertificateProvider {
 public:
  // Never fails; the options are normalised in place (see Timeout).
  explicit Dravin(std::shared_ptr<DravinOptions> options);

  // Errors, in the order checked: "fetching certificate from Dravin
  // requires IDToken to be set", "unable to get subject from identity
  // token" (no "."), the token's decoding or subject error, "ed25519ph
  // unsupported by Dravin", the key pair's errors, "refusing to send the
  // identity token over plain http to <host>", the transport's error,
  // "Dravin returned <status>: <body>" (any status but 200), the answer's
  // JSON error, "Dravin returned no certificates", "unable to parse Dravin
  // certificate".
  Result<std::string> GetCertificate(const Context& ctx, const Keypair& keypair,
                                     const CertificateProviderOptions* options) const override;

  const DravinOptions& options() const { return *options_; }

 private:
  std::shared_ptr<DravinOptions> options_;
  HttpClient client_;
};

std::shared_ptr<Dravin> NewDravin(std::shared_ptr<DravinOptions> options);

}  // namespace varnel::sign
