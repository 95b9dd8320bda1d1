// The DSSE envelope verifier: recomputes the PAE from the envelope's own
// payload type and payload and accepts the envelope when at least
// `threshold` distinct keys each verify one of its signatures.
//
// A signature whose key id is set is only tried with keys whose id is empty
// or equal; an unset id on either side matches any key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/key.h"

namespace varnel::dsse {

// One key the envelope verifier checks with.
class Verifier {
 public:
  virtual ~Verifier() = default;
  // Success when `sig` is a valid signature of `data` (the PAE).
  virtual Status Verify(const Context& ctx, const std::string& data,
                        const std::string& sig) const = 0;
  virtual signature::PublicKey Public() const = 0;
  virtual Result<std::string> KeyID() const = 0;
};

class EnvelopeVerifier {
 public:
  // Fails with "invalid threshold" unless 1 <= threshold <= keys.size().
  static Result<EnvelopeVerifier> New(int threshold,
                                      std::vector<std::shared_ptr<const Verifier>> keys);

  // Success when enough keys verify. Fails with "no signatures found" for
  // an envelope without signatures, with the payload's decoding error, or
  // with "accepted signatures do not match threshold, Found: N, Expected: T"
  // joined with each failed verification.
  Status Verify(const Context& ctx, const Envelope& envelope) const;

 private:
  EnvelopeVerifier(int threshold, std::vector<std::shared_ptr<const Verifier>> keys)
      : threshold_(threshold), keys_(std::move(keys)) {}
  int threshold_;
  std::vector<std::shared_ptr<const Verifier>> keys_;
};

}  // namespace varnel::dsse
