// DSSE adapters of the signing interfaces.
//
// WrapSigner turns any Signer into one whose SignMessage returns a whole
// signed envelope (one signature, empty key id) over the message as
// payload; WrapVerifier turns any Verifier into one whose VerifySignature
// checks a whole envelope. Both keep the wrapped key's PublicKey. They hold
// no state and may be used from several threads at once.
#pragma once

#include <memory>
#include <string>

#include "signing/pkg/signature/signer.h"

namespace varnel::dsse {

// SignMessage reads the whole message as the payload, signs the PAE of the
// payload type and payload with `signer` (the caller's options passed on
// unchanged) and returns the envelope's compact JSON. Errors of reading and
// signing are returned unchanged.
std::shared_ptr<signature::Signer> WrapSigner(std::shared_ptr<const signature::Signer> signer,
                                              std::string payload_type);

// VerifySignature reads the envelope JSON from its first stream; the message
// stream and the options are ignored (the envelope carries its payload). It
// succeeds when at least one of the envelope's signatures verifies with
// `verifier`'s key. Errors of reading, parsing, the public key and
// verification are returned unchanged.
std::shared_ptr<signature::Verifier> WrapVerifier(
    std::shared_ptr<const signature::Verifier> verifier);

}  // namespace varnel::dsse
