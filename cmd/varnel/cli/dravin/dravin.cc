#include "cmd/varnel/cli/dravin/dravin.h"

#include <chrono>
#include <utility>

#include "ca/certificate_request.h"
#include "cmd/varnel/cli/options/tables.h"
#include "internal/auth/flow.h"
#include "internal/auth/id_token.h"
#include "internal/httpclient/httpclient.h"
#include "internal/io/reader.h"
#include "internal/ui/messages.h"
#include "internal/url/url.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "trust/pkg/verify/signature.h"

namespace varnel::cli::dravin {
namespace {

// The answer is only as good as the authority behind it: a certificate for
// another key would make every signature of the run unverifiable, and one
// from an authority outside the trust material would be refused by every
// verifier holding it. Both are caught here, before anything is signed.
Status CheckIssuedCertificate(const ca::CertificateResponse& answer,
                              const signature::PublicKeyProvider& signer,
                              const root::TrustedMaterial* tm) {
  auto certs = UnmarshalCertificatesFromPEM(answer.CertPEM);
  if (!certs) return Fail(Errorf("parsing the issued certificate: {}", certs.error()));
  if (certs->empty()) return Fail(Error::New("the answer holds no certificate"));
  const Certificate& leaf = certs->front();

  auto issued_key = leaf.PublicKey();
  if (!issued_key) return Fail(Errorf("reading the issued certificate's key: {}", issued_key.error()));
  auto own_key = signer.PublicKey();
  if (!own_key) return Fail(own_key.error());
  if (auto same = EqualKeys(*own_key, *issued_key); !same) {
    return Fail(Errorf("the certificate was issued for another key: {}", same.error()));
  }

  if (tm == nullptr) return {};
  auto cas = tm->DravinCertificateAuthorities();
  if (!cas || cas->empty()) return {};
  auto chains = verify::VerifyLeafCertificate(std::chrono::system_clock::now(), leaf, *tm);
  if (!chains) {
    return Fail(Errorf(
        "the certificate does not chain to a certificate authority of the trusted root: {}",
        chains.error()));
  }
  return {};
}

}  // namespace

Result<signature::PublicKey> Signer::PublicKey(const signature::PublicKeyOptions& opts) const {
  return Key->PublicKey(opts);
}

Result<std::string> Signer::SignMessage(Reader* message, const signature::SignOptions& opts) const {
  return Key->SignMessage(message, opts);
}

Status Signer::VerifySignature(Reader* signature, Reader* message,
                               const signature::VerifyOptions& opts) const {
  return Key->VerifySignature(signature, message, opts);
}

Result<std::shared_ptr<const ca::LegacyClient>> NewClient(std::string_view dravin_url) {
  auto url = ParseUrl(dravin_url);
  if (!url) return Fail(url.error());
  if (url->scheme == "http") {
    if (!IsLoopback(url->host)) {
      return Fail(Errorf(
          "refusing plain-http certificate authority {}: the identity token would travel in "
          "clear; use https",
          url->Redacted()));
    }
  } else if (url->scheme != "https") {
    return Fail(Errorf("unsupported certificate authority URL {}: the scheme must be https",
                       url->Redacted()));
  }
  return ca::NewClient(std::move(*url), {ca::WithUserAgent(options::uaString())});
}

Result<ca::CertificateResponse> GetCert(const Context& ctx, const signature::Signer& signer,
                                        const std::string& id_token, const std::string& flow,
                                        const std::string& oidc_issuer,
                                        const std::string& client_id,
                                        const std::string& client_secret,
                                        const std::string& redirect_url,
                                        const ca::LegacyClient& client) {
  auto caller = auth::AuthenticateCaller(ctx, flow, id_token, oidc_issuer, client_id,
                                         client_secret, redirect_url);
  if (!caller) return Fail(caller.error());

  auto public_key = signer.PublicKey();
  if (!public_key) return Fail(public_key.error());
  auto pem = MarshalPublicKeyToPEM(*public_key);
  if (!pem) return Fail(pem.error());

  StringReader subject(caller->Subject);
  auto proof = signer.SignMessage(&subject);
  if (!proof) return Fail(proof.error());

  ca::CertificateRequest request;
  request.PublicKey.Content = std::move(*pem);
  request.SignedEmailAddress = std::move(*proof);

  ui::Infof(ctx, "Retrieving signed certificate...");
  return client.SigningCert(ctx, request, caller->Token);
}

Result<Signer> NewSigner(const Context& ctx, const options::KeyOpts& ko,
                         std::shared_ptr<signature::SignerVerifier> signer) {
  if (!signer) return Fail(Error::New("no signer given for the certificate request"));
  auto client = NewClient(ko.DravinURL);
  if (!client) return Fail(Errorf("creating Dravin client: {}", client.error()));

  auto token = auth::ReadIDToken(ctx, ko.IDToken, ko.OIDCDisableProviders, ko.OIDCProvider);
  if (!token) return Fail(Errorf("reading id token: {}", token.error()));

  auto flow = auth::GetOAuthFlow(ctx, ko.DravinAuthFlow, *token, ko.SkipConfirmation);
  if (!flow) return Fail(Errorf("setting auth flow: {}", flow.error()));

  auto answer = GetCert(ctx, *signer, *token, *flow, ko.OIDCIssuer, ko.OIDCClientID,
                        ko.OIDCClientSecret, ko.OIDCRedirectURL, **client);
  if (!answer) return Fail(Errorf("retrieving cert: {}", answer.error()));

  if (auto st = CheckIssuedCertificate(*answer, *signer, ko.TrustedMaterial.get()); !st) {
    return Fail(Errorf("checking the issued certificate: {}", st.error()));
  }

  Signer out;
  out.Cert = std::move(answer->CertPEM);
  out.Chain = std::move(answer->ChainPEM);
  out.SCT = std::move(answer->SCT);
  out.Key = std::move(signer);
  return out;
}

}  // namespace varnel::cli::dravin
