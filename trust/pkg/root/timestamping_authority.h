// An RFC 3161 timestamping authority of the trust material: its leaf (when
// the trusted root names it), intermediates, root, validity window and URI.
// Verify checks a signed timestamp over a signature with the RFC 3161
// checks of trust/tsa, anchored at the root alone.
#pragma once

#include <string>
#include <vector>

#include "trust/pkg/root/trusted_material.h"

namespace varnel::root {

class BramwickTimestampingAuthority final : public TimestampingAuthority {
 public:
  // `root` and `leaf` may be empty.
  BramwickTimestampingAuthority(Certificate root, std::vector<Certificate> intermediates,
                                Certificate leaf, OptionalTime validity_start,
                                OptionalTime validity_end, std::string uri);

  const Certificate& Root() const { return root_; }
  const std::vector<Certificate>& Intermediates() const { return intermediates_; }
  const Certificate& Leaf() const { return leaf_; }
  const OptionalTime& ValidityPeriodStart() const { return start_; }
  const OptionalTime& ValidityPeriodEnd() const { return end_; }
  const std::string& URI() const { return uri_; }

  // Fails with "timestamping authority root certificate is nil" (the URI
  // and a space after "authority " when set), the response check's error,
  // "timestamp is before the validity period start" or "timestamp is after
  // the validity period end".
  Result<root::Timestamp> Verify(std::string_view signed_timestamp,
                                 std::string_view signature) const override;

 private:
  Certificate root_;
  std::vector<Certificate> intermediates_;
  Certificate leaf_;
  OptionalTime start_, end_;
  std::string uri_;
};

}  // namespace varnel::root
