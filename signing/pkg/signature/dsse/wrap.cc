/*
 * Puts envelope handling behind the ordinary signer and verifier interfaces. Signing runs from
 * message to PAE to signature to envelope JSON; verifying parses that JSON and hands it to a
 * one-key EnvelopeVerifier built afresh for the call. Both wrappers share ownership of the object
 * they wrap and forward PublicKey to it.
 */
#include "signing/pkg/signature/dsse/wrap.h"

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/dsse/envelope_verifier.h"
#include "signing/pkg/signature/dsse/verifier_adapter.h"

namespace varnel::dsse {
namespace {

class WrappedSigner final : public signature::Signer {
 public:
  WrappedSigner(std::shared_ptr<const signature::Signer> signer, std::string payload_type)
      : signer_(std::move(signer)), payload_type_(std::move(payload_type)) {}

  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts) const override {
    return signer_->PublicKey(opts);
  }

  Result<std::string> SignMessage(Reader* message,
                                  const signature::SignOptions& opts) const override {
    if (message == nullptr) return Fail(Error::New("dsse: no payload to sign"));
    auto payload = ReadAll(*message);
    if (!payload) return Fail(payload.error());
    // The payload type is signed along with the payload, so an envelope whose type is changed
    // later yields a different PAE and no longer verifies.
    const std::string pae = PAE(payload_type_, *payload);
    StringReader pae_reader(pae);
    auto sig = signer_->SignMessage(&pae_reader, opts);
    if (!sig) return Fail(sig.error());
    Envelope env;
    env.PayloadType = payload_type_;
    // The envelope carries the raw payload, not the PAE; the verifying side recomputes the PAE
    // from PayloadType and the decoded payload.
    env.Payload = Base64Encode(*payload);
    env.Signatures.push_back({"", Base64Encode(*sig)});
    return MarshalEnvelope(env);
  }

 private:
  std::shared_ptr<const signature::Signer> signer_;
  std::string payload_type_;
};

class WrappedVerifier final : public signature::Verifier {
 public:
  explicit WrappedVerifier(std::shared_ptr<const signature::Verifier> verifier)
      : verifier_(std::move(verifier)) {}

  Result<signature::PublicKey> PublicKey(
      const signature::PublicKeyOptions& opts) const override {
    return verifier_->PublicKey(opts);
  }

  Status VerifySignature(Reader* envelope_json, Reader* /*message*/,
                         const signature::VerifyOptions& /*opts*/) const override {
    if (envelope_json == nullptr) return Fail(Error::New("dsse: no envelope to verify"));
    auto raw = ReadAll(*envelope_json);
    if (!raw) return Fail(raw.error());
    auto env = ParseEnvelope(*raw);
    if (!env) return Fail(env.error());
    // The key only fills the adapter's Pub field, as the check itself runs through verifier_. A
    // failure here still ends the call before any signature is tried.
    auto pub = verifier_->PublicKey({});
    if (!pub) return Fail(pub.error());
    // With threshold 1 and one key, an envelope with one bad and one good signature passes. The
    // adapter's empty key id switches off the id filter in EnvelopeVerifier::Verify, so signatures
    // are tried whatever id they carry.
    auto ev = EnvelopeVerifier::New(
        1, {std::make_shared<const VerifierAdapter>(verifier_, *pub, "")});
    if (!ev) return Fail(ev.error());
    return ev->Verify(Context::Background(), *env);
  }

 private:
  std::shared_ptr<const signature::Verifier> verifier_;
};

}  // namespace

std::shared_ptr<signature::Signer> WrapSigner(std::shared_ptr<const signature::Signer> signer,
                                              std::string payload_type) {
  return std::make_shared<WrappedSigner>(std::move(signer), std::move(payload_type));
}

std::shared_ptr<signature::Verifier> WrapVerifier(
    std::shared_ptr<const signature::Verifier> verifier) {
  return std::make_shared<WrappedVerifier>(std::move(verifier));
}

}  // namespace varnel::dsse
