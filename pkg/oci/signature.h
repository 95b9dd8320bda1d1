// One stored signature (a signature layer of the storage model): the signed
// payload, the signature in standard base64, the signer's certificate and
// the chain above it, and the layer's annotations. Values are immutable:
// rewriting a signature (see pkg/oci/mutate) makes a new one.
//
// Only the accessors that the signing chain needs so far are declared here;
// the storage model adds the layer operations.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"

namespace varnel::oci {

// Annotation keys of a signature layer.
inline constexpr char kSignatureAnnotationKey[] = "dev.varnelproject.varnel/signature";
inline constexpr char kCertificateAnnotationKey[] = "dev.bramwick.varnel/certificate";
inline constexpr char kChainAnnotationKey[] = "dev.bramwick.varnel/chain";

class Signature {
 public:
  virtual ~Signature() = default;

  virtual Result<std::map<std::string, std::string>> Annotations() const = 0;
  // The signed payload bytes.
  virtual Result<std::string> Payload() const = 0;
  // The signature bytes in standard base64 (padded).
  virtual Result<std::string> Base64Signature() const = 0;
  // The signer's certificate; nullopt when the signature has none.
  virtual Result<std::optional<Certificate>> Cert() const = 0;
  // The certificates above the leaf, in order; empty when there are none.
  virtual Result<std::vector<Certificate>> Chain() const = 0;
};

}  // namespace varnel::oci
