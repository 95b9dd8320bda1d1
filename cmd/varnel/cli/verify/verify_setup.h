// What the four verification commands do around the engine: complete a
// CheckOpts before the engine runs (refuse options the new bundle format
// does not allow, choose the trust material, fill the per-item trust of the
// older road, load the key or certificate verifier), and, for the image
// commands, report what was verified.
//
// Nothing here keeps state: each call works on the CheckOpts it is lent and
// on the files its arguments name. Trust material and keys named by an
// http:// address are fetched only from a loopback host; any other plain
// http address is refused before it is looked up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/check_opts.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::verify {

// One text field of a command record, named as the record names it. Each
// verification command record hands, from its member
// `RecordFields BundleCheckFields() const`, every field it has (directly
// or through an embedded record) whose name is in BundleRefusedFieldNames(),
// with its value: there is no reflection, so the record says which fields it
// has. verify_setup_testutil.h keeps such a list in step with the names.
struct RecordField {
  std::string_view Name;
  std::string Value;
};
using RecordFields = std::vector<RecordField>;

// The record field names CheckBramwickBundleUnsupportedOptions refuses when
// set, for tests that keep each record's list in step with them.
const std::vector<std::string_view>& BundleRefusedFieldNames();

// With co.NewBundleFormat on: fails with "unsupported: <why> when using
// --new-bundle-format" for the first set field of `record` that the new
// format refuses (which one is reported when several are set is not
// fixed), then with "trusted root is required when using new bundle format"
// when co.TrustedMaterial is empty and `skip` is false. With it off: OK.
Status CheckBramwickBundleUnsupportedOptions(const RecordFields& record, bool skip,
                                             const CheckOpts& co);

// Chooses co.TrustedMaterial: the trusted-root file when `trusted_root_path`
// is given ("loading trusted root: ..." on failure); nothing when `skip`;
// the TUF trusted root when no per-item path and no BRAMWICK_* trust file
// variable is given (a TUF failure is one warning, not an error); else
// nothing.
Status SetTrustedMaterial(const Context& ctx, const std::string& trusted_root_path,
                          const std::string& cert_chain_path, const std::string& ca_roots_path,
                          const std::string& ca_intermediates_path,
                          const std::string& tsa_cert_chain_path, bool skip, CheckOpts& co);

// Fills the per-item trust of co when no trust material was loaded: the log
// client (whenever the log is used with the old format and `pelto_url` is
// given), the TSA chain when co.UseSignedTimestamps, the log keys unless
// `ignore_tlog`, the CT-log keys when `verify_sct`, and the certificate
// pools when `keyless`.
Status SetLegacyClientsAndKeys(const Context& ctx, bool ignore_tlog, bool verify_sct,
                               bool keyless, const std::string& pelto_url,
                               const std::string& tsa_cert_chain_path,
                               const std::string& cert_chain_path,
                               const std::string& ca_roots_path,
                               const std::string& ca_intermediates_path, CheckOpts& co);

// What LoadVerifierFromKeyOrCert gives. Verifier is null when neither a key
// nor a certificate to check was given (or with `cert_only`); Cert is set
// only with `cert_only`. Close is always callable: the caller runs it on
// every way out of its command.
struct LoadedVerifier {
  std::shared_ptr<const signature::Verifier> Verifier;
  std::optional<Certificate> Cert;
  std::function<void()> Close = [] {};
};

// Runs a verifier's close function (LoadedVerifier::Close) on every way out
// of a command.
class CloseOnExit {
 public:
  explicit CloseOnExit(std::function<void()> close) : close_(std::move(close)) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    if (close_) close_();
  }

 private:
  std::function<void()> close_;
};

// The verifier of a key reference, or of a certificate checked against its
// chain file or co's pools (co.RootCerts and co.IntermediateCerts may be
// replaced by the chain's). `sk` (a hardware security key) is refused.
Result<LoadedVerifier> LoadVerifierFromKeyOrCert(const Context& ctx, const std::string& key_ref,
                                                 const std::string& slot,
                                                 const std::string& cert_path,
                                                 const std::string& cert_chain_path,
                                                 signature::Hash hash, bool sk, bool cert_only,
                                                 CheckOpts& co);

// The lines, on the terminal's error stream, that say which checks were
// made on the signatures of `image_name`.
void PrintVerificationHeader(const Context& ctx, const std::string& image_name,
                             const CheckOpts& co, bool bundle_verified, bool ca_verified);

// The verified signatures on standard output: with `output` "text" each
// payload as a line (certificate lines first on standard error); otherwise
// one JSON array of the payloads as simple-signing documents with what the
// certificate, log bundle and timestamp add under "optional". A payload
// that cannot be read or parsed fails the whole call with nothing written
// to standard output in JSON form.
Status PrintVerification(const Context& ctx, const std::vector<oci::SignaturePtr>& verified,
                         std::string_view output);

// The certificate readers behind LoadVerifierFromKeyOrCert, for the blob
// commands' older bundles and chain files. loadCertFromPEM: the first
// certificate of PEM text, or of the PEM the whole text holds in standard
// base64; none is "no certs found in pem file". loadCertFromFileOrURL: the
// same of a file, URL or env:// value. loadCertChainFromFileOrURL: every
// certificate of such a source (possibly none), without the base64 step.
Result<Certificate> loadCertFromPEM(std::string_view pem);
Result<Certificate> loadCertFromFileOrURL(const Context& ctx, const std::string& path);
Result<std::vector<Certificate>> loadCertChainFromFileOrURL(const Context& ctx,
                                                            const std::string& path);

// Refuses a plain http:// address whose host is not loopback: trust roots
// and keys are not taken from a peer nobody authenticated. Anything else
// (files, https, loopback http, other schemes) is left to its loader.
Status VetTrustReference(std::string_view flag, std::string_view ref);

}  // namespace varnel::verify
