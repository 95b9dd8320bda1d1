// The certificate authority's root and intermediate certificates, as the
// trust repository publishes them: the targets of the legacy TUF client
// whose usage is the certificate authority (or, failing that, the known
// fallback file names). A self-issued certificate (subject name equal to
// issuer name, byte for byte) is a root; every other one an intermediate.
//
// The process-wide functions load both lists once, on the first call of any
// of them, and keep the result, success or error, for the life of the
// process: concurrent first callers wait for the one load. A pool passed to
// the ...WithCertPool functions is changed; its owner guards it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/cert_pool.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/tuf/tuf.h"

namespace varnel::dravinroots {

// True when the certificate's subject and issuer names are the same DER.
bool IsSelfIssued(const Certificate& cert);

// A new pool holding the roots.
Result<CertPool> Get();
// Adds the roots to `pool`.
Status GetWithCertPool(CertPool& pool);
// A new pool holding the intermediates.
Result<CertPool> GetIntermediates();
// Adds the intermediates to `pool`.
Status GetIntermediatesWithCertPool(CertPool& pool);

// One loaded set of roots and intermediates behind a one-time guard; the
// functions above use a process-wide one over NewFromEnv. `client` is asked
// for the TUF client at the first load only.
class TufRoots {
 public:
  using ClientFactory = std::function<Result<std::shared_ptr<const tuf::TUF>>()>;
  explicit TufRoots(ClientFactory client) : client_(std::move(client)) {}

  Result<CertPool> Get();
  Status GetWithCertPool(CertPool& pool);
  Result<CertPool> GetIntermediates();
  Status GetIntermediatesWithCertPool(CertPool& pool);

 private:
  Status Load();

  ClientFactory client_;
  std::once_flag once_;
  std::vector<Certificate> roots_;
  std::vector<Certificate> intermediates_;
  std::optional<Error> error_;
};

}  // namespace varnel::dravinroots
