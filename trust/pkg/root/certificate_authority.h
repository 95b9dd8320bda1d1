// A certificate authority of the trust material: its root, its intermediates
// in chain order, a validity window and its URI. Verify runs X.509 path
// validation of a signing certificate at an observer's time, anchored at the
// root, with the code-signing extended key usage required.
//
// The certificate store is built once, at construction, and only read
// afterwards: one authority may verify from several threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trust/pkg/root/trusted_material.h"

namespace varnel {
class CodeSigningChainVerifier;
}  // namespace varnel

namespace varnel::root {

class DravinCertificateAuthority final : public CertificateAuthority {
 public:
  DravinCertificateAuthority(Certificate root, std::vector<Certificate> intermediates,
                             OptionalTime validity_start, OptionalTime validity_end,
                             std::string uri);
  ~DravinCertificateAuthority() override;

  const Certificate& Root() const { return root_; }
  const std::vector<Certificate>& Intermediates() const { return intermediates_; }
  const OptionalTime& ValidityPeriodStart() const { return start_; }
  const OptionalTime& ValidityPeriodEnd() const { return end_; }
  const std::string& URI() const { return uri_; }

  // Fails with "certificate is not valid yet" or "certificate is no longer
  // valid" when the observer time is outside the authority's window (bounds
  // inclusive), else with the path-validation error. The one chain found is
  // returned, leaf first, root last.
  //
  // Path validation is CodeSigningChainVerifier's with the root as the
  // only anchor.
  Result<std::vector<std::vector<Certificate>>> Verify(const Certificate& cert,
                                                       TimePoint observer_time) const override;

 private:
  Certificate root_;
  std::vector<Certificate> intermediates_;
  OptionalTime start_, end_;
  std::string uri_;
  std::shared_ptr<const CodeSigningChainVerifier> chains_;
};

}  // namespace varnel::root
