/*
 * Bridges the string-based DSSE interface to the stream-based one, giving each call its own stack
 * readers, which live until VerifySignature has returned.
 */
#include "signing/pkg/signature/dsse/verifier_adapter.h"

#include "internal/io/reader.h"

namespace varnel::dsse {

Status VerifierAdapter::Verify(const Context& ctx, const std::string& data,
                               const std::string& sig) const {
  StringReader sig_reader(sig);
  StringReader data_reader(data);
  return SignatureVerifier->VerifySignature(&sig_reader, &data_reader,
                                            {signature::WithContext(ctx)});
}

}  // namespace varnel::dsse
