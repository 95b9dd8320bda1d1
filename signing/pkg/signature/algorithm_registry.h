// The 13 signing algorithms the system supports: their fixed registry, the
// conversions between an algorithm, its registry row and its command-line
// flag value, the default algorithm for a public key, and the loaders that
// turn a key plus options (or a row) into a SignerVerifier or Verifier.
//
// Algorithms are named by the trust material's PublicKeyDetails, so the
// registry speaks the identifiers of trusted roots and bundles. The
// registry is read-only; everything here may run on any thread at once.
//
// Two properties callers rely on: the loaders never check that a key fits a
// row, and a row's variant (pre-hashed Ed25519, RSA-PSS) never becomes an
// option by itself: only a caller's WithED25519ph selects Ed25519ph, and as
// no option fills the RSA-PSS slot, RSA keys load as PKCS#1 v1.5.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::signature {

// The trust material's identifiers of signature algorithms and hashes, as
// the signing library's own enums so that its users do not compile the
// generated protobuf code. Every enumerator has the number of the protobuf
// enumerator of the same name (checked at compile time in the .cc), so code
// that holds a protobuf message converts with a static_cast either way.
enum class PublicKeyDetails : int {
  PUBLIC_KEY_DETAILS_UNSPECIFIED = 0,
  PKCS1_RSA_PKCS1V5 = 1,  // deprecated
  PKCS1_RSA_PSS = 2,      // deprecated
  PKIX_RSA_PKCS1V5 = 3,   // deprecated
  PKIX_RSA_PSS = 4,       // deprecated
  PKIX_RSA_PKCS1V15_2048_SHA256 = 9,
  PKIX_RSA_PKCS1V15_3072_SHA256 = 10,
  PKIX_RSA_PKCS1V15_4096_SHA256 = 11,
  PKIX_RSA_PSS_2048_SHA256 = 16,
  PKIX_RSA_PSS_3072_SHA256 = 17,
  PKIX_RSA_PSS_4096_SHA256 = 18,
  PKIX_ECDSA_P256_HMAC_SHA_256 = 6,  // deprecated
  PKIX_ECDSA_P256_SHA_256 = 5,
  PKIX_ECDSA_P384_SHA_384 = 12,
  PKIX_ECDSA_P521_SHA_512 = 13,
  PKIX_ED25519 = 7,
  PKIX_ED25519_PH = 8,
  PKIX_ECDSA_P384_SHA_256 = 19,  // deprecated
  PKIX_ECDSA_P521_SHA_256 = 20,  // deprecated
  LMS_SHA256 = 14,               // deprecated
  LMOTS_SHA256 = 15,             // deprecated
  ML_DSA_65 = 21,
  ML_DSA_87 = 22,
};

enum class HashAlgorithm : int {
  HASH_ALGORITHM_UNSPECIFIED = 0,
  SHA2_256 = 1,
  SHA2_384 = 2,
  SHA2_512 = 3,
  SHA3_256 = 4,
  SHA3_384 = 5,
};

// The enumerator's name ("PKIX_ED25519"), or the number in decimal for a
// number without a name (read from a newer document), as errors print it.
std::string PublicKeyDetailsName(PublicKeyDetails value);

// The key family of a registry row.
enum class PublicKeyType { RSA = 0, ECDSA = 1, ED25519 = 2 };

// An RSA modulus size in bits.
using RSAKeySize = int;

// One registry row.
class AlgorithmDetails {
 public:
  using ExtraKeyParams = std::variant<std::monostate, RSAKeySize, Curve>;

  AlgorithmDetails(PublicKeyDetails known_algorithm, PublicKeyType key_type, Hash hash_type,
                   HashAlgorithm proto_hash_type, ExtraKeyParams extra_key_params,
                   std::string flag_value)
      : knownAlgorithm(known_algorithm),
        keyType(key_type),
        hashType(hash_type),
        protoHashType(proto_hash_type),
        extraKeyParams(extra_key_params),
        flagValue(std::move(flag_value)) {}

