// Building RFC 3161 timestamp requests (TimeStampReq, DER), the one place
// both timestamp clients make them: version 1, a message imprint of a
// digest the caller computed, an optional nonce, the certificate-request
// flag, and never a policy. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::tsa {

struct TimestampRequestOptions {
  // The algorithm the digest was made with (its identifier goes into the
  // imprint).
  signature::Hash Hash = signature::Hash::kSHA256;
  // The nonce as unsigned big-endian bytes (empty bytes: zero); none when
  // unset.
  std::optional<std::string> Nonce;
  // Asks the authority to include its certificate in the answer.
  bool CertReq = false;
};

// The DER TimeStampReq over `digest`. Fails with "encoding the timestamp
// request: <step>: <OpenSSL's reason>".
Result<std::string> CreateRequest(std::string_view digest, const TimestampRequestOptions& opts);

// A nonce's unsigned big-endian bytes as decimal text, the form
// Timestamp::Nonce and TimestampResponseOptions::Nonce use.
std::string NonceText(std::string_view nonce);

}  // namespace varnel::tsa
