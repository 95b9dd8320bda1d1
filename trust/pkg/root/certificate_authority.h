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
  // Path validation is OpenSSL's, with these choices: the root is the only
  // anchor, and it anchors even when it is not self-signed (partial chains);
  // unknown critical extensions are refused; certificate policies are not
  // checked (no policy is required of a signing certificate); name
  // constraints are enforced. The code-signing usage is checked here, since
  // OpenSSL has no such purpose: every certificate of the chain that lists
  // extended key usages must list code signing or any usage ("certificate
  // specifies an incompatible key usage").
  Result<std::vector<std::vector<Certificate>>> Verify(const Certificate& cert,
                                                       TimePoint observer_time) const override;

 private:
  struct Store;
  Certificate root_;
  std::vector<Certificate> intermediates_;
  OptionalTime start_, end_;
  std::string uri_;
  std::shared_ptr<const Store> store_;
};

}  // namespace varnel::root
