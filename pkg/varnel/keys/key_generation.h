// Fresh private keys, by signing algorithm, and the algorithms that key-pair
// generation offers on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/key.h"

namespace varnel {

// A new key for `row`'s family (curve or modulus size from the row); the
// ECDSA P-256 row when none is given.
Result<signature::PrivateKey> GeneratePrivateKeyWithAlgorithm(
    const std::optional<signature::AlgorithmDetails>& row = std::nullopt);

// The rows key-pair generation supports, in this order: ECDSA P-256, P-384,
// P-521 (each with its curve's hash), RSA PKCS#1 v1.5 2048, 3072, 4096.
const std::vector<signature::AlgorithmDetails>& SupportedKeyDetails();

// Their flag values, sorted.
std::vector<std::string> GetSupportedAlgorithms();

}  // namespace varnel
