#include "trust/pkg/sign/sign.h"

#include <utility>

#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel::sign {
namespace {

// A timestamp goes into the bundle only when one of the trusted
// authorities vouches for it over this signature.
Status CheckTimestamp(const root::TrustedMaterial& tm, const TimestampAuthority& tsa,
                      const std::string& response, const std::string& signature) {
  std::vector<Error> errors;
  auto authorities = tm.TimestampingAuthorities();
  if (authorities) {
    for (const auto& authority : *authorities) {
      auto ts = authority->Verify(response, signature);
      if (ts) return {};
      errors.push_back(ts.error());
    }
  }
  if (errors.empty()) errors.push_back(Error::New("no timestamping authority is trusted"));
  return Fail(
      Errorf("timestamp from {} does not verify with the trusted timestamping "
             "authorities: {}",
             tsa.options().URL, Error::Join(errors)));
}

// The digest's name as artifact digests spell it; the verifier compares
// only the bytes of a message signature's digest.
std::string DigestName(signature::HashAlgorithm hash) {
  switch (hash) {
    case signature::HashAlgorithm::SHA2_384:
      return "sha384";
    case signature::HashAlgorithm::SHA2_512:
      return "sha512";
    default:
      return "sha256";
  }
}

// The signature and the digest it covers: content held whole is signed
// through the key pair's own hashing, prehashed content as its digest.
Result<std::pair<std::string, std::string>> SignContent(const varnel::Context& ctx,
                                                        const Content& content,
                                                        const Keypair& keypair) {
  const auto* prehashed = dynamic_cast<const PrehashedData*>(&content);
  if (prehashed == nullptr) return keypair.SignData(ctx, content.PreAuthEncoding());
  if (prehashed->Hash != keypair.GetHashAlgorithm()) {
    return Fail(Errorf("prehashed content uses {} but the key signs {} digests",
                       DigestName(prehashed->Hash), DigestName(keypair.GetHashAlgorithm())));
  }
  auto signature = keypair.SignDigest(ctx, prehashed->Digest);
  if (!signature) return Fail(signature.error());
  return std::pair{std::move(*signature), prehashed->Digest};
}

}  // namespace

Result<BundleMessage> Bundle(const Content& content, const Keypair* keypair,
                             BundleAssemblyOptions opts) {
  if (keypair == nullptr) {
    return Fail(Error::New("must provide a keypair for signing, like EphemeralKeypair"));
  }
  const varnel::Context ctx = opts.Context.value_or(varnel::Context::Background());
  BundleMessage message;
  message.set_media_type(kBundleMediaType03);

  auto signed_data = SignContent(ctx, content, *keypair);
  if (!signed_data) return Fail(signed_data.error());
  const std::string& signature = signed_data->first;
  content.Bundle(message, signature, signed_data->second, keypair->GetHashAlgorithm());

  std::string verification_pem;
  auto* material = message.mutable_verification_material();
  if (opts.CertificateProvider) {
    auto der =
        opts.CertificateProvider->GetCertificate(ctx, *keypair, opts.CertificateProviderOptions);
    if (!der) return Fail(der.error());
    material->mutable_certificate()->set_raw_bytes(*der);
    verification_pem = EncodePem("CERTIFICATE", *der);
  } else {
    material->mutable_public_key()->set_hint(keypair->GetHint());
    auto pem = keypair->GetPublicKeyPem();
    if (!pem) return Fail(pem.error());
    verification_pem = std::move(*pem);
  }

  for (const auto& tsa : opts.TimestampAuthorities) {
    auto response = tsa->GetTimestamp(ctx, signature);
    if (!response) return Fail(response.error());
    if (opts.TrustedRoot) {
      if (auto st = CheckTimestamp(*opts.TrustedRoot, *tsa, *response, signature); !st) {
        return Fail(st.error());
      }
    }
    material->mutable_timestamp_verification_data()->add_rfc3161_timestamps()->set_signed_timestamp(
        std::move(*response));
  }

  for (const auto& log : opts.TransparencyLogs) {
    if (auto st = log->GetTransparencyLogEntry(ctx, verification_pem, message); !st) {
      return Fail(st.error());
    }
  }

  std::vector<verify::VerifierOption> verifier_options;
  const int64_t tsas = static_cast<int64_t>(opts.TimestampAuthorities.size());
  const int64_t logs = static_cast<int64_t>(opts.TransparencyLogs.size());
  if (tsas > 0) verifier_options.push_back(verify::WithSignedTimestamps(tsas));
  if (logs > 0) {
    verifier_options.push_back(verify::WithTransparencyLog(logs));
    if (tsas == 0) {
      verifier_options.push_back(opts.CertificateProvider ? verify::WithIntegratedTimestamps(logs)
                                                          : verify::WithNoObserverTimestamps());
    }
  }
  if (tsas == 0 && logs == 0) {
    verifier_options.push_back(opts.CertificateProvider ? verify::WithCurrentTime()
                                                        : verify::WithNoObserverTimestamps());
  }

  if (!opts.TrustedRoot) return message;

  auto verifier = verify::NewVerifier(opts.TrustedRoot, std::move(verifier_options));
  if (!verifier) return Fail(verifier.error());
  auto entity = bundle::NewBundle(message);
  if (!entity) return Fail(entity.error());
  const std::string signed_bytes = content.PreAuthEncoding();
  StringReader artifact(signed_bytes);
  verify::PolicyBuilder policy;
  if (const auto* prehashed = dynamic_cast<const PrehashedData*>(&content)) {
    policy.artifactPolicy = verify::WithArtifactDigest(DigestName(prehashed->Hash), prehashed->Digest);
  } else {
    policy.artifactPolicy = message.has_message_signature() ? verify::WithArtifact(&artifact)
                                                            : verify::WithoutArtifactUnsafe();
  }
  policy.policyOptions = {verify::WithoutIdentitiesUnsafe()};
  auto verified = verifier->Verify(*entity, policy);
  if (!verified) return Fail(verified.error());
  return message;
}

}  // namespace varnel::sign
