// Reading what is already stored, without verifying it: every signature of
// an image as SignedPayload records, every attestation (optionally only those
// of one predicate type) as AttestationPayload envelopes, the older
// blob-bundle file (LocalSignedPayload), and the implied simple-signing
// payload of a digest reference.
//
// Callers may rely on:
// - At most 100 signatures and 100 attestations per image; more is refused
//   before any layer is read. Fetches run on a bounded task group, at most as
//   many at once as the machine has processors; a failing task does not stop
//   the others, and the call returns only after all of them have ended.
// - FetchSignatures answers in the stored order of the signatures;
//   FetchAttestations in the order its tasks finished (sort before comparing).
// - Every result is a new record owned by the caller; nothing is cached.
//
// JSON of a SignedPayload (the download output): members named after the
// fields, "Base64Signature", "Payload" (standard base64), "Cert" (null when
// absent), "Chain" (null when empty), "Bundle" and "RFC3161Timestamp" (their
// annotation bodies, null when absent). A certificate is written as the
// object
//   {"Raw": standard base64 of the DER, "SerialNumber": decimal text,
//    "Issuer", "Subject": RFC 2253 text, "NotBefore", "NotAfter": RFC 3339
//    UTC, "DNSNames", "EmailAddresses", "IPAddresses", "URIs": lists of text}
// in that member order; the member set is fixed. Reading a certificate back
// takes only "Raw" (the other members follow from it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/json/record.h"
#include "internal/registry/registry.h"
#include "pkg/oci/entity.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signature.h"
#include "signing/pkg/cryptoutils/certificate.h"

namespace varnel {

// Most signatures, and most attestations, read for one image.
inline constexpr int kMaxAllowedSigsOrAtts = 100;

// One stored signature with its verification material.
struct SignedPayload {
  std::string Base64Signature;
  std::string Payload;  // the signed bytes
  std::optional<Certificate> Cert;
  std::vector<Certificate> Chain;  // above the leaf; empty when none
  std::optional<oci::PeltoBundle> Bundle;
  std::optional<oci::RFC3161Timestamp> RFC3161Timestamp;

  static const JsonRecord<SignedPayload>& Describe();
};

// One signature of a DSSE envelope. Unrelated to the storage interface
// oci::Signatures.
struct Signatures {
  std::string KeyID;
  std::string Sig;  // standard base64

  bool operator==(const Signatures&) const = default;
  static const JsonRecord<Signatures>& Describe();
};

// The DSSE envelope of an attestation layer, as stored.
struct AttestationPayload {
  std::string PayloadType;
  std::string PayLoad;  // standard base64 of the statement
  std::vector<varnel::Signatures> Signatures;

  bool operator==(const AttestationPayload&) const = default;
  static const JsonRecord<AttestationPayload>& Describe();
};

// The older blob-bundle file: {"base64Signature", "cert" (standard base64 of
// the certificate's PEM; left out when empty), "peltoBundle" (left out when
// none)}. Unknown members are ignored when reading.
struct LocalSignedPayload {
  std::string Base64Signature;
  std::string Cert;
  std::optional<oci::PeltoBundle> Bundle;

  static const JsonRecord<LocalSignedPayload>& Describe();
};

// Every signature of the image `ref` (resolved to a signed entity with
// `opts`; an error doing so is returned unchanged, EntityNotFoundError for a
// missing image). A failure of FetchSignatures is wrapped as "<ref>: <err>".
// The context is not used: requests carry the context of `opts`.
Result<std::vector<SignedPayload>> FetchSignaturesForReference(
    const Context& ctx, const registry::Reference& ref,
    const std::vector<oci::remote::Option>& opts = {});

// Every signature of `se`, in stored order. Fails with "no signatures
// associated", "maximum number of signatures on an image is 100, found N",
// "remote image: ...", "fetching signatures: ...", or the first error met
// reading a signature, unchanged.
Result<std::vector<SignedPayload>> FetchSignatures(const oci::SignedEntity& se);

// The attestation envelopes of `se`; with a `predicate_type`, only those
// whose statement has exactly that predicate type (without one, envelopes
// are not looked into). Fails with "found no attestations",
// "maximum number of attestations on an image is 100, found N",
// "no attestations with predicate type '<type>' found", "remote image: ...",
// "fetching attestations: ...", or the first task error ("fetching
// payload: ...", "unmarshaling payload: ...", "decoding payload: ...",
// "unmarshaling statement: ...").
Result<std::vector<AttestationPayload>> FetchAttestations(const oci::SignedEntity& se,
                                                          const std::string& predicate_type);

// The blob-bundle file at `path`; none (and no error) when it holds the JSON
// literal null. Fails with "reading <path>: ..." or the JSON error.
Result<std::optional<LocalSignedPayload>> FetchLocalSignedPayloadFromPath(const std::string& path);

// Writes `payload` as the whole file `path` with mode 0600, never leaving it
// half-written. The error of the write comes back unchanged.
Status WriteLocalSignedPayload(const std::string& path, const LocalSignedPayload& payload);

// The simple-signing payload of `digested_image` (a digest reference) with
// no claimed identity and no annotations, after warning on the context's
// standard error that such implied payloads are obsolete.
Result<std::string> ObsoletePayload(const Context& ctx, const registry::Reference& digested_image);

}  // namespace varnel
