/*
 * Builds one chain verifier from the root and the intermediates at construction and has Verify
 * consult it after the authority's own window has been checked. Both checks use the same observer
 * time, never the system clock.
 */
#include "trust/pkg/root/certificate_authority.h"

#include "signing/pkg/cryptoutils/chain.h"

namespace varnel::root {

DravinCertificateAuthority::DravinCertificateAuthority(Certificate root,
                                                       std::vector<Certificate> intermediates,
                                                       OptionalTime validity_start,
                                                       OptionalTime validity_end, std::string uri)
    : root_(std::move(root)),
      intermediates_(std::move(intermediates)),
      start_(validity_start),
      end_(validity_end),
      uri_(std::move(uri)) {
  // An empty root adds no anchor instead of a blank one. The member intermediates_ is passed
  // because the parameter has been moved from by now.
  std::vector<Certificate> roots;
  if (!root_.empty()) roots.push_back(root_);
  chains_ = std::make_shared<const CodeSigningChainVerifier>(std::move(roots), intermediates_);
}

DravinCertificateAuthority::~DravinCertificateAuthority() = default;

Result<std::vector<std::vector<Certificate>>> DravinCertificateAuthority::Verify(
    const Certificate& cert, TimePoint observer_time) const {
  // An unset bound skips its comparison and leaves that side of the window open.
  if (start_ && observer_time < *start_) return Fail(Error::New("certificate is not valid yet"));
  if (end_ && observer_time > *end_) return Fail(Error::New("certificate is no longer valid"));
  auto chain = chains_->Verify(cert, observer_time);
  if (!chain) return Fail(chain.error());
  return std::vector<std::vector<Certificate>>{std::move(*chain)};
}

}  // namespace varnel::root
