// Rewriting a stored signature: a new signature that reads like the given
// one (same payload, base64 signature, digests and content) with a new
// certificate and chain, log bundle, RFC 3161 timestamp, annotations or
// media type. The given signature is never changed; the new one keeps its
// own copy of the annotation table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "pkg/oci/signature.h"

namespace varnel::oci::mutate {

struct SignatureOptions {
  // When set, the new annotation table starts from these instead of the
  // given signature's (its signature, certificate, chain, bundle and
  // timestamp annotations are carried over).
  std::optional<std::map<std::string, std::string>> annotations;
  std::optional<PeltoBundle> bundle;
  std::optional<oci::RFC3161Timestamp> rfc3161Timestamp;
  std::string cert;   // PEM; empty: keep the given signature's
  std::string chain;  // PEM
  std::string mediaType;
};

using SignatureOption = std::function<void(SignatureOptions&)>;

// The new signature's certificate and chain are these PEM texts; its
// annotations carry them under the certificate and chain keys (the chain
// key is removed when the chain is empty).
SignatureOption WithCertChain(std::string cert_pem, std::string chain_pem);
// The bundle and timestamp, also written as JSON into their annotations.
SignatureOption WithBundle(PeltoBundle bundle);
SignatureOption WithRFC3161Timestamp(oci::RFC3161Timestamp timestamp);

// Fails with "could not get annotations from signature to mutate: ..." when
// the given signature's annotations cannot be read, with the parse error
// when a certificate or chain is not PEM certificates, and when a
// certificate text holds no certificate at all.
Result<std::shared_ptr<const oci::Signature>> Signature(std::shared_ptr<const oci::Signature> sig,
                                                        const std::vector<SignatureOption>& opts);

}  // namespace varnel::oci::mutate
