// Certificate-transparency helpers: the SCT record, the SCT list a
// certificate embeds, the JSON answer a CT log gives to an add-chain
// request, and the check of an SCT's signature over the RFC 6962 log leaf
// it stands for (an X.509 entry, or a precertificate entry for a poisoned
// certificate and for an SCT embedded in the issued certificate).
//
// Nothing here keeps state; every function may be called from several
// threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::ctutil {

// One SCT (RFC 6962 section 3.2), fields as they travel.
struct SignedCertificateTimestamp {
  uint8_t SCTVersion = 0;  // v1
  std::string LogID;       // 32 bytes: SHA-256 of the log key's SPKI
  uint64_t Timestamp = 0;  // milliseconds since the epoch
  std::string Extensions;
  // The digitally-signed struct: TLS hash and signature algorithm numbers
  // and the signature bytes.
  uint8_t HashAlgorithm = 0;
  uint8_t SignatureAlgorithm = 0;
  std::string Signature;
};

// The TLS wire form of an SCT (the form an SCT list holds).
// Fails when the log ID is not 32 bytes or a field is too long for its
// length prefix.
Result<std::string> MarshalSCT(const SignedCertificateTimestamp& sct);

// The SCTs of the certificate's SCT-list extension, in list order; empty
// when it has none. A malformed extension is an error.
Result<std::vector<SignedCertificateTimestamp>> EmbeddedSCTs(const Certificate& cert);

// The JSON answer of a CT log to an add-chain request:
// {"sct_version","id","timestamp","extensions","signature"}, the byte
// fields in standard base64 and the signature a TLS digitally-signed struct.
struct AddChainResponse {
  uint8_t SCTVersion = 0;
  std::string ID;
  uint64_t Timestamp = 0;
  std::string Extensions;
  std::string Signature;
};
Result<AddChainResponse> UnmarshalAddChainResponse(std::string_view json);
// The SCT the answer stands for; fails when a field does not decode.
Result<SignedCertificateTimestamp> ToSignedCertificateTimestamp(const AddChainResponse& resp);

// Verifies `sct` over the log leaf of `chain` (leaf first; for an embedded
// SCT the second certificate is the leaf's issuer) with the log's key.
Status VerifySCT(const signature::PublicKey& pubkey, const std::vector<Certificate>& chain,
                 const SignedCertificateTimestamp& sct, bool embedded);
// As VerifySCT with a verifier of the log's key made by the caller;
// `verifier` null fails with "ct.SignatureVerifier is nil".
Status VerifySCTWithVerifier(const signature::Verifier* verifier,
                             const std::vector<Certificate>& chain,
                             const SignedCertificateTimestamp& sct, bool embedded);

// Whether `sct`, in its wire form, is one of the SCTs the certificate
// embeds. An empty certificate or null SCT gives false.
Result<bool> ContainsSCT(const Certificate& cert, const SignedCertificateTimestamp* sct);

namespace internal {
// The RFC 6962 MerkleTreeLeaf's TimestampedEntry that an SCT signs.
struct MerkleTreeLeaf {
  uint64_t Timestamp = 0;
  uint16_t EntryType = 0;   // 0 x509_entry, 1 precert_entry
  std::string SignedEntry;  // ASN.1Cert, or issuer_key_hash + TBSCertificate, with length
  std::string Extensions;
};
Result<MerkleTreeLeaf> createLeaf(const std::vector<Certificate>& chain,
                                  const SignedCertificateTimestamp* sct, bool embedded);
// The digitally-signed input of an SCT over `leaf` (RFC 6962 section 3.2).
std::string SignedData(const SignedCertificateTimestamp& sct, const MerkleTreeLeaf& leaf);
}  // namespace internal

}  // namespace varnel::ctutil
