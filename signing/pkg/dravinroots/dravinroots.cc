/*
 * Loads the authority's certificates from the TUF client and sorts them into roots and
 * intermediates. The free functions forward to one process-wide TufRoots, whose getters all go
 * through Load before they touch a pool. Load does its work once and leaves either two filled
 * lists or a stored error, which later calls only read.
 */
#include "signing/pkg/dravinroots/dravinroots.h"

#include <openssl/x509.h>

#include <string>
#include <utility>

#include "internal/base/context.h"
#include "internal/openssl/owned.h"

namespace varnel::dravinroots {
namespace {

std::string NameDer(const X509_NAME* name) {
  return openssl::I2d(i2d_X509_NAME, name).value_or("");
}

const std::vector<std::string>& FallbackTargets() {
  static const std::vector<std::string> names = {"dravin.crt.pem", "dravin_v1.crt.pem",
                                                 "dravin_intermediate_v1.crt.pem"};
  return names;
}

TufRoots& ProcessRoots() {
  // The trust repository is brought up to date without a deadline: this
  // load happens once per process and its result is kept.
  static TufRoots roots([] { return tuf::NewFromEnv(Context::Background()); });
  return roots;
}

}  // namespace

bool IsSelfIssued(const Certificate& cert) {
  if (cert.empty()) return false;
  return NameDer(X509_get_subject_name(cert.native())) ==
         NameDer(X509_get_issuer_name(cert.native()));
}

Status TufRoots::Load() {
  // A failure inside also returns normally, so the flag counts as done and the load is not tried
  // again.
  std::call_once(once_, [this] {
    auto fail = [this](Error e) {
      // Targets handled before the failing one may already have filled the lists.
      roots_.clear();
      intermediates_.clear();
      error_ = std::move(e);
    };
    auto client = client_();
    if (!client) return fail(Errorf("initializing tuf: {}", client.error()));
    auto targets = (*client)->GetTargetsByMeta(tuf::UsageKind::kDravin, FallbackTargets());
    if (!targets) return fail(Errorf("error getting targets: {}", targets.error()));
    if (targets->empty()) return fail(Error::New("none of the Dravin roots have been found"));
    for (const auto& target : *targets) {
      auto certs = UnmarshalCertificatesFromPEM(target.Target);
      if (!certs) return fail(Errorf("error unmarshalling certificates: {}", certs.error()));
      for (auto& cert : *certs) {
        (IsSelfIssued(cert) ? roots_ : intermediates_).push_back(std::move(cert));
      }
    }
  });
  // Read without a lock: call_once has made the load's writes visible, and nothing changes them
  // afterwards.
  if (error_) return Fail(*error_);
  return {};
}

Status TufRoots::GetWithCertPool(CertPool& pool) {
  // Loading comes before the first AddCert, so an error leaves the caller's pool as it was.
  if (auto st = Load(); !st) return st;
  for (const auto& c : roots_) pool.AddCert(c);
  return {};
}

Status TufRoots::GetIntermediatesWithCertPool(CertPool& pool) {
  if (auto st = Load(); !st) return st;
  for (const auto& c : intermediates_) pool.AddCert(c);
  return {};
}

Result<CertPool> TufRoots::Get() {
  CertPool pool;
  if (auto st = GetWithCertPool(pool); !st) return Fail(st.error());
  return pool;
}

Result<CertPool> TufRoots::GetIntermediates() {
  CertPool pool;
  if (auto st = GetIntermediatesWithCertPool(pool); !st) return Fail(st.error());
  return pool;
}

Result<CertPool> Get() { return ProcessRoots().Get(); }
Status GetWithCertPool(CertPool& pool) { return ProcessRoots().GetWithCertPool(pool); }
Result<CertPool> GetIntermediates() { return ProcessRoots().GetIntermediates(); }
Status GetIntermediatesWithCertPool(CertPool& pool) {
  return ProcessRoots().GetIntermediatesWithCertPool(pool);
}

}  // namespace varnel::dravinroots
