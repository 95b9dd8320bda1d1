// Bundle loading and verification with a fixed trusted root: any bytes are
// read as bundle JSON and, when they validate, verified key-signed (under
// the fixed key as hint "fixed" and as the only transparency log) and
// certificate-signed (no authority: must fail cleanly). Nothing may crash,
// and a key-signed bundle never passes as certificate-signed.
#include <string>

#include "fuzz/check.h"
#include "fuzz/fixed_key.h"
#include "internal/encoding/encoding.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/verify/verifier.h"

namespace {

using namespace varnel;  // NOLINT

class FixedRoot final : public root::BaseTrustedMaterial {
 public:
  FixedRoot() {
    auto v = signature::LoadVerifierWithOpts(fuzz::FixedPublicKey());
    fuzz::Require(v.has_value(), "loading the fixed verifier");
    key_ = root::NewExpiringKey(*v, std::nullopt, std::nullopt);
    root::TransparencyLog log;
    log.PublicKey = fuzz::FixedPublicKey();
    log.ValidityPeriodStart = root::TimePoint(std::chrono::seconds(1));
    log.BaseURL = "https://log.bramwick.dev";
    (*logs_)[HexEncode(signature::Digest(signature::Hash::kSHA256, fuzz::FixedPublicKeyBytes()))] =
        log;
  }
  Result<std::shared_ptr<const root::TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const override {
    if (hint != "fixed") return Fail(Error::New("public key verifier not found"));
    return key_;
  }
  std::shared_ptr<const root::TransparencyLogMap> PeltoLogs() const override { return logs_; }

 private:
  std::shared_ptr<const root::TimeConstrainedVerifier> key_;
  std::shared_ptr<root::TransparencyLogMap> logs_ = std::make_shared<root::TransparencyLogMap>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (types::kinds::RegisterKinds(), true);
  (void)registered;
  static const auto tm = std::make_shared<FixedRoot>();
  static const auto offline = *verify::NewVerifier(tm, {verify::WithNoObserverTimestamps()});
  static const auto logged = *verify::NewVerifier(
      tm, {verify::WithTransparencyLog(1), verify::WithIntegratedTimestamps(1)});

  const std::string_view json(reinterpret_cast<const char*>(data), size);
  bundle::Bundle b;
  if (!b.UnmarshalJSON(json)) return 0;
  // Every accessor answers on a validated bundle.
  (void)b.SignatureContent();
  (void)b.VerificationContent();
  (void)b.Timestamps();
  (void)b.MinVersion("v0.3");
  auto again = b.MarshalJSON();
  fuzz::Require(again.has_value(), "writing a validated bundle");

  const std::string digest = signature::Digest(signature::Hash::kSHA256, json);
  for (const auto* v : {&offline, &logged}) {
    (void)v->Verify(b, {verify::WithArtifactDigest("sha256", digest), {verify::WithKey()}});
    StringReader artifact(json);
    (void)v->Verify(b, {verify::WithArtifact(&artifact), {verify::WithKey()}});
    auto id = certificate::NewCertificateIdentity(*certificate::NewSANMatcher("", ".*"),
                                                  *certificate::NewIssuerMatcher("", ".*"), {});
    auto r =
        v->Verify(b, {verify::WithoutArtifactUnsafe(), {verify::WithCertificateIdentity(*id)}});
    fuzz::Require(!r.has_value(), "a certificate-signed pass with no certificate authority");
  }
  return 0;
}