  PublicKeyDetails GetSignatureAlgorithm() const { return knownAlgorithm; }
  PublicKeyType GetKeyType() const { return keyType; }
  Hash GetHashType() const { return hashType; }
  HashAlgorithm GetProtoHashType() const { return protoHashType; }
  const std::string& GetFlagValue() const { return flagValue; }

  // "unable to retrieve RSA key size for key type: PublicKeyType" for a row
  // of another family; "unable to retrieve key size for RSA, malformed
  // algorithm details?: PublicKeyType" for an RSA row without a size.
  Result<RSAKeySize> GetRSAKeySize() const;
  // Likewise "unable to retrieve ECDSA curve for key type: PublicKeyType" and
  // "unable to retrieve curve for ECDSA, malformed algorithm details?:
  // PublicKeyType".
  Result<Curve> GetECDSACurve() const;

  // Whether `key` fits the row (family, and size or curve); a key of another
  // family is false without error.
  Result<bool> checkKey(const PublicKey& key) const;
  bool checkHash(Hash hash) const { return hash == hashType; }

 private:
  PublicKeyDetails knownAlgorithm;
  PublicKeyType keyType;
  Hash hashType;
  HashAlgorithm protoHashType;
  ExtraKeyParams extraKeyParams;
  std::string flagValue;
};

// The rows in their fixed order; lookups take the first match.
const std::vector<AlgorithmDetails>& AlgorithmRegistry();

// "could not find algorithm details for known signature algorithm: %s"
Result<AlgorithmDetails> GetAlgorithmDetails(PublicKeyDetails algorithm);
// "could not find matching flag for signature algorithm: %s"
Result<std::string> FormatSignatureAlgorithmFlag(PublicKeyDetails algorithm);
// Exact, case-sensitive match: "could not find matching signature algorithm
// for flag: %s".
Result<PublicKeyDetails> ParseSignatureAlgorithmFlag(std::string_view flag);

// The default algorithm of a public key: Ed25519 (pre-hashed with
// WithED25519ph(true)); ECDSA by curve (P-256, P-384, P-521); RSA by
// modulus bytes times 8 (2048, 3072, 4096), PSS rows only with RSA-PSS
// parameters. Anything else: "unsupported public key type".
Result<PublicKeyDetails> GetDefaultPublicKeyDetails(const PublicKey& key,
                                                    const LoadOptions& opts = {});
Result<AlgorithmDetails> GetDefaultAlgorithmDetails(const PublicKey& key,
                                                    const LoadOptions& opts = {});

// WithHash(row's hash), then those of `opts` that set the Ed25519ph flag or
// supply RSA-PSS parameters, in order; all others are dropped.
LoadOptions GetOptsFromAlgorithmDetails(const AlgorithmDetails& row, const LoadOptions& opts = {});

// Family loaders chosen by key type and options (hash SHA-256 unless an
// option names another). Other key types: "unsupported public key type".
Result<std::shared_ptr<SignerVerifier>> LoadSignerVerifierWithOpts(const PrivateKey& key,
                                                                   const LoadOptions& opts = {});
Result<std::shared_ptr<SignerVerifier>> LoadSignerVerifierFromAlgorithmDetails(
    const PrivateKey& key, const AlgorithmDetails& row, const LoadOptions& opts = {});
// "private key does not implement signature.Signer" for a key that cannot
// sign; otherwise loads from the key's default row.
Result<std::shared_ptr<SignerVerifier>> LoadDefaultSignerVerifier(const PrivateKey& key,
                                                                  const LoadOptions& opts = {});

Result<std::shared_ptr<Verifier>> LoadVerifierWithOpts(const PublicKey& key,
                                                       const LoadOptions& opts = {});
Result<std::shared_ptr<Verifier>> LoadVerifierFromAlgorithmDetails(const PublicKey& key,
                                                                   const AlgorithmDetails& row,
                                                                   const LoadOptions& opts = {});
Result<std::shared_ptr<Verifier>> LoadDefaultVerifier(const PublicKey& key,
                                                      const LoadOptions& opts = {});

}  // namespace varnel::signature
