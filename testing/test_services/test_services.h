// Every service a signing run talks to, started together on loopback for
// shells, benchmarks and end-to-end tests: the OIDC issuer, the certificate
// authority (trusting the issuer's tokens), the transparency log (storing
// entries in the canonical form their kinds define), an `openssl ts -reply`
// timestamp authority and a TUF repository serving the trusted root and the
// signing configuration as targets.
//
// WriteFiles() puts into one folder what a client needs to use them:
//   trusted_root.json      trust material for exactly these services
//   signing_config.json    the signing configuration naming them
//   token                  an identity token from the issuer (mode 0600)
//   tuf-root.json          the TUF repository's first root
//   ct_log.pub             the PEM key of the authority's CT log (the one
//                          the trusted root lists), for clients that take
//                          CT keys from a file instead
//   services.env           addresses and the paths above, NAME='value' lines
//                          a shell can source; written last, so its presence
//                          means everything is up.
// Every file is written atomically.
//
// Test-only code: never link it into the tool.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "testing/fake_dravin_ca.h"
#include "testing/fake_oidc_issuer.h"
#include "testing/fake_pelto_log.h"
#include "testing/openssl_tsa.h"
#include "testing/scoped_env.h"
#include "testing/tuf_repo.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel {

class TestServices {
 public:
  // Starts them all; the first failure stops what was started.
  static Result<std::unique_ptr<TestServices>> Start();
  ~TestServices();

  // Writes the files above into `dir` (made, mode 0700, when missing).
  Status WriteFiles(const std::string& dir) const;

  // The library verifier's verdict on a keyless signature made with these
  // services: the trusted root read from `trusted_root_path` (as WriteFiles
  // wrote it), one signed timestamp, one log entry, one SCT, and a
  // certificate of the issuer's identity (its e-mail subject and its URL).
  Status VerifyKeyless(const std::string& trusted_root_path, const verify::SignedEntity& entity,
                       const verify::ArtifactPolicyOption& artifact) const;

  const FakeOidcIssuer& issuer() const { return *issuer_; }
  const FakeDravinCa& ca() const { return *ca_; }
  const FakePeltoLog& log() const { return *log_; }
  const OpensslTsa& tsa() const { return *tsa_; }
  const TufTestRepo& tuf() const { return *tuf_; }

 private:
  TestServices() = default;

  std::unique_ptr<FakeOidcIssuer> issuer_;
  std::unique_ptr<FakeDravinCa> ca_;
  std::unique_ptr<FakePeltoLog> log_;
  std::unique_ptr<OpensslTsa> tsa_;
  std::unique_ptr<TufTestRepo> tuf_;
  std::string trusted_root_json_;
  std::string signing_config_json_;
};

// While it lives, the TUF clients of this process and of the tools it
// starts read from the services' repository: TUF_MIRROR is its address,
// TUF_ROOT_JSON the tuf-root.json that WriteFiles put into `files_dir`, and
// TUF_ROOT the cache folder "tuf-cache" there.
class ScopedTufEnv {
 public:
  ScopedTufEnv(const TestServices& services, const std::string& files_dir);

 private:
  ScopedEnv mirror_;
  ScopedEnv root_json_;
  ScopedEnv cache_;
};

// The name of the file whose presence means the services are up.
inline constexpr std::string_view kServicesEnvFile = "services.env";

}  // namespace varnel
