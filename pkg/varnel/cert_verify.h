// The signer-certificate checks of keyless verification: that a signing
// certificate chains to a trusted root (trust material's certificate
// authorities, else the root and intermediate pools of CheckOpts) at its own
// NotBefore time with the code-signing usage, that its identity and
// CI-workflow extensions are those expected, and that a CT log logged it (an
// embedded SCT, or a detached one). Also the table naming the certificate
// authority's extensions and a certificate's extension values by name.
//
// Policy failures (identity, workflow extensions, a missing SCT) are
// VerificationFailure errors. Nothing keeps state; CheckOpts is only read,
// except by ValidateAndUnpackCertWithChain, which stores the pools it builds.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/varnel/check_opts.h"
#include "pkg/varnel/legacy_trust.h"
#include "signing/pkg/cryptoutils/cert_pool.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/ctutil/ctutil.h"
#include "signing/pkg/signature/signer.h"

namespace varnel {

inline constexpr std::string_view CertExtensionOIDCIssuer = "1.3.6.1.4.1.57264.1.1";
inline constexpr std::string_view CertExtensionGithubWorkflowTrigger = "1.3.6.1.4.1.57264.1.2";
inline constexpr std::string_view CertExtensionGithubWorkflowSha = "1.3.6.1.4.1.57264.1.3";
inline constexpr std::string_view CertExtensionGithubWorkflowName = "1.3.6.1.4.1.57264.1.4";
inline constexpr std::string_view CertExtensionGithubWorkflowRepository = "1.3.6.1.4.1.57264.1.5";
inline constexpr std::string_view CertExtensionGithubWorkflowRef = "1.3.6.1.4.1.57264.1.6";

// Dotted identifier to name ("oidcIssuer", "githubWorkflowTrigger", ...).
const std::map<std::string, std::string, std::less<>>& CertExtensionMap();

// A certificate's extension values by name: the name from CertExtensionMap
// when listed there, else the dotted identifier; the value is the
// extension's raw bytes taken as text, undecoded; a later extension with the
// same key replaces an earlier one. Accessors give empty text when absent.
class CertExtensions {
 public:
  explicit CertExtensions(Certificate cert) : Cert(std::move(cert)) {}

  std::string GetIssuer() const;
  std::string GetCertExtensionGithubWorkflowTrigger() const;
  std::string GetExtensionGithubWorkflowSha() const;
  std::string GetCertExtensionGithubWorkflowName() const;
  std::string GetCertExtensionGithubWorkflowRepository() const;
  std::string GetCertExtensionGithubWorkflowRef() const;

  // The whole map, for the verification output.
  std::map<std::string, std::string> certExtensions() const;

  Certificate Cert;

 private:
  std::string Get(std::string_view name) const;
};

// What ValidateAndUnpackCertWithIntermediates gives: a verifier of the
// certificate's key (SHA-256) and the verified chain, leaf first.
struct UnpackedCert {
  std::shared_ptr<signature::Verifier> Verifier;
  std::vector<Certificate> Chain;
};

// Chain (trust material's authorities at NotBefore, else TrustedCert with
// co.RootCerts and `intermediates`, which may be null), policy, then SCT
// unless co.IgnoreSCT.
Result<UnpackedCert> ValidateAndUnpackCertWithIntermediates(const Certificate& cert,
                                                            const CheckOpts& co,
                                                            const CertPool* intermediates);

// `chain` is the intermediates and the root, root last. Replaces
// co.RootCerts with the root and co.IntermediateCerts with the rest, then
// ValidateAndUnpackCertWithIntermediates.
Result<std::shared_ptr<signature::Verifier>> ValidateAndUnpackCertWithChain(
    const Certificate& cert, const std::vector<Certificate>& chain, CheckOpts& co);

// Every chain (leaf first) that verifies `cert` against the pools at its
// NotBefore with the code-signing usage.
Result<std::vector<std::vector<Certificate>>> TrustedCert(const Certificate& cert,
                                                          const CertPool& roots,
                                                          const CertPool& intermediates);

// The workflow extensions, then the identities of co.Identities in order.
Status CheckCertificatePolicy(const Certificate& cert, const CheckOpts& co);

// Whether the DER certificate embeds at least one SCT.
Result<bool> ContainsSCT(std::string_view cert_der);

// The SCTs embedded in the certificate of `cert_pem`, else the detached
// `raw_sct` (a CT log's add-chain JSON answer), against `pub_keys` (null:
// none). `chain_pem` holds the issuer first.
Status VerifySCT(const Context& ctx, std::string_view cert_pem, std::string_view chain_pem,
                 std::string_view raw_sct, const TrustedTransparencyLogPubKeys* pub_keys);

// The SCTs embedded in chain[0], chain[1] being its issuer.
Status VerifyEmbeddedSCT(const Context& ctx, const std::vector<Certificate>& chain,
                         const TrustedTransparencyLogPubKeys* pub_keys);

namespace internal {
Status validateCertExtensions(const Certificate& cert, const CheckOpts& co);
Result<TransparencyLogPubKey> getCTPublicKey(const ctutil::SignedCertificateTimestamp& sct,
                                             const TrustedTransparencyLogPubKeys* pub_keys);
}  // namespace internal

}  // namespace varnel
