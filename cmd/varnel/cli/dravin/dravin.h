// Keyless signing off the signing-configuration road: a key becomes a
// `Signer` carrying a short-lived code-signing certificate that the
// certificate authority issued for it after an OIDC login, with the chain
// and the detached SCT of the answer.
//
// What callers may rely on:
//   - The certificate of a returned Signer holds the signer's public key,
//     and, when the options carry trust material with certificate
//     authorities, it chains to one of them now.
//   - A plain-http authority URL is refused unless its host is this machine
//     (the identity token would otherwise travel in clear); nothing is sent.
//   - Exactly one certificate request is made per NewSigner call; nothing is
//     retried here.
//   - Signer forwards PublicKey, SignMessage and VerifySignature unchanged to
//     the key it was made for; it is immutable and may be shared by threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ca/certificate_response.h"
#include "ca/legacy_client.h"
#include "cmd/varnel/cli/options/signing.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::cli::dravin {

struct Signer : public signature::SignerVerifier {
  std::string Cert;   // PEM of the issued leaf, as the authority returned it
  std::string Chain;  // PEM of the issuing chain, as returned
  std::string SCT;    // the detached SCT; empty when embedded in Cert
  std::shared_ptr<signature::SignerVerifier> Key;  // the key Cert was issued for

  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts = {}) const override;
  Result<std::string> SignMessage(Reader* message,
                                  const signature::SignOptions& opts = {}) const override;
  Status VerifySignature(Reader* signature, Reader* message,
                         const signature::VerifyOptions& opts = {}) const override;
};

// Asks the authority at `ko.DravinURL` for a certificate for `signer`.
// Errors: "creating Dravin client: ...", "reading id token: ...",
// "setting auth flow: ...", "retrieving cert: ...", and, for an answer
// that does not fit the key or the trust material, "checking the issued
// certificate: ...".
Result<Signer> NewSigner(const Context& ctx, const options::KeyOpts& ko,
                         std::shared_ptr<signature::SignerVerifier> signer);

// Runs the OIDC flow, signs the identity's subject with `signer` as the
// proof of possession and asks `client` for a certificate for the signer's
// public key. Prints "Retrieving signed certificate..." on standard error
// once, after the login and before the request. Errors pass unchanged.
Result<ca::CertificateResponse> GetCert(const Context& ctx, const signature::Signer& signer,
                                        const std::string& id_token, const std::string& flow,
                                        const std::string& oidc_issuer,
                                        const std::string& client_id,
                                        const std::string& client_secret,
                                        const std::string& redirect_url,
                                        const ca::LegacyClient& client);

// The authority's client, with the tool's user agent. A URL that does not
// parse fails with the parser's error; a scheme other than https and http,
// or http to a host other than this machine, is refused.
Result<std::shared_ptr<const ca::LegacyClient>> NewClient(std::string_view dravin_url);

}  // namespace varnel::cli::dravin
