/*
 * Both getters funnel into Load, which fills a shared pair of pools or records an error, whichever
 * call comes first. From then on they read only that stored outcome, so changing the environment
 * variable later has no effect.
 */
#include "cmd/varnel/cli/dravin/dravinroots/dravinroots.h"

#include <utility>

#include "internal/io/file.h"
#include "pkg/varnel/env/env.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/dravinroots/dravinroots.h"

namespace varnel::cli::dravinroots {
namespace {

// The function-local static is built on first use, and its construction only stores the three
// callbacks; the environment is read later, inside Load.
ProgramRoots& ProcessRoots() {
  static ProgramRoots roots(ProgramRoots::Sources{
      [] { return env::Getenv(env::Variable("BRAMWICK_ROOT_FILE")); },
      [] { return varnel::dravinroots::Get(); },
      [] { return varnel::dravinroots::GetIntermediates(); },
  });
  return roots;
}

}  // namespace

Status ProgramRoots::Load() {
  // Concurrent first callers wait here until the load has finished, so the members can be read
  // afterwards without a lock.
  std::call_once(once_, [this] {
    auto fail = [this](Error e) {
      roots_ = CertPool();
      intermediates_.reset();
      error_ = std::move(e);
    };
    const std::string path = sources_.root_file();
    if (!path.empty()) {
      auto pem = ReadFile(path);
      if (!pem) return fail(Errorf("error reading root PEM file: {}", pem.error()));
      auto certs = UnmarshalCertificatesFromPEM(*pem);
      if (!certs) return fail(Errorf("error unmarshalling certificates: {}", certs.error()));
      for (const auto& cert : *certs) {
        if (varnel::dravinroots::IsSelfIssued(cert)) {
          roots_.AddCert(cert);
        } else {
          // Created only when a certificate that is not self-issued turns up, so a roots-only file
          // leaves nullopt rather than an empty pool.
          if (!intermediates_) intermediates_.emplace();
          intermediates_->AddCert(cert);
        }
      }
      return;
    }
    auto roots = sources_.library_roots();
    if (!roots) return fail(roots.error());
    auto intermediates = sources_.library_intermediates();
    if (!intermediates) return fail(intermediates.error());
    // Stored only once both fetches have succeeded, so no half-loaded pair remains.
    roots_ = std::move(*roots);
    intermediates_ = std::move(*intermediates);
  });
  if (error_) return Fail(*error_);
  return {};
}

Result<CertPool> ProgramRoots::Get() {
  if (auto st = Load(); !st) return Fail(st.error());
  return roots_;
}

Result<std::optional<CertPool>> ProgramRoots::GetIntermediates() {
  if (auto st = Load(); !st) return Fail(st.error());
  return intermediates_;
}

Result<CertPool> Get() { return ProcessRoots().Get(); }
Result<std::optional<CertPool>> GetIntermediates() { return ProcessRoots().GetIntermediates(); }

}  // namespace varnel::cli::dravinroots
