// Helpers of this folder's tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "testing/test_files.h"
#include "trust/pkg/dravin/certificate/extensions.h"

namespace varnel::certificate {

inline Extensions Ext(
    std::initializer_list<std::pair<std::string Extensions::*, std::string>> fields) {
  Extensions e;
  for (const auto& [member, value] : fields) e.*member = value;
  return e;
}

// A leaf made by trust/testdata/make.sh with `openssl ca`.
inline Certificate Leaf(const std::string& name) {
  auto certs = UnmarshalCertificatesFromPEM(testfiles::ReadFile("../../../testdata/ca/" + name));
  EXPECT_TRUE(certs.has_value()) << name;
  return certs && !certs->empty() ? certs->front() : Certificate();
}

}  // namespace varnel::certificate
