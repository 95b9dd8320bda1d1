// The weak-key policy applied to public keys that enter the system from
// outside (imported key pairs, among others). RSA keys must be 2048, 3072 or
// 4096 bits with exponent 65537, free of small prime factors, not made by
// the vulnerable smart-card generator (ROCA), and not factorable by Fermat's
// method within 100 rounds; ECDSA keys must be a valid point of prime order
// on P-256, P-384 or P-521; Ed25519 keys are accepted as they are. Checks run
// in that order and the first failure is returned.
#pragma once

#include "internal/base/error.h"
#include "signing/pkg/signature/key.h"

namespace varnel {

Status ValidatePubKey(const signature::PublicKey& key);

}  // namespace varnel
