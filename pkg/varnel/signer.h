// The signer chain of the engine. Each link signs through the link it wraps
// and adds to the result (a certificate, a timestamp, a log entry); the
// innermost link signs the payload itself. A link may be used from several
// threads at once; the payload stream is read by the calling thread only.
#pragma once

#include <memory>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "pkg/oci/signature.h"
#include "signing/pkg/signature/key.h"

namespace varnel {

struct SignResult {
  std::shared_ptr<const oci::Signature> signature;
  signature::PublicKey public_key;
};

class Signer {
 public:
  virtual ~Signer() = default;
  virtual Result<SignResult> Sign(const Context& ctx, Reader& payload) const = 0;
};

}  // namespace varnel
