// Signatures, attestations and files held in memory before anything is
// written: a Signature whose payload, signature and verification material
// live in memory, and a File image with a single layer. Their annotations
// follow the stored signature layer format, so writing them stores exactly
// that format.
//
// Every value keeps its own annotation table: WithAnnotations and Copy copy
// the table they are given, so building a value never writes into a table
// that the caller or another value holds.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "pkg/oci/entity.h"
#include "pkg/oci/signature.h"

namespace varnel::oci::static_ {

struct Options {
  std::string LayerMediaType = kSimpleSigningMediaType;
  std::string ConfigMediaType = "application/vnd.oci.image.config.v1+json";
  std::optional<PeltoBundle> Bundle;
  std::optional<oci::RFC3161Timestamp> RFC3161Timestamp;
  std::optional<std::string> Cert;   // PEM of the signer's certificate
  std::optional<std::string> Chain;  // PEM of the certificates above it
  // Annotations of the signature layer, or of a File's manifest.
  std::map<std::string, std::string> Annotations;
  // Whether a File records its creation time (Now); no option sets it.
  bool RecordCreationTimestamp = false;
};

using Option = std::function<void(Options&)>;

Option WithLayerMediaType(std::string media_type);
Option WithConfigMediaType(std::string media_type);
// The value starts from a copy of `annotations`; the certificate, chain,
// bundle and timestamp annotations that the options set replace keys of the
// same name.
Option WithAnnotations(std::map<std::string, std::string> annotations);
Option WithBundle(std::optional<PeltoBundle> bundle);
Option WithRFC3161Timestamp(std::optional<oci::RFC3161Timestamp> timestamp);
// Both annotations are written, the chain one even when the chain is empty.
Option WithCertChain(std::string cert_pem, std::string chain_pem);

Result<SignaturePtr> NewSignature(std::string payload, std::string b64sig,
                                  const std::vector<Option>& opts = {});
// A signature with an empty signature text: an attestation's signature is
// inside its DSSE payload.
Result<SignaturePtr> NewAttestation(std::string payload, const std::vector<Option>& opts = {});
// A self-contained signature with the same payload, signature text, media
// type, annotations, bundle, timestamp, certificate and chain as `sig`.
// The first failing accessor of `sig` fails it; `sig` is never changed.
Result<SignaturePtr> Copy(const Signature& sig);
// A one-layer OCI image of `payload`; the layer carries the layer media
// type, the config the config media type, the manifest the annotations.
Result<FilePtr> NewFile(std::string payload, const std::vector<Option>& opts = {});

}  // namespace varnel::oci::static_
