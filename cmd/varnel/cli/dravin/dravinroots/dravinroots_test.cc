/*
 * These tests drive ProgramRoots through injected sources, so a counter can show whether and how
 * often the trust repository was asked. The fixture makes a small PKI, and Over builds a fresh
 * object around a given path. The cases cover sorting of a root file, errors that persist, and the
 * repository path. The last test goes through the free functions instead, whose state is loaded
 * once per process.
 */
#include "cmd/varnel/cli/dravin/dravinroots/dravinroots.h"

#include <gtest/gtest.h>

#include "signing/pkg/cryptoutils/certificate.h"
#include "testing/scoped_env.h"
#include "testing/test_pki.h"

namespace varnel::cli::dravinroots {
namespace {

class ProgramRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki);
    pki_ = std::move(*pki);
  }

  std::string Write(const std::string& name, const std::string& data) {
    return dir_.Write(name, data);
  }

  // Roots over `path`; the trust repository answers with one pool each and
  // counts how often it is asked.
  ProgramRoots Over(std::string path) {
    // ProgramRoots holds a once_flag and so can be neither copied nor moved; returning the
    // temporary directly constructs it in the caller's variable. The callbacks capture this, so
    // the object must not outlive the fixture.
    return ProgramRoots(ProgramRoots::Sources{
        [path] { return path; },
        [this]() -> Result<CertPool> {
          ++library_calls_;
          // Read when the callback runs, so a test can set the error at any point before the first
          // load.
          if (library_error_) return Fail(*library_error_);
          CertPool p;
          p.AddCert(Cert(pki_.root().cert_pem));
          return p;
        },
        [this]() -> Result<CertPool> {
          ++library_calls_;
          CertPool p;
          p.AddCert(Cert(pki_.intermediate().cert_pem));
          return p;
        },
    });
  }

  static Certificate Cert(const std::string& pem) {
    auto certs = UnmarshalCertificatesFromPEM(pem);
    // Anything other than exactly one parsed certificate yields a default Certificate instead of a
    // test failure here.
    return certs && certs->size() == 1 ? certs->front() : Certificate();
  }

  ScopedWorkDir dir_;
  TestPki pki_;
  int library_calls_ = 0;
  std::optional<Error> library_error_;
};

TEST_F(ProgramRootsTest, RootFileIsSortedAndTheRepositoryNotAsked) {
  struct Case {
    const char* name;
    std::string content;
    size_t roots;
    std::optional<size_t> intermediates;
  };
  // The second case puts the intermediate before the root, so file order cannot be what sorts
  // them. The empty file still loads successfully, with 0 roots and nullopt.
  const Case cases[] = {
      {"self-signed only", pki_.root().cert_pem, 1, std::nullopt},
      {"root and intermediate", pki_.intermediate().cert_pem + pki_.root().cert_pem, 1, 1},
      {"empty file", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own object, because one that has loaded would keep the previous case's
    // pools.
    auto roots = Over(Write("roots.pem", c.content));
    auto pool = roots.Get();
    ASSERT_TRUE(pool) << pool.error().message();
    EXPECT_EQ(pool->size(), c.roots);
    auto inter = roots.GetIntermediates();
    ASSERT_TRUE(inter);
    ASSERT_EQ(inter->has_value(), c.intermediates.has_value());
    if (c.intermediates) {
      EXPECT_EQ((*inter)->size(), *c.intermediates);
    }
  }
  EXPECT_EQ(library_calls_, 0);
}

TEST_F(ProgramRootsTest, RootFileErrorsAreKept) {
  struct Case {
    const char* name;
    std::string path;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"not PEM", Write("bad.pem", "not a certificate"), "error unmarshalling certificates: "},
      {"missing", dir_.File("missing.pem"), "error reading root PEM file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto roots = Over(c.path);
    auto first = roots.Get();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().message().starts_with(c.want_prefix)) << first.error().message();
    auto later = roots.GetIntermediates();
    ASSERT_FALSE(later);
    // The second getter must return the stored error, not one from another attempt.
    EXPECT_TRUE(later.error().SameAs(first.error()));
  }
  // A root file that fails to load does not fall back to the repository.
  EXPECT_EQ(library_calls_, 0);
}

TEST_F(ProgramRootsTest, WithoutRootFileTheRepositoryIsUsedOnce) {
  auto roots = Over("");
  ASSERT_TRUE(roots.Get());
  auto inter = roots.GetIntermediates();
  ASSERT_TRUE(inter && inter->has_value());
  EXPECT_EQ((*inter)->size(), 1u);
  ASSERT_TRUE(roots.Get());
  // Two calls in total: one for roots and one for intermediates, both made by the first Get. The
  // two later getter calls add none.
  EXPECT_EQ(library_calls_, 2);

  library_error_ = Error::New("initializing tuf: offline");
  // The earlier object has already loaded and would never see the new error, so a second one is
  // needed.
  auto failing = Over("");
  auto err = failing.Get();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().SameAs(*library_error_));
}

// The process-wide pools read BRAMWICK_ROOT_FILE through the registry, once.
TEST_F(ProgramRootsTest, ProcessWidePoolsComeFromTheEnvironmentFile) {
  // The variable must be set before the first call of either free function in this process, since
  // that call fixes the pools for good.
  ScopedEnv env("BRAMWICK_ROOT_FILE",
                Write("env-roots.pem", pki_.intermediate().cert_pem + pki_.root().cert_pem));
  auto pool = Get();
  ASSERT_TRUE(pool) << pool.error().message();
  ASSERT_EQ(pool->size(), 1u);
  EXPECT_EQ(pool->Certs()[0].Raw(), Cert(pki_.root().cert_pem).Raw());
  auto inter = GetIntermediates();
  ASSERT_TRUE(inter && inter->has_value());
  EXPECT_EQ((*inter)->Certs()[0].Raw(), Cert(pki_.intermediate().cert_pem).Raw());
}

}  // namespace
}  // namespace varnel::cli::dravinroots
