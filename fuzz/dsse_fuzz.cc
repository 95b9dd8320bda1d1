// DSSE envelopes, as attestations and signed payloads from outside reach
// verification: read, payload decoded, written back, then verified with the
// fixed key (fuzz/fixed_key.h), so seed inputs signed with it take the
// accepting path too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/fixed_key.h"
#include "internal/base/context.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/dsse/envelope_verifier.h"
#include "signing/pkg/signature/dsse/verifier_adapter.h"
#include "signing/pkg/signature/ed25519.h"

namespace {

using varnel::fuzz::Require;

const varnel::dsse::EnvelopeVerifier& FixedVerifier() {
  static const auto* verifier = [] {
    const auto& pub = varnel::fuzz::FixedPublicKey();
    auto ed = varnel::signature::LoadED25519Verifier(pub);
    Require(ed.has_value(), "loading the fixed key");
    auto adapter = std::make_shared<const varnel::dsse::VerifierAdapter>(*ed, pub);
    auto made = varnel::dsse::EnvelopeVerifier::New(1, {adapter});
    Require(made.has_value(), "making the envelope verifier");
    return new varnel::dsse::EnvelopeVerifier(std::move(*made));
  }();
  return *verifier;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto envelope = varnel::dsse::ParseEnvelope(text);
  if (!envelope) return 0;

  if (auto payload = envelope->DecodeB64Payload()) {
    (void)varnel::dsse::PAE(envelope->PayloadType, *payload);
  }
  std::string written = varnel::dsse::MarshalEnvelope(*envelope);
  auto again = varnel::dsse::ParseEnvelope(written);
  Require(again.has_value(), "written envelope does not parse");
  Require(varnel::dsse::MarshalEnvelope(*again) == written, "written envelope is not stable");

  (void)FixedVerifier().Verify(varnel::Context::Background(), *envelope);
  return 0;
}
