#include "trust/pkg/sign/content.h"

#include "signing/pkg/signature/dsse/envelope.h"

namespace varnel::sign {
namespace {

void MessageSignature(BundleMessage& message, const std::string& signature,
                      const std::string& digest, signature::HashAlgorithm hash) {
  auto* ms = message.mutable_message_signature();
  ms->mutable_message_digest()->set_algorithm(
      static_cast<dev::bramwick::common::v1::HashAlgorithm>(hash));
  ms->mutable_message_digest()->set_digest(digest);
  ms->set_signature(signature);
}

}  // namespace

void PlainData::Bundle(BundleMessage& message, const std::string& signature,
                       const std::string& digest, signature::HashAlgorithm hash) const {
  MessageSignature(message, signature, digest, hash);
}

void PrehashedData::Bundle(BundleMessage& message, const std::string& signature,
                           const std::string& digest, signature::HashAlgorithm hash) const {
  MessageSignature(message, signature, digest, hash);
}

void DSSEData::Bundle(BundleMessage& message, const std::string& signature,
                      const std::string& /*digest*/, signature::HashAlgorithm /*hash*/) const {
  auto* env = message.mutable_dsse_envelope();
  env->set_payload(Data);
  env->set_payloadtype(PayloadType);
  env->clear_signatures();
  env->add_signatures()->set_sig(signature);
}

std::string DSSEData::PreAuthEncoding() const { return dsse::PAE(PayloadType, Data); }

}  // namespace varnel::sign
