/*
 * Checks the pool's ordering, duplicate and copy rules on certificates read from test data, with a
 * separate parse standing for the same certificate seen twice.
 */
#include "signing/pkg/cryptoutils/cert_pool.h"

#include <gtest/gtest.h>

#include "testing/test_files.h"

namespace varnel {
namespace {

using testfiles::ReadTestdata;

// The failure is non-fatal, so a bad file still yields an empty certificate and the calling test
// runs on.
Certificate Load(const char* name) {
  auto certs = UnmarshalCertificatesFromPEM(ReadTestdata(name));
  if (!certs || certs->size() != 1) {
    ADD_FAILURE() << "cannot load one certificate from " << name;
    return Certificate();
  }
  return (*certs)[0];
}

TEST(CertPoolTest, KeepsOrderAndDropsDuplicatesAndEmpty) {
  Certificate a = Load("san_all.pem");
  Certificate b = Load("san_dns_only.pem");
  // A second parse of the same bytes is a different object with the same DER.
  Certificate a_again = Load("san_all.pem");

  CertPool pool;
  EXPECT_TRUE(pool.empty());
  EXPECT_FALSE(pool.Contains(a));
  // Adding b before a makes insertion order visible; of four calls, the repeat and the empty value
  // leave no entry.
  pool.AddCert(b);
  pool.AddCert(a);
  pool.AddCert(a_again);
  pool.AddCert(Certificate());
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool.Certs()[0].Raw(), b.Raw());
  EXPECT_EQ(pool.Certs()[1].Raw(), a.Raw());
  EXPECT_TRUE(pool.Contains(a_again));
  EXPECT_FALSE(pool.Contains(Load("san_wrong_oid.pem")));
}

TEST(CertPoolTest, CopiesAreIndependent) {
  CertPool pool;
  pool.AddCert(Load("san_all.pem"));
  CertPool copy = pool;
  copy.AddCert(Load("san_dns_only.pem"));
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
}

}  // namespace
}  // namespace varnel
