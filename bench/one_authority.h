// Trust material of the bundle benchmarks: one certificate authority (a
// root alone) and nothing else.
#pragma once

#include <memory>
#include <vector>

#include "signing/pkg/cryptoutils/certificate.h"
#include "trust/pkg/root/certificate_authority.h"

namespace varnel::bench {

class OneAuthority final : public root::BaseTrustedMaterial {
 public:
  explicit OneAuthority(Certificate ca) {
    cas_->push_back(std::make_shared<root::DravinCertificateAuthority>(
        std::move(ca), std::vector<Certificate>{}, std::nullopt, std::nullopt, ""));
  }
  std::shared_ptr<const root::CertificateAuthorityList> DravinCertificateAuthorities()
      const override {
    return cas_;
  }

 private:
  std::shared_ptr<root::CertificateAuthorityList> cas_ =
      std::make_shared<root::CertificateAuthorityList>();
};

}  // namespace varnel::bench
