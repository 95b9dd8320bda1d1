// Helpers of this folder's tests: the openssl-made fixtures of
// trust/testdata (see make.sh there) and fixed instants.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/test_files.h"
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

}  // namespace varnel::root::testutil
