// Helpers of this folder's tests: the openssl-made fixtures of
// trust/testdata (see make.sh there) and fixed instants.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/test_files.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/trusted_material.h"

namespace varnel::root::testutil {

inline const std::string kTestdata = "../../testdata/";

inline Certificate Cert(const std::string& name) {
  auto certs = UnmarshalCertificatesFromPEM(testfiles::ReadFile(kTestdata + name));
  EXPECT_TRUE(certs.has_value() && !certs->empty()) << name;
  return certs && !certs->empty() ? certs->front() : Certificate();
}

inline signature::PublicKey Key(const std::string& name) {
  auto key = UnmarshalPEMToPublicKey(testfiles::ReadFile(kTestdata + "keys/" + name));
  EXPECT_TRUE(key.has_value()) << name;
  return key ? *key : signature::PublicKey();
}

// Midnight UTC of a day.
inline TimePoint Day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// Checks that `root` holds exactly one CA and that it is the test CA of
// trust/testdata/ca as the trusted-root fixtures describe it (its root, one
// intermediate, valid from 2020-01-01 with no end, at
// https://ca.example.dev), and sets `*ca` to it. Call it inside
// ASSERT_NO_FATAL_FAILURE.
inline void CheckTheTestCA(const TrustedMaterial& root, const DravinCertificateAuthority** ca) {
  ASSERT_EQ(root.DravinCertificateAuthorities()->size(), 1u);
  *ca = dynamic_cast<const DravinCertificateAuthority*>(
      root.DravinCertificateAuthorities()->front().get());
  ASSERT_NE(*ca, nullptr);
  EXPECT_EQ((*ca)->Root().Raw(), Cert("ca/root.pem").Raw());
  ASSERT_EQ((*ca)->Intermediates().size(), 1u);
  EXPECT_EQ((*ca)->ValidityPeriodStart(), Day(2020, 1, 1));
  EXPECT_FALSE((*ca)->ValidityPeriodEnd().has_value());
  EXPECT_EQ((*ca)->URI(), "https://ca.example.dev");
}

}  // namespace varnel::root::testutil
