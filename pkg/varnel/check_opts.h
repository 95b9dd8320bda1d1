// The options every verification of the engine shares: `CheckOpts`, which a
// verification command fills and lends to the engine, and the expected
// signer `Identity`. Zero values mean "not given" or "off". Worker tasks
// only read a CheckOpts, with one exception: UseSignedTimestamps may be
// switched on by a task while others read it, so it is an atomic flag.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/ociimage/digest.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/legacy_trust.h"
#include "signing/pkg/cryptoutils/cert_pool.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/signer.h"
#include "tlog/pkg/generated/client/pelto_client.h"
#include "trust/pkg/root/trusted_material.h"

namespace varnel {

// One acceptable signer. Subject is matched against the certificate's
// subject alternative names, Issuer against its OIDC-issuer extension; a
// regular-expression field, when not empty, is used instead of its twin.
struct Identity {
  std::string Issuer;
  std::string Subject;
  std::string IssuerRegExp;
  std::string SubjectRegExp;
};

// A switch that worker tasks read while one of them may set it. Copies
// take the value at the time of the copy.
class AtomicFlag {
 public:
  AtomicFlag(bool value = false) : value_(value) {}  // NOLINT: reads as a bool field
  AtomicFlag(const AtomicFlag& other) : value_(other.load()) {}
  AtomicFlag& operator=(const AtomicFlag& other) {
    store(other.load());
    return *this;
  }
  AtomicFlag& operator=(bool value) {
    store(value);
    return *this;
  }
  bool load() const { return value_.load(std::memory_order_acquire); }
  void store(bool value) { value_.store(value, std::memory_order_release); }
  explicit operator bool() const { return load(); }

 private:
  std::atomic<bool> value_;
};

// Checks what a signed payload claims: (signature, image digest, expected
// annotations).
using ClaimVerifierFunc = std::function<Status(const oci::Signature&, const ociimage::Hash&,
                                               const std::map<std::string, JsonValue>&)>;

struct CheckOpts {
  std::vector<oci::remote::Option> RegistryClientOpts;
  // Annotations the signed payload must carry; handed to ClaimVerifier.
  std::map<std::string, JsonValue> Annotations;
  ClaimVerifierFunc ClaimVerifier;  // empty: no claim check
  std::shared_ptr<const root::TrustedMaterial> TrustedMaterial;
  // For the online log search when a signature carries no log bundle.
  std::shared_ptr<client::Pelto> PeltoClient;
  // Trusted log keys by log ID, used when TrustedMaterial is absent.
  std::shared_ptr<const TrustedTransparencyLogPubKeys> PeltoPubKeys;
  // A given key or certificate; when set no certificate chain is checked.
  std::shared_ptr<const signature::Verifier> SigVerifier;
  signature::PublicKeyOptions PKOpts;
  // The signer's chain when TrustedMaterial is absent.
  CertPool RootCerts;
  CertPool IntermediateCerts;
  // Expected CI-workflow certificate extensions; empty: not checked.
  std::string CertGithubWorkflowTrigger;
  std::string CertGithubWorkflowSha;
  std::string CertGithubWorkflowName;
  std::string CertGithubWorkflowRepository;
  std::string CertGithubWorkflowRef;
  bool IgnoreSCT = false;
  std::string SCT;  // a detached SCT (a CT log's JSON answer)
  std::shared_ptr<const TrustedTransparencyLogPubKeys> CTLogPubKeys;
  // A signature given by the user instead of the stored ones, and its payload.
  std::string SignatureRef;
  std::string PayloadRef;
  std::vector<Identity> Identities;  // empty: any identity
  bool Offline = false;
  Certificate TSACertificate;
  std::vector<Certificate> TSARootCertificates;
  std::vector<Certificate> TSAIntermediateCertificates;
  // Verify each signature's RFC 3161 timestamp (new-format bundles: require
  // a verified signed timestamp). A bundle task may switch it on.
  AtomicFlag UseSignedTimestamps;
  bool IgnoreTlog = false;
  int MaxWorkers = 0;  // 0: 10 (WorkerPoolSize)
  bool ExperimentalOCI11 = false;
  bool NewBundleFormat = false;
};

// What an image-level verification returns: the signatures (or
// attestations) that verified, in input order, and the bundle-verified
// flag: true when one of them had its log entry verified (on the
// new-format bundle roads: when any bundle verified).
struct VerifiedSignatures {
  std::vector<oci::SignaturePtr> Signatures;
  bool BundleVerified = false;
};

// The verification pool's size for `max_workers`: 10 for 0, the value
// itself when positive. A negative value is the caller's programming error:
// "maxWorkers has to be at least 1" goes to standard error and the process
// stops.
int WorkerPoolSize(int max_workers);

}  // namespace varnel
