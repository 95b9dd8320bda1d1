// Checks of RFC 3161 timestamp responses: whether a response (or a bare
// timestamp token) issued by a timestamping authority is genuine for some
// data. A response passes when it parses, its CMS signature chains to the
// given roots, its nonce and policy are the expected ones (when expected
// values are given), its signing certificate is a proper timestamping leaf
// (the given TSA certificate when one is given, with one critical extended
// key usage, time stamping) and the digest it carries is the digest of the
// data. Checks run in that order and the first failure is returned.
//
// Stateless: safe to call from several threads at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::tsa {

// Expectations of one check. Unset fields are not checked.
struct TimestampResponseOptions {
  // The policy identifier the response must carry, as its arcs.
  std::optional<std::vector<int>> PolicyOID;
  // The authority's leaf certificate: used as the signer when the response
  // embeds no certificate, and compared with an embedded leaf otherwise.
  Certificate TSACertificate;
  // Untrusted certificates for building the chain; each that lists extended
  // key usages must allow time stamping. Empty entries are skipped.
  std::vector<Certificate> Intermediates;
  // Trust anchors; at least one non-empty entry is required.
  std::vector<Certificate> Roots;
  // The nonce the response must carry, as decimal text.
  std::optional<std::string> Nonce;
  // The leaf's subject common name must equal it when not empty.
  std::string CommonName;
};

// What a verified response states.
struct Timestamp {
  std::string RawToken;  // DER CMS SignedData (ContentInfo)
  signature::Hash HashAlgorithm = signature::Hash::kNone;
  std::string HashedMessage;
  std::chrono::system_clock::time_point Time;
  std::vector<int> Policy;
  std::optional<std::string> Nonce;       // decimal text
  std::vector<Certificate> Certificates;  // embedded, in their order
};

// Verifies `response` (DER of a TimeStampResp, or of a TimeStampToken) for
// the bytes of `data`, which is read to its end.
//
// The CMS chain is checked with OpenSSL at the time the authority states
// (its genTime), anchored at any certificate of `Roots` (also one that is
// not self-signed), with no purpose required during path building: the
// timestamping usages are checked afterwards by this code, with their own
// messages.
Result<Timestamp> VerifyTimestampResponse(std::string_view response, Reader& data,
                                          const TimestampResponseOptions& opts);

// Reads what a TimeStampResp states without checking its signature: the
// answer must be a DER TimeStampResp (not a bare token) with a granted
// status and a token carrying a TSTInfo. For a signer that wants to know
// an answer covers what it asked for before it keeps it; trust in the
// answer needs VerifyTimestampResponse.
Result<Timestamp> ParseTimestampResponse(std::string_view response);

// What a signer checks of a parsed answer before it keeps it: the answer
// covers the SHA-256 digest it asked about. Fails with "timestamp authority
// answered for other data".
Status CheckAnswerCovers(const Timestamp& stated, std::string_view sha256_digest);

}  // namespace varnel::tsa
